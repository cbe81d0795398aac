/*
 * Answers name lookups from one array indexed by key code, which is filled while the program is
 * built from a few regular runs and a list of irregular names. Lookup is the bounds-checked way
 * into it, and ToString builds on Lookup to give unnamed codes a text of their own. Table walks
 * the same array and joins each name with its scan code. The names are views of string literals,
 * so they stay valid for the whole run, and nothing here changes after the build.
 */
#include "model/key_names.h"

#include <array>

#include "platform/vk_scan_table.h"

namespace KeyNames {
namespace {

// ToString recognises a missing name by comparing with this text, so no code may carry it as its
// real name.
constexpr std::string_view kUnknown = "Unknown";

struct Named {
  uint32_t code;
  std::string_view name;
};

// The names of the codes that the runs below (digits, letters, numeric pad digits, function keys)
// do not name.
constexpr Named kNamed[] = {
    {1, "Mouse1"},
    {2, "Mouse2"},
    {3, "Break"},
    {4, "Mouse3"},
    {5, "Mouse4"},
    {6, "Mouse5"},
    {8, "Backspace"},
    {9, "Tab"},
    {12, "Clear"},
    {13, "Enter"},
    {16, "Shift"},
    {17, "Ctrl"},
    {18, "Alt"},
    {19, "Pause"},
    {20, "CapsLock"},
    {21, "Kana"},
    {22, "ImeOn"},
    {23, "Junja"},
    {24, "Final"},
    {25, "Kanji"},
    {26, "ImeOff"},
    {27, "Esc"},
    {28, "Convert"},
    {29, "NonConvert"},
    {30, "Accept"},
    {31, "ModeChange"},
    {32, "Space"},
    {33, "PageUp"},
    {34, "PageDown"},
    {35, "End"},
    {36, "Home"},
    {37, "Left"},
    {38, "Up"},
    {39, "Right"},
    {40, "Down"},
    {41, "Select"},
    {42, "Print"},
    {43, "Execute"},
    {44, "PrintScreen"},
    {45, "Insert"},
    {46, "Delete"},
    {47, "Help"},
    {91, "LWin"},
    {92, "RWin"},
    {93, "Menu"},
    {95, "Sleep"},
    {106, "Num*"},
    {107, "Num+"},
    {108, "NumSep"},
    {109, "Num-"},
    {110, "Num."},
    {111, "Num/"},
    {144, "NumLock"},
    {145, "ScrollLock"},
    {160, "LShift"},
    {161, "RShift"},
    {162, "LCtrl"},
    {163, "RCtrl"},
    {164, "LAlt"},
    {165, "RAlt"},
    {166, "BrowserBack"},
    {167, "BrowserForward"},
    {168, "BrowserRefresh"},
    {169, "BrowserStop"},
    {170, "BrowserSearch"},
    {171, "BrowserFavorites"},
    {172, "BrowserHome"},
    {173, "Mute"},
    {174, "VolumeDown"},
    {175, "VolumeUp"},
    {176, "MediaNext"},
    {177, "MediaPrev"},
    {178, "MediaStop"},
    {179, "MediaPlay"},
    {180, "LaunchMail"},
    {181, "MediaSelect"},
    {182, "App1"},
    {183, "App2"},
    {186, ";"},
    {187, "="},
    {188, ","},
    {189, "-"},
    {190, "."},
    {191, "/"},
    {192, "`"},
    {219, "["},
    {220, "\\"},
    {221, "]"},
    {222, "'"},
    {223, "OEM8"},
    {226, "OEM102"},
    {260, "WheelUp"},
    {261, "WheelDown"},
};

constexpr std::string_view kDigitsAndLetters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

constexpr std::array<std::string_view, 24> kFunctionKeys = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                                            "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                                            "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

constexpr std::array<std::string_view, 10> kNumpadDigits = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                                            "Num5", "Num6", "Num7", "Num8", "Num9"};

// The name of every code up to the wheel's, "" for a code without one.
constexpr std::array<std::string_view, kCodeCount> kByCode = [] {
  std::array<std::string_view, kCodeCount> t{};
  // Digit and letter keys have the character's own ASCII value as their code: 'A' + 2 is 67, and
  // position 12 of the string is "C".
  for (uint32_t i = 0; i < 10; ++i) t['0' + i] = kDigitsAndLetters.substr(i, 1);
  for (uint32_t i = 0; i < 26; ++i) t['A' + i] = kDigitsAndLetters.substr(10 + i, 1);
  // The numeric pad digits take 96 to 105 and F1 to F24 take 112 to 135.
  for (uint32_t i = 0; i < kNumpadDigits.size(); ++i) t[96 + i] = kNumpadDigits[i];
  for (uint32_t i = 0; i < kFunctionKeys.size(); ++i) t[112 + i] = kFunctionKeys[i];
  // Written last, so an entry here would replace a run's name for the same code. A code of
  // kCodeCount or more stops the build, because an out-of-bounds write is not allowed in a
  // constant expression.
  for (const Named& n : kNamed) t[n.code] = n.name;
  return t;
}();

}  // namespace

std::string_view Lookup(uint32_t code) {
  // The size test has to come first, as it keeps the index in range for codes of 262 and up. A gap
  // inside the array, such as 7, holds an empty view.
  if (code >= kByCode.size() || kByCode[code].empty()) return kUnknown;
  return kByCode[code];
}

std::string ToString(uint32_t code) {
  const std::string_view name = Lookup(code);
  // Code 7 gives "Key(7)", so two unnamed codes can still be told apart.
  if (name == kUnknown) return "Key(" + std::to_string(code) + ")";
  return std::string(name);
}

std::vector<Row> Table() {
  std::vector<Row> rows;
  for (uint32_t code = 0; code < kByCode.size(); ++code) {
    if (kByCode[code].empty()) continue;
    // The scan table has its own length, so a code past its end gets 0 instead of being looked up.
    const uint16_t scan = code < platform::vk_scan::kVkToScan.size() ? platform::vk_scan::kVkToScan[code] : 0;
    rows.push_back(Row{code, kByCode[code], scan});
  }
  return rows;
}

}  // namespace KeyNames
