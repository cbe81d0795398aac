/*
 * Checks the table that gives key codes their names. Lookup answers "Unknown" for a code without
 * an entry, while ToString builds a text from the number instead, so the two agree only for named
 * codes. One test samples known names, and the other walks the codes 0 to 300 and compares the
 * gaps.
 */
#include "model/key_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(KeyNames, NamedCodes) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  // Runs are sampled at both ends, such as 48 and 57 for the digits, so an entry missing in
  // between would shift a name and show. The wheel codes lie above 255: cut to a byte, 260 would
  // become 4 and read as Mouse3.
  constexpr Case kCases[] = {
      {1, "Mouse1"},       {2, "Mouse2"},      {3, "Break"},    {4, "Mouse3"},       {5, "Mouse4"},
      {6, "Mouse5"},       {8, "Backspace"},   {13, "Enter"},   {16, "Shift"},       {17, "Ctrl"},
      {18, "Alt"},         {20, "CapsLock"},   {21, "Kana"},    {26, "ImeOff"},      {27, "Esc"},
      {31, "ModeChange"},  {32, "Space"},      {40, "Down"},    {44, "PrintScreen"}, {47, "Help"},
      {48, "0"},           {57, "9"},          {65, "A"},       {90, "Z"},           {91, "LWin"},
      {93, "Menu"},        {95, "Sleep"},      {96, "Num0"},    {105, "Num9"},       {106, "Num*"},
      {108, "NumSep"},     {111, "Num/"},      {112, "F1"},     {135, "F24"},        {144, "NumLock"},
      {145, "ScrollLock"}, {160, "LShift"},    {161, "RShift"}, {165, "RAlt"},       {172, "BrowserHome"},
      {175, "VolumeUp"},   {179, "MediaPlay"}, {183, "App2"},   {186, ";"},          {192, "`"},
      {219, "["},          {220, "\\"},        {222, "'"},      {223, "OEM8"},       {226, "OEM102"},
      {260, "WheelUp"},    {261, "WheelDown"}};
  for (const Case& c : kCases) {
    EXPECT_EQ(KeyNames::Lookup(c.code), c.name) << c.code;
    EXPECT_EQ(KeyNames::ToString(c.code), c.name) << c.code;
  }
}

// Every code 0 to 261 and beyond has either its table name or "Key(<code>)"; the unnamed
// codes are exactly the gaps of the table.
TEST(KeyNames, EveryCodeHasANameOrKeyForm) {
  // Naming one of these codes in the table means removing it here as well.
  const std::set<uint32_t> unnamed = [] {
    std::set<uint32_t> s = {0, 7, 10, 11, 14, 15, 94, 184, 185, 224, 225};
    for (uint32_t c = 58; c <= 64; ++c) s.insert(c);
    for (uint32_t c = 136; c <= 143; ++c) s.insert(c);
    for (uint32_t c = 146; c <= 159; ++c) s.insert(c);
    for (uint32_t c = 193; c <= 218; ++c) s.insert(c);
    for (uint32_t c = 227; c <= 259; ++c) s.insert(c);
    for (uint32_t c = 262; c <= 300; ++c) s.insert(c);
    return s;
  }();
  for (uint32_t code = 0; code <= 300; ++code) {
    const std::string name = KeyNames::ToString(code);
    if (unnamed.count(code)) {
      EXPECT_EQ(KeyNames::Lookup(code), "Unknown") << code;
      EXPECT_EQ(name, "Key(" + std::to_string(code) + ")");
    } else {
      EXPECT_NE(KeyNames::Lookup(code), "Unknown") << code;
      EXPECT_FALSE(name.empty()) << code;
      EXPECT_EQ(name.find("Key("), std::string::npos) << code;
    }
  }
  // The largest code must stay unsigned when printed and must not index the table.
  EXPECT_EQ(KeyNames::ToString(4294967295u), "Key(4294967295)");
}
