#pragma once
// The click engine's control values, shared with the UI thread, the hooks and the sender
// thread without locks.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ClickEngine {

// The clicker is on. Written by the page's commands, the hotkeys and shutdown.
extern std::atomic<bool> running;
// The engine and sender threads must end. Set once at shutdown.
extern std::atomic<bool> quit;

// Wake-up only: they guard no data. Wake locks and unlocks the mutex before notifying, so a
// waiter that has just tested its condition cannot miss the notification.
extern std::mutex mutex;
extern std::condition_variable& cv;

void Wake();

}  // namespace ClickEngine
