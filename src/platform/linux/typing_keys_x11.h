#pragma once
// Characters typed by their code (unicode records). X has no such event: a character is typed
// with a key that the keyboard map gives it, at whatever level of that key, holding the modifier
// keys that the level needs (Shift, the level-3 shift). A character the map lacks is bound to a
// key code that the map leaves empty. Every change of the map makes every X client read the map
// again, and a window manager that re-reads its key grabs on each change falls behind under a
// stream of them; so the bindings are made for many characters at once, in one change, and are
// kept until the program ends. What the user holds or has locked never changes what is typed.
#include <array>
#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

namespace platform::x11 {

// How one character is typed: its key code, the modifier keys pressed around it, in order, and
// the held shift keys that are let go around it and pressed again after it.
struct Keystroke {
  unsigned keycode = 0;  // 0: the character cannot be typed
  uint8_t modifier_count = 0;
  std::array<unsigned, 3> modifiers{};
  uint8_t released_count = 0;
  std::array<unsigned, 4> released{};
  uint8_t users = 0;  // bit i: the user's keyboard holds released[i] (XTest may as well)
};

// Readies the calling thread's connection for typing these characters (code points): the
// keyboard map and the modifier state as the server has them now, and every character the map
// cannot give in that state bound to a spare key code, all of them in one change of the map.
void ReadyToType(Display* display, const std::vector<uint32_t>& code_points);
// How to type a character, by the state of the last ReadyToType on this thread.
Keystroke StrokeOf(uint32_t code_point);

// A shift key that the user holds, let go for a character and pressed again through XTest, is
// then held by the XTest device as well, which takes no second press of it; and when the user
// lets go of it, the core keyboard shows it up while the XTest device still holds it. Typing
// notes each one; a press of it is preceded by a release (TakePressedAgain says whether one is
// due), and LetGoOfShiftsTheUserReleased releases, on the XTest device, those that the user's
// keyboards no longer hold (after the call that pressed them again, and before the next typing).
void NotePressedAgain(unsigned keycode);
bool TakePressedAgain(unsigned keycode);
void LetGoOfShiftsTheUserReleased(Display* display);

// Empties the key codes bound for typing, in one change of the map, once clients have had time to
// read the characters typed with them; with them, those that an earlier run of the program bound
// and left bound (it was killed), as it left them.
void ReleaseTypingKeys(Display* display);

}  // namespace platform::x11
