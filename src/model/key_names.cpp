#include "model/key_names.h"

#include <array>

namespace KeyNames {
namespace {

constexpr std::string_view kUnknown = "Unknown";

// Codes 48 to 90: the digits, seven codes without a name, the capital letters.
constexpr std::array<std::string_view, 43> kDigitsAndLetters = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "",  "",  "",  "",  "",  "",  "",  "A", "B", "C", "D", "E",
    "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};

constexpr std::array<std::string_view, 24> kFunctionKeys = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                                            "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                                            "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

constexpr std::array<std::string_view, 10> kNumpadDigits = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                                            "Num5", "Num6", "Num7", "Num8", "Num9"};

}  // namespace

std::string_view Lookup(uint32_t code) {
  if (code >= 48 && code <= 90) {
    const std::string_view name = kDigitsAndLetters[code - 48];
    return name.empty() ? kUnknown : name;
  }
  if (code >= 96 && code <= 105) return kNumpadDigits[code - 96];
  if (code >= 112 && code <= 135) return kFunctionKeys[code - 112];
  switch (code) {
    case 1: return "Mouse1";
    case 2: return "Mouse2";
    case 3: return "Break";
    case 4: return "Mouse3";
    case 5: return "Mouse4";
    case 6: return "Mouse5";
    case 8: return "Backspace";
    case 9: return "Tab";
    case 12: return "Clear";
    case 13: return "Enter";
    case 16: return "Shift";
    case 17: return "Ctrl";
    case 18: return "Alt";
    case 19: return "Pause";
    case 20: return "CapsLock";
    case 21: return "Kana";
    case 22: return "ImeOn";
    case 23: return "Junja";
    case 24: return "Final";
    case 25: return "Kanji";
    case 26: return "ImeOff";
    case 27: return "Esc";
    case 28: return "Convert";
    case 29: return "NonConvert";
    case 30: return "Accept";
    case 31: return "ModeChange";
    case 32: return "Space";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    case 41: return "Select";
    case 42: return "Print";
    case 43: return "Execute";
    case 44: return "PrintScreen";
    case 45: return "Insert";
    case 46: return "Delete";
    case 47: return "Help";
    case 91: return "LWin";
    case 92: return "RWin";
    case 93: return "Menu";
    case 95: return "Sleep";
    case 106: return "Num*";
    case 107: return "Num+";
    case 108: return "NumSep";
    case 109: return "Num-";
    case 110: return "Num.";
    case 111: return "Num/";
    case 144: return "NumLock";
    case 145: return "ScrollLock";
    case 160: return "LShift";
    case 161: return "RShift";
    case 162: return "LCtrl";
    case 163: return "RCtrl";
    case 164: return "LAlt";
    case 165: return "RAlt";
    case 166: return "BrowserBack";
    case 167: return "BrowserForward";
    case 168: return "BrowserRefresh";
    case 169: return "BrowserStop";
    case 170: return "BrowserSearch";
    case 171: return "BrowserFavorites";
    case 172: return "BrowserHome";
    case 173: return "Mute";
    case 174: return "VolumeDown";
    case 175: return "VolumeUp";
    case 176: return "MediaNext";
    case 177: return "MediaPrev";
    case 178: return "MediaStop";
    case 179: return "MediaPlay";
    case 180: return "LaunchMail";
    case 181: return "MediaSelect";
    case 182: return "App1";
    case 183: return "App2";
    case 186: return ";";
    case 187: return "=";
    case 188: return ",";
    case 189: return "-";
    case 190: return ".";
    case 191: return "/";
    case 192: return "`";
    case 219: return "[";
    case 220: return "\\";
    case 221: return "]";
    case 222: return "'";
    case 223: return "OEM8";
    case 226: return "OEM102";
    case 260: return "WheelUp";
    case 261: return "WheelDown";
    default: return kUnknown;
  }
}

std::string ToString(uint32_t code) {
  const std::string_view name = Lookup(code);
  if (name == kUnknown) return "Key(" + std::to_string(code) + ")";
  return std::string(name);
}

}  // namespace KeyNames
