#pragma once
// Synthetic keyboard and mouse input, in the system's own record layout: an INPUT record is a
// type followed by a mouse or keyboard member, 40 bytes in all, with the flag values below.
#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr uint32_t INPUT_MOUSE = 0;
inline constexpr uint32_t INPUT_KEYBOARD = 1;

// Mouse record flags.
inline constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr uint32_t MOUSEEVENTF_XDOWN = 0x0080;
inline constexpr uint32_t MOUSEEVENTF_XUP = 0x0100;
inline constexpr uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
inline constexpr uint32_t MOUSEEVENTF_MOVE_NOCOALESCE = 0x2000;
inline constexpr uint32_t MOUSEEVENTF_VIRTUALDESK = 0x4000;
inline constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

// Mouse data of an X-button record, and the wheel's unit of one notch.
inline constexpr uint32_t XBUTTON1 = 1;
inline constexpr uint32_t XBUTTON2 = 2;
inline constexpr int32_t WHEEL_DELTA = 120;

// Keyboard record flags.
inline constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr uint32_t KEYEVENTF_UNICODE = 0x0004;
inline constexpr uint32_t KEYEVENTF_SCANCODE = 0x0008;

struct MouseInput {
  int32_t dx = 0, dy = 0;
  uint32_t mouse_data = 0;  // wheel amount (signed, in WHEEL_DELTA units) or XBUTTON1/XBUTTON2
  uint32_t flags = 0;
  uint32_t time = 0;
  uint64_t extra_info = 0;  // the tag that marks our own events
};

struct KeybdInput {
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uint64_t extra_info = 0;
};

struct Input {
  uint32_t type = INPUT_MOUSE;
  union {
    MouseInput mi;
    KeybdInput ki;
  };
  Input() : mi() {}
};

static_assert(sizeof(MouseInput) == 32 && sizeof(KeybdInput) == 24);
static_assert(sizeof(Input) == 40 && offsetof(Input, mi) == 8);
inline constexpr int kInputSize = static_cast<int>(sizeof(Input));

// Puts count records into the system's input stream in order, on the calling thread, and
// returns how many it inserted (0 when size is not 40 or the display cannot be reached).
// Keys go by scan code (with KEYEVENTF_SCANCODE) or else by virtual key through the fixed
// US-layout table; a unicode record types its UTF-16 unit (a surrogate pair as one character):
// the down record presses the key that gives the character on the user's keyboard, with the
// modifier keys its level needs, and the up record lets all of them go. The character comes out
// as it is, whatever the user holds or has locked (Caps Lock, Shift): a shift the user holds
// that the key must not have is let go around it and pressed again after it.
uint32_t SendInput(uint32_t count, const Input* inputs, int size);
// Makes every character of a text ready to be typed by unicode records. A character that the
// keyboard lacks is given a key that the keyboard leaves unused; each such change of the
// keyboard makes every program on the desktop read the keyboard again, so all the missing
// characters of the text are given keys in one change, and keep them while the program runs.
// Without it SendInput does the same for the characters of each call.
void PrepareTyping(const char16_t* units, size_t count);
// Takes back the keys given to characters for typing, in one change: this run's (the program's
// end), and those an earlier run gave and left (it was killed), as it left them (the start).
void ReleaseTypingKeys();
// Asks the system to tell when it has taken in every record this thread has sent so far,
// without waiting for the answer (on X11 a request with a reply, behind the input requests).
void AskInputTaken();
// SendInput and then AskInputTaken, the records and the question leaving together (on X11 in
// one write to the display server instead of two). Asks even when no record could be sent.
uint32_t SendInputAsking(uint32_t count, const Input* inputs, int size);
// Whether the system has taken in what this thread sent before its last AskInputTaken (true
// when nothing is asked or the display cannot be reached). With `wait`, waits for the answer.
// A sender that finds the server behind can hold its next input back instead of piling it up.
bool InputTaken(bool wait);

// What the program's own input is held back from, so that it never works the program's own page
// (injected_click_gate.h): presses of buttons and the wheel while the pointer is on the program's
// windows, key presses while they have the keyboard focus; neither where the page's click test pad
// takes them. Releases always go, so that nothing stays down.
struct OwnInputHold {
  bool buttons = false;
  bool keys = false;
  bool operator==(const OwnInputHold&) const = default;
};
// What is held back now. SendInput keeps to it by itself; a caller that counts what it sends asks
// first, so that a press held back is not counted as sent.
OwnInputHold OwnInputHeld();

enum class Holding : uint8_t {
  kGoes,      // nothing of the record is held back
  kPartHeld,  // its presses are; the rest (a move, releases) still goes
  kHeld,      // all of it is
};
// What `hold` does to one record; with kPartHeld the record is changed to what may still go.
Holding HoldPresses(Input& record, OwnInputHold hold);

// The fixed virtual-key <-> scan-code table (set 1, US layout).
inline constexpr uint32_t MAPVK_VK_TO_VSC = 0;     // low byte of the scan code
inline constexpr uint32_t MAPVK_VSC_TO_VK = 1;     // the left-hand key of a pair
inline constexpr uint32_t MAPVK_VSC_TO_VK_EX = 3;  // left and right keys told apart
inline constexpr uint32_t MAPVK_VK_TO_VSC_EX = 4;  // 0xE0nn for an extended key
// 0 when the code has no mapping or the map type is not one of the above.
uint32_t MapVirtualKey(uint32_t code, uint32_t map_type);

// Releases every key and button that the system's synthetic-input device still holds down. The
// system keeps what synthetic input pressed after the program that pressed it ends: a run killed
// while it held Shift or a dragged button leaves them down for every program, also through the
// next run, until something releases them. Keys and buttons that a person holds on a real device
// stay as they are. Returns how many keys and buttons it released (0 when the display cannot be
// reached).
uint32_t ReleaseHeldSyntheticInput();

}  // namespace platform
