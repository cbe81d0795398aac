// The busy verdict of the real platform: asked inside the waits before each click, it must never
// read the processors' figures on the thread that asks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/timing.h"

namespace {

// The read calls the calling thread has made so far (the kernel's per-thread count).
long ThreadReadCalls() {
  FILE* f = std::fopen("/proc/thread-self/io", "re");
  if (!f) return -1;
  char line[128];
  long calls = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "syscr:", 6) == 0) calls = std::atol(line + 6);
  }
  std::fclose(f);
  return calls;
}

TEST(ProcessorsBusy, TheAskingThreadReadsNothing) {
  const long before_idle = ThreadReadCalls();
  const long after_idle = ThreadReadCalls();
  if (before_idle < 0) GTEST_SKIP() << "the kernel keeps no per-thread input figures";
  // Two looks in a row with nothing between: what the looks themselves cost.
  const long own = after_idle - before_idle;
  const long before = ThreadReadCalls();
  for (int i = 0; i < 50; ++i) platform::ProcessorsBusy();
  const long after = ThreadReadCalls();
  EXPECT_EQ(after - before, own);
}

}  // namespace
