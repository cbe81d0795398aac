#pragma once
// The page's pending request for the next key or button press, and the key it got. The page
// starts and cancels a capture; the hotkey tick polls it with Complete; the state message takes
// the result. A press is taken from the hooks' press counts as well as from the keyboard's state,
// so a tap that begins and ends between two ticks still completes the capture. Keys already down
// when the capture starts count only after they were released once, so the click that started it
// is never captured.
//
// Locks: `mutex` and `result_mutex` are leaves; Complete holds neither while it takes the
// Store's locks.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class Store;

struct KeyCapture {
  // What a captured key is for; the page names them in "startKeyCapture".
  enum Target : int32_t {
    kBind = 0,          // an output's activation key, or the profile's bind_vk
    kOutputKey = 1,     // an output's key and kind
    kToggle = 2,        // toggle_hotkey
    kBurst = 3,         // an output's burst key
    kBoost = 4,         // an output's boost key
    kEmergency = 5,     // emergency_stop_key
    kProfileCycle = 6,  // profile_cycle_hotkey
    kShowWindow = 7,    // show_window_hotkey
    kRobloxFarm = 8,    // only the result; Esc is a key like any other here
    kGeneric = 9,       // only the result
  };

  // A capture is pending. The engine thread reads it without a lock and pauses while it is set.
  std::atomic<bool> active{false};
  // Guarded by `mutex`, as is the setting of `active` by Begin.
  int32_t target = 0;
  uint64_t index = 0;  // the output's position, for the targets that name an output
  // 1 for the codes that were down when the capture started and have not been released since,
  // and for the code just taken.
  std::array<uint8_t, 256> held{};
  // The hooks' press count of each code (KeyState::presses) at the last look: a count that moved
  // since is a press, however short.
  std::array<uint32_t, 256> seen{};
  std::mutex mutex;

  // The result slot, read by the state message. One slot: a newer result replaces one that was
  // not collected yet.
  std::mutex result_mutex;
  int32_t result_vk = 0;
  std::string result_name;
  bool result_ready = false;

  // UI thread: takes the snapshot of held keys and of the press counts, then stores the request.
  static void Begin(int32_t target, uint64_t index);
  // Ends a pending capture without a result.
  static void Cancel();
  // Puts a result into the slot.
  static void Push(int32_t code, const std::string& name);
  // One polling step of the hotkey tick (UI thread): looks for a newly pressed key and binds it.
  static void Complete(Store& store);
  // The "keyCaptured" message for a result that is ready, taking it out of the slot; nullopt
  // when none is.
  static std::optional<std::string> TakeResultMessage();

  // Tests: everything back to the start state.
  static void Reset();
};

extern KeyCapture g_key_capture;
