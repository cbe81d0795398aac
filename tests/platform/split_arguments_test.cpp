/*
 * Checks that SplitArguments divides a command line by the quoting rules of a POSIX shell but
 * expands nothing and treats operators such as ; and | as ordinary text, and that it reports an
 * open quote or a trailing backslash as failure.
 */
#include <gtest/gtest.h>

#include "platform/system_actions.h"

namespace {

TEST(SplitArgumentsTest, PosixShellQuoting) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> args;
  } cases[] = {
      {"", true, {}},
      {"  a  b\tc\n", true, {"a", "b", "c"}},
      {"'one two' \"three four\"", true, {"one two", "three four"}},
      {"a'b'\"c\"d", true, {"abcd"}},
      {"'' \"\"", true, {"", ""}},
      {R"(a\ b \'c)", true, {"a b", "'c"}},
      {R"("x\"y\\z\n")", true, {R"(x"y\z\n)"}},  // in double quotes \n stays as it is
      {R"('a\b')", true, {R"(a\b)"}},
      {"$HOME *.txt `ls` ~", true, {"$HOME", "*.txt", "`ls`", "~"}},  // no expansion
      {"a;b|c>d", true, {"a;b|c>d"}},
      {"'open", false, {}},
      {"\"open", false, {}},
      {"trailing\\", false, {}},
      {"line\\\ncontinued", true, {"linecontinued"}},
  };
  for (const Case& c : cases) {
    // The initial entry shows that a successful call replaces the list instead of adding to it,
    // even for empty text.
    std::vector<std::string> args{"untouched"};
    EXPECT_EQ(platform::SplitArguments(c.text, &args), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(args, c.args) << c.text;
    }
  }
}

}  // namespace
