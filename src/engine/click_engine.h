#pragma once
// The click engine's control values, shared with the UI thread, the hooks and the sender
// thread without locks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// Raised by every configuration apply (and by key capture); the engine rebuilds its copies when it
// differs from the value it last saw.
extern std::atomic<uint64_t> ConfigGeneration;

}  // namespace ClickEngine
