#pragma once
// System-wide low-level keyboard and mouse hooks. A hook procedure sees every key, button and
// wheel event of the desktop, physical or injected, on the thread that installed it, and may
// keep the event from other programs by returning non-zero.
#include <bitset>
#include <cstdint>

namespace platform {

// Messages of low-level hook events.
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;

// Keyboard event flags.
inline constexpr uint32_t LLKHF_EXTENDED = 0x01;
inline constexpr uint32_t LLKHF_INJECTED = 0x10;
inline constexpr uint32_t LLKHF_ALTDOWN = 0x20;
inline constexpr uint32_t LLKHF_UP = 0x80;
// Mouse event flags.
inline constexpr uint32_t LLMHF_INJECTED = 0x01;

struct KbdLlHookStruct {
  uint32_t vk_code = 0;
  uint32_t scan_code = 0;  // set 1, without the 0xE0 prefix (LLKHF_EXTENDED says it)
  uint32_t flags = 0;
  uint32_t time = 0;
  uint64_t extra_info = 0;
};

struct MsLlHookStruct {
  int32_t x = 0, y = 0;     // the pointer, in virtual-screen pixels
  uint32_t mouse_data = 0;  // high word: the wheel delta (signed) or the X-button number
  uint32_t flags = 0;
  uint32_t time = 0;
  uint64_t extra_info = 0;
};

// A procedure returns non-zero to swallow the event, 0 to pass it on.
using KeyboardHookProc = intptr_t (*)(int code, uintptr_t message, const KbdLlHookStruct& event);
using MouseHookProc = intptr_t (*)(int code, uintptr_t message, const MsLlHookStruct& event);

// The keys (virtual-key codes) and mouse buttons (bit b for button code b: 1 left, 2 right,
// 4 middle, 5 X1, 6 X2) whose physical presses the procedure may swallow. The hook thread asks
// for it after each batch of events and at once when SwallowSetsChanged is called, which every
// change of the set outside the hook's own procedure must call; only these can be kept from other
// programs, and a procedure that swallows anything else is ignored for that event.
struct SwallowSet {
  std::bitset<256> keys;
  uint32_t buttons = 0;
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
// As InstallMouseHook, and the procedure also sees every move of the pointer as WM_MOUSEMOVE
// with its position. Moves come by the hundred a second: only a hook that records them asks.
HookHandle InstallMouseMoveHook(MouseHookProc proc, SwallowSetFn swallow, int* error);
// Removes a hook of the calling thread.
void Unhook(HookHandle hook);

// Delivers events to the calling thread's hooks until QuitHookLoops is called: 0 then, -1 when
// the connection to the display is lost. A thread without hooks just waits.
int RunHookLoop();
// Makes every running hook loop return (and loops entered later until ResetHookLoops).
void QuitHookLoops();
// What a swallow set answers has changed (the clicker switched, other activation keys): every
// hook loop asks its procedures' sets again now instead of at its next wake. Any thread.
void SwallowSetsChanged();
void ResetHookLoops();

// The calling thread's id for QuitHookLoop; never 0.
uint32_t HookThreadId();
// Makes the hook loop of that thread return, at once or as soon as the thread enters it: a
// thread that is told before it runs its loop still ends. Any thread.
void QuitHookLoop(uint32_t thread_id);

}  // namespace platform
