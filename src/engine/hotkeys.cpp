#include "engine/hotkeys.h"

#include <algorithm>
#include <bitset>

#include "engine/click_stats.h"
#include "engine/engine_services.h"
#include "engine/input_trace.h"
#include "engine/key_capture.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/toast_queue.h"
#include "platform/async_key_state.h"
#include "platform/timing.h"
#include "store/profile_switch.h"
#include "store/store.h"

namespace ClickerHotkeys {

std::array<EdgeEntry, 256> edge_state{};
int64_t autosave_last = 0;
uint32_t autosave_count = 0;
uint32_t tick_count = 0;
constinit ClickEngine::KeyMask hotkey_keys;

namespace {

// The keys looked at during the current tick (UI thread only).
std::bitset<256> s_looked;
// Whether one that it read from the display server was down, in the current and the last tick.
bool s_read_down = false, s_last_read_down = false;

constexpr int64_t kDebounceNanos = 300'000'000;
constexpr int64_t kAutosaveQuietNanos = 2'000'000'000;
constexpr int64_t kSecondNanos = 1'000'000'000;

// Saves at the user's interval, but never within 2 s of a profile being applied, so that a
// burst of setting changes is written once it has settled.
void TimedAutoSave(int64_t now) {
  if (tick_count == 0) autosave_last = now;
  if (!g_global_config.auto_save_profiles) return;
  const int64_t interval = std::clamp<int64_t>(static_cast<int32_t>(g_global_config.auto_save_interval), 5, 3600);
  if (now - autosave_last <= interval * kSecondNanos) return;
  if (now - LiveCfg::applied_at.load() < kAutosaveQuietNanos) return;
  if (Store::instance) Store::instance->EnsureSaveThread();
  autosave_last = now;
  const uint32_t before = autosave_count++;
  if (before % 10 == 0 && LiveCfg::show_notifications) g_toast_manager.PushChatter("Settings autosaved", 0);
}

// A key just bound by a capture is still held: mark every held key as seen, and every press so
// far as taken, so that the press that chose the key does not also fire the hotkey it now
// belongs to.
void MarkHeldKeys() {
  for (int32_t code = 1; code <= 254; ++code) {
    EdgeEntry& entry = edge_state[static_cast<size_t>(code)];
    if ((platform::GetAsyncKeyState(code) & 0x8000) != 0) entry.down = true;
    entry.latch.Drop(code);
  }
}

}  // namespace

bool PressLatch::Take(int32_t code) {
  if (code < 1 || code > 255) return false;
  s_looked.set(static_cast<size_t>(code));
  // Acquire: the press's order stamp (KeyState::PressedBeforeHalt) is stored before its count.
  const uint32_t count = KeyState::presses[static_cast<size_t>(code)].load(std::memory_order_acquire);
  // Looked at in this tick or the one before: every count since belongs to this hotkey.
  const bool current = looked_tick != 0 && (looked_tick == tick_count || looked_tick == tick_count + 1);
  const bool pressed = current && count != seen;
  seen = count;
  looked_tick = tick_count + 1;
  return pressed;
}

void PressLatch::Drop(int32_t code) {
  if (code < 1 || code > 255) return;
  seen = KeyState::presses[static_cast<size_t>(code)].load(std::memory_order_relaxed);
  looked_tick = tick_count + 1;
}

// Holding a key fires once; a bounce inside 300 ms uses up its edge without firing.
bool Pressed(int32_t code) {
  if (code < 1 || code > 254) return false;
  EdgeEntry& entry = edge_state[static_cast<size_t>(code)];
  const bool tapped = entry.latch.Take(code);
  const bool down = (platform::GetAsyncKeyState(code) & 0x8000) != 0;
  s_read_down = s_read_down || down;
  const int64_t now = platform::SteadyNanos();
  const bool was_down = entry.down;
  entry.down = down;
  if (!tapped && (!down || was_down)) return false;
  if (now - entry.last_fired <= kDebounceNanos) return false;
  entry.last_fired = now;
  return true;
}

void MarkRead(int32_t code, bool down) {
  if (code >= 1 && code <= 255) s_looked.set(static_cast<size_t>(code));
  s_read_down = s_read_down || down;
}

bool LastTickSawKeyDown() { return s_last_read_down; }

void FinishKeyCapture() {
  if (!Store::instance) return;
  const bool capturing = g_key_capture.active.load();
  KeyCapture::Complete(*Store::instance);
  if (capturing && !g_key_capture.active.load()) MarkHeldKeys();
}

int32_t ToggleKey() {
  const int32_t toggle = LiveCfg::toggle_hotkey;
  const int32_t pause = LiveCfg::seq_pause_hotkey;
  return pause == 0 || pause != toggle ? toggle : 0;
}

bool TogglePressed() { return Pressed(ToggleKey()); }

bool IsGlobalHotkey(uint32_t code) {
  if (code < 1 || code > 254) return false;
  const auto is = [code](int32_t key) { return static_cast<int32_t>(code) == key; };
  return is(ToggleKey()) || is(LiveCfg::emergency_stop_key) || is(LiveCfg::profile_cycle_hotkey) ||
         is(LiveCfg::show_window_hotkey);
}

void PhysicalPress(uint32_t code, uint32_t time) {
  const int32_t emergency = LiveCfg::emergency_stop_key;
  if (code < 1 || code > 254 || static_cast<int32_t>(code) != emergency) return;
  // The tick looks at the switch key first: on the same code, the press switches the clicker only.
  if (ToggleKey() == emergency) return;
  if (g_key_capture.active.load()) return;
  ClickEngine::Halt();
  // Counted before the sequences stop: a start asked for by a press from before the halt, which
  // the tick may read only now, is refused from here on.
  KeyState::NoteHalt(time);
  InputTrace::Note(InputTrace::Kind::kHalt, code);
  if (g_engine_services.stop_all_sequences) g_engine_services.stop_all_sequences();
}

void CycleProfile(int32_t code) {
  if (!Store::instance) return;
  const std::vector<Profile> profiles = Store::instance->CopyProfiles();
  if (profiles.size() < 2) return;
  const uint64_t next = (Store::instance->CurrentIndex() + 1) % profiles.size();
  SwitchProfile(next);
  // The new profile may bind another key; the one just pressed keeps cycling until the next
  // application of settings.
  LiveCfg::profile_cycle_hotkey = code;
  const std::string& name = profiles[next].name;
  g_activity_log.Add(LogLevel::Profile, "Profile cycled to: " + name);
  g_toast_manager.Push("Profile: " + name, 0);
  if (g_engine_services.send_state) g_engine_services.send_state();
}

void FinishTick() {
  TimedAutoSave(platform::SteadyNanos());
  hotkey_keys.Store(s_looked);
  s_looked.reset();
  s_last_read_down = s_read_down;
  s_read_down = false;
  // Keeps the peak clicks-per-second figure current about every 48 ms.
  if (++tick_count % 3 == 0) g_click_stats.CurrentCps();
}

void Reset() {
  edge_state = {};
  hotkey_keys.Store({});
  s_looked.reset();
  s_read_down = s_last_read_down = false;
  autosave_last = 0;
  autosave_count = 0;
  tick_count = 0;
}

}  // namespace ClickerHotkeys
