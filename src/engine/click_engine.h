#pragma once
// The click engine's control values, shared with the UI thread, the hooks and the sender
// thread without locks.
#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace ClickEngine {

// The clicker is on. Written only by SetRunning and Halt.
extern std::atomic<bool> running;
// The engine and sender threads must end. Set once at shutdown.
extern std::atomic<bool> quit;

// Wake-up only: they guard no data. Wake locks and unlocks the mutex before notifying, so a
// waiter that has just tested its condition cannot miss the notification.
extern std::mutex mutex;
extern std::condition_variable& cv;

void Wake();

// Who switches the clicker on or off.
enum class RunSource {
  kPage,           // the page's start and stop commands
  kHotkey,         // the clicker's switch key
  kEmergencyStop,  // the emergency stop key; off only
  kTray,           // the tray menu's entry
  kAutoRun,        // start-up, when auto-run on launch is set; on only
  kShutdown,       // the main window's end and the program's shutdown; off only
};

// Switches the clicker (UI thread) with what a switch from that source brings, then wakes the
// engine (every source but auto-run, after which start-up wakes it), so that a stop takes effect
// at once whatever the engine was waiting for:
// - page: on resumes the session statistics; off turns every toggled output off; both log
//   "Macro started" / "Macro stopped" and ask for a state message at the main loop's next block.
// - hotkey: resumes or pauses the session statistics, logs and toasts the change, and sends a
//   state message at once.
// - emergency stop: every toggled output off, statistics paused, the log line and the error
//   toast, a state message at once. The caller stops the sequences first, so that the message
//   shows them stopped.
// - tray: off turns every toggled output off.
// - auto-run: nothing more.
// - shutdown: sets quit, so that the engine ends.
void SetRunning(bool on, RunSource source);
// The clicker and every toggled output off and the engine woken, from any thread, with nothing
// else: the emergency key's first effect, taken on the hook thread that saw the key.
void Halt();

// Raised whenever the engine must look again at once: the user's keys or buttons changed while
// the clicker runs, the configuration or the clicker's state changed, or the engine must end.
// Every wait of a clicking engine sleeps on it, so a release or a short tap is seen when it
// happens rather than at the next click of the slowest output.
extern std::atomic<uint32_t> wake_word;
// Raises wake_word and ends the engine's current wait (any thread, no lock).
void WakeOnInput();

// Raised by every configuration apply (and by key capture); the engine rebuilds its copies when it
// differs from the value it last saw.
extern std::atomic<uint64_t> ConfigGeneration;

// 256 bits, one per key code, each word read and written whole without a lock.
class KeyMask {
 public:
  bool Test(uint32_t code) const {
    return code < 256 && (words_[code / 64].load(std::memory_order_relaxed) >> (code % 64) & 1u);
  }
  void Store(const std::bitset<256>& bits);
  std::bitset<256> Load() const;

 private:
  std::array<std::atomic<uint64_t>, 4> words_{};
};

// The activation keys of the enabled outputs: the keyboard hook swallows them while the clicker
// runs and keeps their state for the engine.
extern KeyMask ActivationMask;
// Bit b for mouse button code b (1, 2, 4): buttons that are both activation key and clicked
// button of an enabled hold-mode output; the mouse hook swallows their physical presses while
// the clicker runs.
extern std::atomic<uint32_t> activation_buttons;

// Bit j set while toggle-mode output j (0 to 63) is switched on. The engine changes it only by
// compare-exchange, because the UI thread may store 0 at any time.
extern std::atomic<uint64_t> toggle_mask;

// Some output clicks, holds its button or runs a burst in the engine's latest pass: written by the
// engine thread (only when it changes), false while the clicker is off or nothing is active; the
// main loop paces itself by it.
extern std::atomic<bool> outputs_active;

// Copies the active profile and the application settings into the live settings and the
// activation masks, then raises ConfigGeneration. Never called on the engine thread; it does not
// wake the engine (callers call Wake).
void ApplyProfile();
// The page's target window: the engine follows it at its next refresh.
void SetTargetProcess(const std::string& name);

// The activation key of an output: its own, else the profile's bind key.
uint32_t ActivationKeyOf(uint32_t own_key, int32_t bind_vk);

// Tests: the control values back to their start values (off, not quitting, no toggled output,
// no active output, no activation keys or buttons).
void Reset();

}  // namespace ClickEngine
