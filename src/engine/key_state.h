#pragma once
// What the user's own hands are doing, as the low-level hooks see it, free of injected input.
// The hook threads write these tables; other threads read them without locks and only clear
// entries (the engine the wheel latches, the main loop stale physical keys, the page host's
// start-up the physical keys and the X buttons).
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/hooks.h"
#include "platform/timing.h"

namespace KeyState {

// By virtual-key code: 1 while down as the activation-key and mouse hooks see it. 16, 17 and
// 18 are 1 while either side of Shift, Ctrl or Alt is down; the mouse hook writes 1, 2, 4, 5, 6.
extern std::array<std::atomic<uint8_t>, 256> Activation;
// The physical buttons: left, middle, right, X1, X2. Whether one is down (kLeft to kX2).
inline constexpr int kLeft = 0, kMiddle = 1, kRight = 2, kX1 = 3, kX2 = 4;
bool MouseDown(int button);
// The X buttons up, as at start-up: a release missed while no hook ran must not leave them down.
void ClearXButtons();
// For the button codes: 0 while down, else the tick count (ms since boot) of the last release.
extern std::array<std::atomic<uint64_t>, 256> release_tick;
// By virtual-key code: how many physical presses the two hooks have seen (repeats excluded). A
// press and its release can both fall between two looks of the engine; the count keeps the
// press.
extern std::array<std::atomic<uint32_t>, 256> presses;
// The emergency key's halts, in the order the hooks saw them among the user's presses. The
// hotkey tick reads the keys every 16 ms or more (much later on a busy machine), while the
// emergency key acts on the hook thread that sees it: a press the tick finds may have come before
// a halt that has already stopped everything, and must not start anything after it.
// The halts so far. The tick reads it before it reads the keys.
uint32_t Halts();
// Counts a halt by a key whose press had source time `time`, with the local minute it fell in
// (the hook thread that saw the key).
void NoteHalt(uint32_t time);
// Whether the last physical press of the key (1 to 255; 260 and 261 for the wheel's latches)
// came before the last of `halts` halts. A press counted after that halt on another hook thread
// came before it when its source time is earlier than the halt's key: the two threads' events
// are not read in one order. A key whose press no hook saw is not known to, and does not.
bool PressedBeforeHalt(uint32_t code, uint32_t halts);
// How long the key (1 to 255) was up before its last physical press, in milliseconds of the
// hooks' source time; 0 when no release of it was seen since the press before. Read after the
// press's count (KeyState::presses), it belongs to that press or a later one.
uint32_t UpMsBeforeLastPress(uint32_t code);
// Whether the last halt fell within the local minute of `at` (a minute that began before it).
bool HaltedWithin(const platform::LocalTime& at);
// Set by each wheel turn, up or down; the click engine clears them after each pass.
extern std::atomic<bool> wheel_up;
extern std::atomic<bool> wheel_down;
// The key codes that stand for the wheel's latches (up and down) wherever a key may be chosen.
inline constexpr bool IsWheelCode(int64_t code) { return code == 260 || code == 261; }
// Who reads the wheel latches or turns the wheel itself (bits). Injected notches, other
// programs' and our own coming back, matter only while someone does: without anyone the mouse
// hook's procedure reads no injected event at all, and the hook is spared every injected click.
inline constexpr uint32_t kWheelByEngine = 1, kWheelBySequences = 2;
void WatchWheel(uint32_t who, bool on);
bool WheelWatched();
// By virtual-key code (0 to 255): 0x80 while physically down, as the physical-key hook records
// it; 0 for other codes.
uint8_t Phys(uint32_t vk);
void SetPhys(uint32_t vk, bool down);
// Every physical key up (start-up, or a key whose release no hook saw).
void ClearPhys();
void ClearPhys(uint32_t vk);
// The buttons (bit b for button code b) whose next physical press the mouse filter (EngineServices) waits to swallow;
// the hook keeps them in its swallow set while they are here. Take clears the bits of the mask
// and returns every bit that was set before.
void AddFilterButtons(uint32_t mask);
uint32_t TakeFilterButtons(uint32_t mask);
uint32_t FilterButtons();
// While the main loop sleeps long with the window out of sight, the activation-key hook reads
// injected keys too: another program's press or release of a key that a hotkey reads (and a
// person's release of one, or press of an activation key) wakes the loop through
// EngineServices::hotkey_key_down, since the tick's look at the keys is then no longer on every
// pass. UI thread.
void WatchInjectedKeys(bool on);
// Whether the hook delivers those keys now: asked for, the hook installed, and its selection in
// force. A key pressed before that is seen only by the tick's own look. UI thread.
bool InjectedKeysWatched();
// The hooks while installed, else null.
extern std::atomic<platform::HookHandle> keyboard_hook;
extern std::atomic<platform::HookHandle> mouse_hook;

// The activation-key hook's procedure: records keys and swallows activation keys while the
// clicker runs. A release is swallowed exactly when its press was, so that no program sees a
// release without its press or keeps a key down whose release it never got.
bool KeyboardProc(const platform::KeyHookEvent& event);
// The mouse hook's procedure: wheel latches, button states and release ticks; swallows the
// activation buttons while the clicker runs, releases paired with their presses as above.
bool MouseProc(const platform::MouseHookEvent& event);

// What the two procedures may swallow now: the platform keeps its grabs in step with it.
platform::SwallowSet ActivationKeySwallowSet();
platform::SwallowSet MouseSwallowSet();

// The bodies of the two hook threads; they return only when the hook loops are told to quit
// (or the activation-key hook fails to install).
void MouseHookThread();
void KeyHookThread();

// Every table and the swallow bookkeeping back to the start state (tests).
void Reset();

}  // namespace KeyState
