/*
 * JSON for the page is posted at once on the UI thread; other threads queue it until FlushQueue
 * posts it in order.
 */
#include "ui/ui_queue.h"

#include <utility>

// Never deleted, so threads still running during static destruction can use it.
UiQueue& g_ui_queue = *new UiQueue;

bool UiQueue::Append(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (texts_.size() >= kMaxTexts) return false;
  texts_.push_back(text);
  return true;
}

std::deque<std::string> UiQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  // Swapping under the lock lets FlushQueue post without holding it.
  return std::exchange(texts_, {});
}

size_t UiQueue::Size() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

namespace WebView2Bridge {

constinit std::atomic<bool> ready{false};
constinit std::atomic<PostWebMessageFn> web_view{nullptr};
std::atomic<std::thread::id> ui_thread{};

void PostJson(const std::string& json) {
  const PostWebMessageFn post = web_view.load();
  if (!ready.load() || !post) return;
  if (std::this_thread::get_id() == ui_thread.load()) {
    post(json);
    return;
  }
  g_ui_queue.Append(json);
}

void FlushQueue() {
  for (const std::string& json : g_ui_queue.TakeAll()) {
    const PostWebMessageFn post = web_view.load();
    // Checked for each text; those already taken are dropped when the page is not ready.
    if (ready.load() && post) post(json);
  }
}

}  // namespace WebView2Bridge
