/*
 * Checks the crash log line and the single instance lock. The line formatter is called directly on
 * a buffer, while the crash handler and the lock need a second process: the test forks, the child
 * acts, and the parent judges the outcome through waitpid and, for the crash, the log file.
 */
#include "platform/instance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/fake/fake_platform.h"
#include "temp_dir.h"

TEST(CrashLog, LineFormat) {
  char buf[128];
  struct Case {
    unsigned long code;
    const void* address;
    const char* line;
  };
  // The code is padded to eight hex digits and the address to sixteen, so 11 becomes 0x0000000B.
  const Case kCases[] = {
      {11, reinterpret_cast<const void*>(0x1234),
       "Crash! Exception code: 0x0000000B at address 0x0000000000001234\r\n"},
      {6, nullptr, "Crash! Exception code: 0x00000006 at address 0x0000000000000000\r\n"},
      {0xC0000005ul, reinterpret_cast<const void*>(0x7FFDDEADBEEFull),
       "Crash! Exception code: 0xC0000005 at address 0x00007FFDDEADBEEF\r\n"},
  };
  for (const Case& c : kCases) {
    const size_t n = platform::FormatCrashLine(buf, sizeof buf, c.code, c.address);
    EXPECT_STREQ(buf, c.line);
    EXPECT_EQ(n, std::strlen(c.line));
  }
}

TEST(CrashLog, AFatalSignalAppendsOneLineAndEndsTheProcessAsBefore) {
  testing_support::TempDir dir;
  const std::string log = dir / "crash.log";
  testing_support::WriteFile(log, "earlier line\r\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::InstallCrashHandler(log);
    raise(SIGSEGV);
    // Reached only if raise returns; the parent then sees a normal exit and WIFSIGNALED fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string text = testing_support::ReadFile(log);
  // rfind from position 0 can match only at the start, so the earlier line must have survived.
  EXPECT_EQ(text.rfind("earlier line\r\nCrash! Exception code: 0x0000000B at address 0x", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(SingleInstance, ASecondHolderIsTurnedAway) {
  platform::fake::Reset();
  testing_support::TempDir runtime;
  platform::fake::FolderPaths().runtime = runtime.path();
  EXPECT_EQ(platform::AcquireInstanceLock("tavrin-test"), platform::InstanceLock::Acquired);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A separate process, as a second start of the program would be.
    _exit(platform::AcquireInstanceLock("tavrin-test") == platform::InstanceLock::AlreadyRunning ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child's exit code carries its verdict: 0 for AlreadyRunning, 1 for another result.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
