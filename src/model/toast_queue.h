#pragma once
// Short notifications for the page, raised on any thread and carried by the next state
// message. At most five wait; they expire after three seconds.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

struct Toast {
  std::string text;
  int32_t kind = 0;       // 0 info, 1 success, 2 warning, 3 error; others count as info
  int64_t queued_at = 0;  // steady nanoseconds
  float alpha = 1.0f;
};

class ToastQueue {
 public:
  static constexpr size_t kMaxToasts = 5;
  static constexpr int64_t kLifeMs = 3000;

  // While one is held on a thread, the toasts that thread pushes are kept whatever the switch:
  // they answer a file action the user just took on the page (an export's "saved", an import's
  // count), and nothing else tells how it went.
  class AnswerScope {
   public:
    AnswerScope();
    ~AnswerScope();
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;
  };

  // Whether this thread holds an AnswerScope now.
  static bool Answering();

  // Drops the oldest toast when five wait; non-error toasts are dropped while notifications
  // are off (g_model_services.notifications_on, absent counting as off), unless an AnswerScope
  // is held.
  void Push(std::string text, int32_t kind);
  static void Success(std::string text);
  static void Warning(std::string text);
  static void Error(std::string text);

  size_t Size() const;
  void Clear();
  // The toasts waiting now start their life again: those raised before the page could show them
  // (at start, while it loads) live their three seconds from when it can.
  void RestartLives();

 private:
  friend std::string DrainToJson(ToastQueue& queue);
  mutable std::mutex mutex_;  // a leaf lock
  std::deque<Toast> toasts_;
};

// The live toasts as the state message's JSON array, oldest first; empties the queue.
std::string DrainToJson(ToastQueue& queue);

// The program's queue; never destroyed, so threads still running at exit may push.
extern ToastQueue& g_toast_manager;
