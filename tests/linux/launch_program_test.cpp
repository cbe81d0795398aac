// Starting programs: argument splitting without a shell, waiting, and reaping every child.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "platform/linux/child_environment.h"
#include "platform/system_actions.h"
#include "temp_dir.h"

namespace {

bool NoChildLeft() {
  for (int i = 0; i < 200; ++i) {
    errno = 0;
    if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LinuxLaunchProgram, StartsWithSplitArgumentsAndNoShell) {
  testing_support::TempDir dir;
  const std::string out = dir / "out";
  // The script sees its arguments as split; $HOME and the quotes reach it unexpanded.
  const std::string args = "-c 'printf \"%s|\" \"$@\" > \"$0\"' '" + out + "' 'a b' \\$HOME \"c'd\"";
  ASSERT_TRUE(platform::LaunchProgram("/bin/sh", args, true, [] { return true; }));
  EXPECT_EQ(testing_support::ReadFile(out), "a b|$HOME|c'd|");
  EXPECT_TRUE(NoChildLeft());

  // A bare name is found in PATH.
  ASSERT_TRUE(platform::LaunchProgram("sh", "-c 'echo found > \"$0\"' '" + out + "'", true, [] { return true; }));
  EXPECT_EQ(testing_support::ReadFile(out), "found\n");
}

TEST(LinuxLaunchProgram, UnparsableArgumentsStartNothing) {
  EXPECT_FALSE(platform::LaunchProgram("/bin/true", "'open", false, [] { return true; }));
  EXPECT_TRUE(NoChildLeft());
}

TEST(LinuxLaunchProgram, ChildrenAreReapedWaitedForOrNot) {
  ASSERT_TRUE(platform::LaunchProgram("/bin/sleep", "0.2", false, [] { return true; }));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::LaunchProgram("/bin/sleep", "5", true, [] { return false; }));  // stop at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(platform::LaunchProgram("/bin/sleep", "0.1", true, [] { return true; }));
  // The unwaited ones are reaped by their reaper threads once they end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int zombies = 0;
  errno = 0;
  while (waitpid(-1, nullptr, WNOHANG) > 0) ++zombies;
  EXPECT_EQ(zombies, 0);
}

// A variable the program sets for its own libraries stays out of what it starts; one the user set
// before it started reaches the program's children as it is.
TEST(LinuxLaunchProgram, ChildrenGetTheUsersEnvironmentNotOurOwnVariables) {
  constexpr const char* kName = "TAVRIN_TEST_OWN_VARIABLE";
  struct Case {
    const char* user_value;  // nullptr: the user did not set it
    const char* child_sees;
  };
  const Case kCases[] = {{nullptr, "unset"}, {"users", "users"}};
  testing_support::TempDir dir;
  const std::string out = dir / "out";
  for (const Case& c : kCases) {
    if (c.user_value) setenv(kName, c.user_value, 1);
    else unsetenv(kName);
    platform::SetOwnVariable(kName, "ours");
    EXPECT_STREQ(std::getenv(kName), c.user_value ? c.user_value : "ours");
    const std::string args = std::string("-c 'printf %s \"${") + kName + "-unset}\" > \"$0\"' '" + out + "'";
    ASSERT_TRUE(platform::LaunchProgram("/bin/sh", args, true, [] { return true; }));
    EXPECT_EQ(testing_support::ReadFile(out), c.child_sees) << (c.user_value ? c.user_value : "ours");
  }
  unsetenv(kName);
}

}  // namespace
