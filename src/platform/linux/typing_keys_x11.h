#pragma once
// Characters typed by their code (unicode records). X has no such event: a character is typed
// with a key that the keyboard map gives it, at whatever level of that key, holding the modifier
// keys that the level needs (Shift, the level-3 shift). A character the map lacks is bound to a
// key code that the map leaves empty. Every change of the map makes every X client read the map
// again, and a window manager that re-reads its key grabs on each change falls behind under a
// stream of them; so the bindings are made for many characters at once, in one change, and are
// kept until the program ends.
#include <array>
#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

namespace platform::x11 {

// How one character is typed: its key code and the modifier keys held around it, in order.
struct Keystroke {
  unsigned keycode = 0;  // 0: the character cannot be typed
  uint8_t modifier_count = 0;
  std::array<unsigned, 3> modifiers{};
};

// Readies the calling thread's connection for typing these characters (code points): the
// keyboard map and the modifier state as the server has them now, and every character the map
// cannot give in that state bound to a spare key code, all of them in one change of the map.
void ReadyToType(Display* display, const std::vector<uint32_t>& code_points);
// How to type a character, by the state of the last ReadyToType on this thread.
Keystroke StrokeOf(uint32_t code_point);

// Empties the key codes bound for typing, in one change of the map, once clients have had time to
// read the characters typed with them.
void ReleaseTypingKeys(Display* display);

}  // namespace platform::x11
