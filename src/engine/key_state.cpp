#include "engine/key_state.h"

#include <string>

#include "engine/click_engine.h"
#include "engine/engine_services.h"
#include "engine/hotkeys.h"
#include "engine/input_sender.h"
#include "engine/input_trace.h"
#include "engine/key_state_testing.h"
#include "model/activity_log.h"
#include "model/toast_queue.h"
#include "platform/threads.h"
#include "platform/timing.h"

namespace KeyState {

constinit std::array<std::atomic<uint8_t>, 256> Activation{};
constinit std::array<std::atomic<uint64_t>, 256> release_tick{};
constinit std::array<std::atomic<uint32_t>, 256> presses{};
constinit std::atomic<bool> wheel_up{false};
constinit std::atomic<bool> wheel_down{false};
constinit std::atomic<platform::HookHandle> keyboard_hook{nullptr};
constinit std::atomic<platform::HookHandle> mouse_hook{nullptr};

namespace {

using namespace platform;

constinit std::array<std::atomic<bool>, 5> mouse{};
constinit std::array<std::atomic<uint8_t>, 256> phys{};
constinit std::atomic<uint32_t> filter_buttons{0};
constinit std::atomic<uint32_t> wheel_watchers{0};
// Set by the UI thread while the main loop wants injected keys; read by the key hook. The
// change that asked for them, for SwallowSetsApplied (UI thread only).
constinit std::atomic<bool> s_watch_injected{false};
uint64_t s_watch_change = 0;

// Whether the press now held down was swallowed, by key code and by button code. Written only
// by the procedures (on their hook threads); the swallow sets read them there too.
constinit std::array<std::atomic<bool>, 256> s_key_swallowed{};
constinit std::array<std::atomic<bool>, 8> s_button_swallowed{};

// By code, the wheel's latches (260, 261) last: (the halts before the last physical press + 1)
// in the high word and the press's source time in the low one; 0 while no press was seen.
// Written by the hook thread that sees the code.
constinit std::array<std::atomic<uint64_t>, 262> s_press_order{};
// By code: the source time of the last release not yet followed by a press (bit 32 marks one
// seen), and how long the key was up before its latest press, in milliseconds (0: no release
// seen since the press before). Written by the hook thread that sees the code.
constinit std::array<std::atomic<uint64_t>, 262> s_release{};
constinit std::array<std::atomic<uint32_t>, 262> s_up_before_press{};
// The halts so far, and the source time and local minute of the last one's key (stored before
// the count moves on).
constinit std::atomic<uint32_t> s_halts{0};
constinit std::atomic<uint32_t> s_halt_time{0};
constinit std::atomic<int64_t> s_halt_minute{-1};

constexpr uint32_t kShift = 16;

bool IsSided(uint32_t vk) { return vk >= 160 && vk <= 165; }
uint32_t GenericOf(uint32_t sided) { return kShift + (sided - 160) / 2; }
uint32_t PartnerOf(uint32_t sided) { return sided ^ 1u; }

int64_t MinuteOf(const LocalTime& t) {
  return ((static_cast<int64_t>(t.year) * 13 + t.month) * 32 + t.day) * 1440 + t.hour * 60 + t.minute;
}

// Stamped before the press is counted: a tick that sees the count sees the stamp.
void StampPress(uint32_t code, uint32_t time) {
  const uint64_t released = s_release[code].exchange(0, std::memory_order_relaxed);
  s_up_before_press[code].store(released != 0 ? time - static_cast<uint32_t>(released) : 0, std::memory_order_relaxed);
  const uint64_t halts = s_halts.load(std::memory_order_acquire);
  s_press_order[code].store((halts + 1) << 32 | time, std::memory_order_release);
}

void StampRelease(uint32_t code, uint32_t time) {
  s_release[code].store(uint64_t{1} << 32 | time, std::memory_order_relaxed);
}

// A physical press: counted for the engine and the hotkey tick; the main loop runs the tick at
// once when a hotkey uses the key, so that even a short tap acts without delay.
void NotePress(uint32_t code, uint32_t time) {
  StampPress(code, time);
  presses[code].fetch_add(1, std::memory_order_release);
  ClickerHotkeys::PhysicalPress(code, time);
  if (ClickerHotkeys::hotkey_keys.Test(code) && g_engine_services.hotkey_key_down) g_engine_services.hotkey_key_down();
}

// A key the hotkey tick reads, by itself or as either side of Shift, Ctrl or Alt.
bool ReadByTick(uint32_t code) {
  return ClickerHotkeys::hotkey_keys.Test(code) || (IsSided(code) && ClickerHotkeys::hotkey_keys.Test(GenericOf(code)));
}

bool ActivatesOutput(uint32_t code) {
  return ClickEngine::ActivationMask.Test(code) ||
         (code < 32 && (ClickEngine::activation_buttons.load(std::memory_order_relaxed) >> code & 1u));
}

// While the main loop sleeps long out of sight, it must hear of what its next pass would have
// seen: the release of a key the tick reads (a press of one wakes it always), and the press of
// an activation key, after which the loop sees the clicking state and keeps its short waits.
void WakeWatchingLoop(uint32_t code, bool down) {
  if (!s_watch_injected.load(std::memory_order_relaxed) || !g_engine_services.hotkey_key_down) return;
  if (down ? ActivatesOutput(code) : ReadByTick(code)) g_engine_services.hotkey_key_down();
}

// A physical key or button went down or up: counted, and the clicking engine looks at once.
void NoteChange(uint32_t code, bool down, bool was_down, uint32_t time) {
  if (down && !was_down) NotePress(code, time);
  if (!down && was_down) StampRelease(code, time);
  if (down != was_down) WakeWatchingLoop(code, down);
  if (down != was_down && ClickEngine::running.load(std::memory_order_relaxed)) ClickEngine::WakeOnInput();
}

// Another program's key, never counted as the user's: only the main loop that sleeps long out of
// sight hears of it, when the hotkey tick reads that key from the display server.
void NoteInjected(uint32_t vk) {
  if (!s_watch_injected.load(std::memory_order_relaxed) || !g_engine_services.hotkey_key_down) return;
  if (ReadByTick(vk)) g_engine_services.hotkey_key_down();
}

// A press takes the rule's decision, unless the key was already down (a repeat), which keeps
// the decision of its first press; a release follows its press.
bool PairedDecision(std::atomic<bool>& swallowed, bool down, bool was_down, bool rule) {
  if (!down) return swallowed.exchange(false, std::memory_order_relaxed);
  if (was_down) return swallowed.load(std::memory_order_relaxed);
  swallowed.store(rule, std::memory_order_relaxed);
  return rule;
}

// The button's entry in KeyState::mouse; -1 for none.
int MouseIndexOf(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return kLeft;
    case MouseButton::kRight: return kRight;
    case MouseButton::kMiddle: return kMiddle;
    case MouseButton::kX1: return kX1;
    case MouseButton::kX2: return kX2;
    default: return -1;
  }
}

}  // namespace

bool KeyboardProc(const KeyHookEvent& event) {
  const uint32_t vk = event.vk;
  if (vk < 1 || vk > 255) return false;
  if (event.injected) {
    NoteInjected(vk);
    return false;
  }
  const bool down = event.down;
  const uint64_t before = InputTrace::On() ? InputTrace::Mark() : 0;
  const bool was_down = Activation[vk].exchange(down ? 1 : 0, std::memory_order_relaxed) != 0;

  const bool running = ClickEngine::running.load(std::memory_order_relaxed);
  bool rule = running && ClickEngine::ActivationMask.Test(vk);
  if (IsSided(vk)) {
    const uint32_t generic = GenericOf(vk);
    const bool partner_down = Activation[PartnerOf(vk)].load(std::memory_order_relaxed) != 0;
    const bool generic_down = down || partner_down;
    const bool generic_was_down = Activation[generic].exchange(generic_down ? 1 : 0, std::memory_order_relaxed) != 0;
    if (generic_down && !generic_was_down) NotePress(generic, event.time);
    if (!generic_down && generic_was_down) StampRelease(generic, event.time);
    rule = rule || (running && ClickEngine::ActivationMask.Test(generic));
  }
  NoteChange(vk, down, was_down, event.time);
  // After the state and the press count it changed: a later mark sees both.
  if (down != was_down) InputTrace::Note(InputTrace::Kind::kKeyEdge, vk, down ? 1 : 0, before);
  return PairedDecision(s_key_swallowed[vk], down, was_down, rule);
}

bool MouseProc(const MouseHookEvent& event) {
  if (g_engine_services.mouse_filter && g_engine_services.mouse_filter(event)) return true;
  using Kind = MouseHookEvent::Kind;
  if (event.kind == Kind::kWheel) {
    // The click engine's own notches coming back must not re-trigger a wheel-activated output.
    if (event.injected && InputSender::TakeOwnWheel(event.wheel)) return false;
    if (event.wheel > 0) {
      StampPress(260, event.time);
      wheel_up.store(true, std::memory_order_relaxed);
    }
    if (event.wheel < 0) {
      StampPress(261, event.time);
      wheel_down.store(true, std::memory_order_relaxed);
    }
    return false;
  }
  if (event.injected || (event.kind != Kind::kButtonDown && event.kind != Kind::kButtonUp)) return false;
  const int index = MouseIndexOf(event.button);
  if (index < 0) return false;
  const uint32_t code = ButtonCode(event.button);
  const bool down = event.kind == Kind::kButtonDown;

  const uint64_t before = InputTrace::On() ? InputTrace::Mark() : 0;
  const bool was_down = mouse[index].exchange(down, std::memory_order_relaxed);
  Activation[code].store(down ? 1 : 0, std::memory_order_relaxed);
  release_tick[code].store(down ? 0 : TickCountMs(), std::memory_order_relaxed);
  NoteChange(code, down, was_down, event.time);
  if (down != was_down) InputTrace::Note(InputTrace::Kind::kKeyEdge, code, down ? 1 : 0, before);
  const bool rule = ClickEngine::running.load(std::memory_order_relaxed) &&
                    (ClickEngine::activation_buttons.load(std::memory_order_relaxed) >> code & 1u);
  return PairedDecision(s_button_swallowed[code], down, was_down, rule);
}

SwallowSet ActivationKeySwallowSet() {
  SwallowSet set;
  // KeyboardProc reads injected keys only for the main loop that sleeps long out of sight.
  set.injected = s_watch_injected.load(std::memory_order_relaxed);
  if (ClickEngine::running.load(std::memory_order_relaxed)) {
    const std::bitset<256> mask = ClickEngine::ActivationMask.Load();
    set.keys = mask;
    for (uint32_t vk = 160; vk <= 165; ++vk) {
      if (mask[GenericOf(vk)]) set.keys.set(vk);
    }
  }
  // A held key whose press was swallowed stays swallowed until its release, even after the
  // clicker stops: its repeats must not reach a program that never saw the press.
  for (uint32_t vk = 1; vk < 256; ++vk) {
    if (s_key_swallowed[vk].load(std::memory_order_relaxed)) set.keys.set(vk);
  }
  set.keys.reset(0);
  return set;
}

SwallowSet MouseSwallowSet() {
  SwallowSet set;
  if (ClickEngine::running.load(std::memory_order_relaxed)) {
    set.buttons = ClickEngine::activation_buttons.load(std::memory_order_relaxed) & 0x76u;
  }
  for (uint32_t b = 1; b < s_button_swallowed.size(); ++b) {
    if (s_button_swallowed[b].load(std::memory_order_relaxed)) set.buttons |= 1u << b;
  }
  set.buttons |= filter_buttons.load(std::memory_order_relaxed) & 0x76u;
  // Of injected input MouseProc reads only the wheel (the mouse filter none).
  set.injected = WheelWatched();
  return set;
}

void MouseHookThread() {
  platform::NameCurrentThread("tavrin:mouse");
  SetCurrentThreadPriority(ThreadPriority::Highest);
  int error = 0;
  // A mouse hook that cannot be installed is not reported; the thread waits all the same.
  mouse_hook.store(InstallMouseHook(&MouseProc, &MouseSwallowSet, &error));
  RunHookLoop();
  if (HookHandle hook = mouse_hook.exchange(nullptr)) Unhook(hook);
}

void KeyHookThread() {
  platform::NameCurrentThread("tavrin:keys");
  SetCurrentThreadPriority(ThreadPriority::Highest);
  int error = 0;
  HookHandle hook = InstallKeyboardHook(&KeyboardProc, &ActivationKeySwallowSet, &error);
  if (!hook) {
    LogError("Activation-key hook failed to install (error " + std::to_string(error) +
             "). Activation keys will not work until Tavrin is restarted.");
    ToastQueue::Error("Activation keys could not be hooked. Please restart Tavrin.");
    return;
  }
  keyboard_hook.store(hook);
  RunHookLoop();
  if (HookHandle installed = keyboard_hook.exchange(nullptr)) Unhook(installed);
}

uint32_t Halts() { return s_halts.load(std::memory_order_acquire); }

void NoteHalt(uint32_t time) {
  s_halt_minute.store(MinuteOf(platform::Now()), std::memory_order_relaxed);
  s_halt_time.store(time, std::memory_order_relaxed);
  s_halts.fetch_add(1, std::memory_order_acq_rel);
}

bool PressedBeforeHalt(uint32_t code, uint32_t halts) {
  if (halts == 0 || code >= s_press_order.size()) return false;
  const uint64_t order = s_press_order[code].load(std::memory_order_acquire);
  const auto stamp = static_cast<uint32_t>(order >> 32);
  if (stamp == 0) return false;
  const uint32_t halts_before = stamp - 1;
  if (halts_before < halts) return true;
  // Counted after that halt. The mouse hook and the keyboard hook read their events each on its
  // own, and under load one may lag the other by many milliseconds: the source times, which both
  // take from one clock, say which came first.
  if (halts_before != halts || s_halts.load(std::memory_order_acquire) != halts) return false;
  const uint32_t press_time = static_cast<uint32_t>(order);
  return static_cast<int32_t>(press_time - s_halt_time.load(std::memory_order_relaxed)) < 0;
}

uint32_t UpMsBeforeLastPress(uint32_t code) {
  return code < s_up_before_press.size() ? s_up_before_press[code].load(std::memory_order_relaxed) : 0;
}

bool HaltedWithin(const LocalTime& at) {
  return s_halts.load(std::memory_order_acquire) != 0 && s_halt_minute.load(std::memory_order_relaxed) == MinuteOf(at);
}

bool MouseDown(int button) {
  return button >= 0 && button < static_cast<int>(mouse.size()) && mouse[button].load(std::memory_order_relaxed);
}

void ClearXButtons() {
  mouse[kX1] = false;
  mouse[kX2] = false;
}

uint8_t Phys(uint32_t vk) { return vk < phys.size() ? phys[vk].load(std::memory_order_relaxed) : 0; }

void SetPhys(uint32_t vk, bool down) {
  if (vk < phys.size()) phys[vk].exchange(down ? 0x80 : 0, std::memory_order_relaxed);
}

void ClearPhys() {
  for (auto& entry : phys) entry.store(0);
}

void ClearPhys(uint32_t vk) { SetPhys(vk, false); }

void WatchWheel(uint32_t who, bool on) {
  const uint32_t before = on ? wheel_watchers.fetch_or(who) : wheel_watchers.fetch_and(~who);
  if ((before != 0) != (on || (before & ~who) != 0)) platform::SwallowSetsChanged();
}

bool WheelWatched() { return wheel_watchers.load(std::memory_order_relaxed) != 0; }

void WatchInjectedKeys(bool on) {
  if (s_watch_injected.exchange(on) != on) s_watch_change = platform::SwallowSetsChanged();
}

bool InjectedKeysWatched() {
  return s_watch_injected.load() && keyboard_hook.load() != nullptr && platform::SwallowSetsApplied(s_watch_change);
}

void AddFilterButtons(uint32_t mask) { filter_buttons.fetch_or(mask); }
uint32_t TakeFilterButtons(uint32_t mask) { return filter_buttons.fetch_and(~mask); }
uint32_t FilterButtons() { return filter_buttons.load(); }

namespace testing {

void SetMouse(int button, bool down) { mouse[button] = down; }

}  // namespace testing

void Reset() {
  for (auto& a : Activation) a.store(0);
  for (auto& m : mouse) m.store(false);
  for (auto& t : release_tick) t.store(0);
  for (auto& p : phys) p.store(0);
  for (auto& p : presses) p.store(0);
  for (auto& p : s_press_order) p.store(0);
  for (auto& r : s_release) r.store(0);
  for (auto& u : s_up_before_press) u.store(0);
  s_halts.store(0);
  s_halt_time.store(0);
  s_halt_minute.store(-1);
  for (auto& s : s_key_swallowed) s.store(false);
  for (auto& s : s_button_swallowed) s.store(false);
  wheel_up.store(false);
  wheel_down.store(false);
  filter_buttons.store(0);
  wheel_watchers.store(0);
  s_watch_injected.store(false);
  s_watch_change = 0;
  keyboard_hook.store(nullptr);
  mouse_hook.store(nullptr);
}

}  // namespace KeyState
