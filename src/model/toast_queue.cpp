/*
 * Keeps short messages in a mutex-guarded queue until DrainToJson writes the live ones as a JSON
 * array and empties it. Push does the queueing: the static shortcuts call it on the global queue,
 * and PushChatter calls it after asking the notifications switch. Apart from the queue,
 * AnswerScope keeps a count per thread that Answering reads.
 */
#include "model/toast_queue.h"

#include <cstdio>

#include "model/model_services.h"
#include "model/shared_helpers.h"
#include "platform/timing.h"

ToastQueue& g_toast_manager = *new ToastQueue;

namespace {

const char* KindWord(int32_t kind) {
  switch (kind) {
    case 1: return "success";
    case 2: return "warning";
    case 3: return "error";
    default: return "info";
  }
}

}  // namespace

namespace {
// A count rather than a flag, so that when a nested scope ends the outer one still holds. Being
// per thread, it needs no lock.
thread_local int t_answer_scopes = 0;
}  // namespace

ToastQueue::AnswerScope::AnswerScope() { ++t_answer_scopes; }
ToastQueue::AnswerScope::~AnswerScope() { --t_answer_scopes; }

bool ToastQueue::Answering() { return t_answer_scopes > 0; }

void ToastQueue::Push(std::string text, int32_t kind) {
  const int64_t now = platform::SteadyNanos();
  std::lock_guard lock(mutex_);
  while (toasts_.size() >= kMaxToasts) toasts_.pop_front();
  toasts_.push_back(Toast{std::move(text), kind, now, 1.0f});
}

void ToastQueue::PushChatter(std::string text, int32_t kind) {
  if (kind != 3) {
    // Asked before Push takes mutex_, so the callback never runs under the queue's lock.
    const std::function<bool()>& on = g_model_services.notifications_on;
    if (!on || !on()) return;
  }
  Push(std::move(text), kind);
}

void ToastQueue::Success(std::string text) { g_toast_manager.Push(std::move(text), 1); }
void ToastQueue::Warning(std::string text) { g_toast_manager.Push(std::move(text), 2); }
void ToastQueue::Error(std::string text) { g_toast_manager.Push(std::move(text), 3); }

size_t ToastQueue::Size() const {
  std::lock_guard lock(mutex_);
  return toasts_.size();
}

void ToastQueue::Clear() {
  std::lock_guard lock(mutex_);
  toasts_.clear();
}

void ToastQueue::RestartLives() {
  const int64_t now = platform::SteadyNanos();
  std::lock_guard lock(mutex_);
  for (Toast& toast : toasts_) toast.queued_at = now;
}

std::string DrainToJson(ToastQueue& queue) {
  const int64_t now = platform::SteadyNanos();
  std::lock_guard lock(queue.mutex_);
  std::string out = "[";
  bool first = true;
  for (Toast& toast : queue.toasts_) {
    const int64_t age_ms = (now - toast.queued_at) / 1'000'000;
    // Skipped here, but still removed by the clear at the end.
    if (age_ms > ToastQueue::kLifeMs) continue;
    const float t = static_cast<float>(age_ms) / static_cast<float>(ToastQueue::kLifeMs);
    // Full strength for the first 80% of the life, then a straight fade: at 2700 ms t is 0.9 and
    // alpha about 0.5.
    if (t > 0.8f) toast.alpha = 1.0f - (t - 0.8f) / (1.0f - 0.8f);
    char alpha[32];
    std::snprintf(alpha, sizeof alpha, "%.2f", static_cast<double>(toast.alpha));
    // Tracked by a flag, not by position, because expired toasts ahead of this one may have been
    // skipped.
    if (!first) out += ',';
    first = false;
    // Every control byte is escaped: a tab or carriage return left raw would make the whole
    // state message invalid JSON.
    out += "{\"msg\":\"" + JsonEscape(toast.text) + "\",\"type\":\"" + KindWord(toast.kind) + "\",\"alpha\":" + alpha +
           "}";
  }
  // Done under the same lock as the loop, so a toast pushed meanwhile waits for the next call and
  // is not lost.
  queue.toasts_.clear();
  return out + "]";
}
