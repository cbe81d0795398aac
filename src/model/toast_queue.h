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

  // While one is held on a thread, that thread answers the user's own action (a page command):
  // a save that fails then says so every time, not only the first time (data_files.h).
  class AnswerScope {
   public:
    AnswerScope();
    ~AnswerScope();
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;
  };

  // Whether this thread holds an AnswerScope now.
  static bool Answering();

  // Whatever concerns the user's files and every answer to the user's own action (a command of
  // the page, a hotkey, a capture) is shown whatever the notifications switch says: the switch is
  // off by default, and a click that did nothing must still say why. Drops the oldest toast when
  // five wait.
  void Push(std::string text, int32_t kind);
  static void Success(std::string text);
  static void Warning(std::string text);
  static void Error(std::string text);

  // The program's own chatter, what it starts, saves and switches on its own: dropped while
  // notifications are off (g_model_services.notifications_on, absent counting as off), unless
  // it is an error.
  void PushChatter(std::string text, int32_t kind);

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
