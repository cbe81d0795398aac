#pragma once
// System-wide low-level keyboard and mouse hooks. A hook procedure sees every key, button and
// wheel event of the desktop, physical or injected, on the thread that installed it, and may
// keep the event from other programs by returning true.
#include <bitset>
#include <cstdint>

namespace platform {

// A key going down or up. A key held down is reported down again at the system's repeat rate;
// the repeats of a key whose press the procedure swallowed may be swallowed with it unreported.
struct KeyHookEvent {
  uint32_t vk = 0;        // the virtual-key code
  uint32_t scan = 0;      // set 1, without the 0xE0 prefix (extended says it)
  bool extended = false;  // the scan code has the 0xE0 prefix
  bool down = false;      // a press or its repeat; false for a release
  bool injected = false;  // sent by a program (this one or another), not the user's hands
  uint32_t time = 0;      // ms, the clock of the event's source
};

// The mouse buttons, valued as their button codes.
enum class MouseButton : uint8_t { kNone = 0, kLeft = 1, kRight = 2, kMiddle = 4, kX1 = 5, kX2 = 6 };
constexpr uint32_t ButtonCode(MouseButton button) { return static_cast<uint32_t>(button); }

// One pointer move, button press or release, or wheel notch.
struct MouseHookEvent {
  enum class Kind : uint8_t { kMove, kButtonDown, kButtonUp, kWheel, kHorizontalWheel };
  Kind kind = Kind::kMove;
  MouseButton button = MouseButton::kNone;  // for kButtonDown and kButtonUp
  int32_t wheel = 0;                        // for the wheels: +120 a notch up or right, -120 down or left
  int32_t x = 0, y = 0;                     // the pointer, in virtual-screen pixels
  bool injected = false;                    // sent by a program (this one or another), not the user's hands
  uint32_t time = 0;                        // ms, the clock of the event's source
};

// A procedure returns true to swallow the event, false to pass it on.
using KeyboardHookProc = bool (*)(const KeyHookEvent& event);
using MouseHookProc = bool (*)(const MouseHookEvent& event);

// The keys (virtual-key codes) and mouse buttons (bit b for button code b: 1 left, 2 right,
// 4 middle, 5 X1, 6 X2) whose physical presses the procedure may swallow. The hook thread asks
// for it after each batch of events and at once when SwallowSetsChanged is called, which every
// change of the set outside the hook's own procedure must call; only these can be kept from other
// programs, and a procedure that swallows anything else is ignored for that event.
// The same answer says whether the procedure reads injected events at the moment: while it does
// not, the layer may leave them out (every injected click or key then costs the display server
// nothing for this hook). Physical events always come. A hook without a set gets everything.
struct SwallowSet {
  std::bitset<256> keys;
  uint32_t buttons = 0;
  bool injected = true;
  bool operator==(const SwallowSet&) const = default;
};
using SwallowSetFn = SwallowSet (*)();

// The installed hook; null for none.
using HookHandle = struct HookRegistration*;

// Why a hook could not be installed (the error code of the install calls).
inline constexpr int kHookErrorNoDisplay = 1;      // no X display could be opened
inline constexpr int kHookErrorNoXInput2 = 2;      // the server lacks XInput 2.2
inline constexpr int kHookErrorSelectFailed = 3;   // the server refused the event selection
inline constexpr int kHookErrorAlreadyHooked = 4;  // this thread already has a hook of that kind

// Installs a hook for every event of the desktop; its procedure runs inside RunHookLoop on the
// calling thread. swallow may be null (the hook never swallows). Null and *error set on failure.
HookHandle InstallKeyboardHook(KeyboardHookProc proc, SwallowSetFn swallow, int* error);
HookHandle InstallMouseHook(MouseHookProc proc, SwallowSetFn swallow, int* error);
// As InstallMouseHook, and the procedure also sees every move of the pointer (kMove, with its
// position). Moves come by the hundred a second: only a hook that records them asks.
HookHandle InstallMouseMoveHook(MouseHookProc proc, SwallowSetFn swallow, int* error);
// Removes a hook of the calling thread.
void Unhook(HookHandle hook);

// Delivers events to the calling thread's hooks until QuitHookLoops is called: 0 then, -1 when
// the connection to the display is lost. A thread without hooks just waits.
int RunHookLoop();
// Makes every running hook loop return (and loops entered later until ResetHookLoops).
void QuitHookLoops();
// What a swallow set answers has changed (the clicker switched, other activation keys): every
// hook loop asks its procedures' sets again now instead of at its next wake. Any thread. Returns
// the change's number for SwallowSetsApplied.
uint64_t SwallowSetsChanged();
// Whether every running hook loop has put the sets it answered since change `change` in force:
// its grabs, and its reading or leaving out of injected events. A caller that asks for injected
// events and must not miss one learns here from when they come. Any thread.
bool SwallowSetsApplied(uint64_t change);
void ResetHookLoops();

// The calling thread's id for QuitHookLoop; never 0.
uint32_t HookThreadId();
// Makes the hook loop of that thread return, at once or as soon as the thread enters it: a
// thread that is told before it runs its loop still ends. Any thread.
void QuitHookLoop(uint32_t thread_id);

}  // namespace platform
