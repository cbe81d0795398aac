#pragma once
// Live copies of the active profile's settings that other threads read without locks.
#include <atomic>
#include <cstdint>

namespace LiveCfg {

// The profile's injection method; 1 sends straight from the engine thread.
extern std::atomic<int32_t> injection_method;
// While false, only error toasts are kept.
extern std::atomic<bool> show_notifications;

}  // namespace LiveCfg
