#pragma once
// The one way out to the page: posted at once on the UI thread, queued from other threads
// for the main loop to post, dropped while the web view is not ready.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// JSON texts waiting for the UI thread, oldest first; never more than 256.
class UiQueue {
 public:
  static constexpr size_t kMaxTexts = 256;

  // False (and the text dropped) when the queue is full.
  bool Append(const std::string& text);
  std::deque<std::string> TakeAll();
  size_t Size() const;

 private:
  mutable std::mutex mutex_;  // a leaf lock
  std::deque<std::string> texts_;
};

extern UiQueue& g_ui_queue;

namespace WebView2Bridge {

// Hands one JSON text to the page; called on the UI thread only. Null while there is no web
// view.
using PostWebMessageFn = void (*)(const std::string& json);

// Changed only on the UI thread, at start-up and at shutdown; read from any thread.
extern std::atomic<bool> ready;
extern std::atomic<PostWebMessageFn> web_view;
extern std::atomic<std::thread::id> ui_thread;

void PostJson(const std::string& json);
// The main loop's flush: posts every queued text in order on the UI thread.
void FlushQueue();

}  // namespace WebView2Bridge
