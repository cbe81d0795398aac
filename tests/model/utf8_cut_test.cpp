/*
 * Cuts a UTF-8 string to a byte limit from the front and from the back, and checks that the result
 * is rounded down to whole characters. Bytes that form no characters are cut at the plain limit.
 */
#include "model/utf8_cut.h"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8Cut, PrefixEndsOnACharacterBoundary) {
  // "aé€😀": 1 + 2 + 3 + 4 bytes
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    size_t max;
    size_t expect;
  };
  constexpr Case kCases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3},   {5, 3},
                             {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {50, 10}};
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf8::Prefix(text, c.max), text.substr(0, c.expect)) << c.max;
  }
}

TEST(Utf8Cut, SuffixStartsOnACharacterBoundary) {
  const std::string text = "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9z";  // "😀€éz"
  struct Case {
    size_t max;
    size_t expect;
  };
  // A limit of 5 would keep two of the three bytes of "€", so only the 3 bytes of "éz" stay.
  constexpr Case kCases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {11, 10}};
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf8::Suffix(text, c.max), text.substr(text.size() - c.expect)) << c.max;
  }
}

TEST(Utf8Cut, BytesThatAreNotUtf8AreCutPlainly) {
  const std::string stray(10, '\x80');  // continuation bytes only
  EXPECT_EQ(Utf8::Prefix(stray, 4).size(), 4u);
  EXPECT_EQ(Utf8::Suffix(stray, 4).size(), 4u);
}
