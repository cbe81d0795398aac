// The busy verdict of the real platform: asked inside the waits before each click, it must never
// read the processors' figures on the thread that asks.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// The sampler's thread, started by a thread pinned to one processor and raised (as the engine and
// the sender are), runs on the process's processors at the ordinary policy: it takes neither
// along. The first test here, so that it is what starts the sampler when run alone.
TEST(ProcessorsBusy, TheSamplerRunsAsAnOrdinaryThreadOnTheProcessesProcessors) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof process, &process), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &process)) ++first;
  std::thread asker([first] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    sched_setaffinity(0, sizeof one, &one);
    // Raised too where the process may raise its threads, as the timing threads are.
    sched_param raised{};
    raised.sched_priority = 1;
    sched_setscheduler(0, SCHED_FIFO, &raised);
    platform::ProcessorsBusy();
  });
  asker.join();
  pid_t sampler = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sampler == 0 && std::chrono::steady_clock::now() < give_up) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "tavrin:busy") sampler = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    if (sampler == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(sampler, 0) << "no sampler thread";
  // It names itself before it changes its policy and processors: give it a moment to finish.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  cpu_set_t set;
  do {
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(sampler, sizeof set, &set), 0);
    if (CPU_EQUAL(&set, &process)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < settled);
  EXPECT_TRUE(CPU_EQUAL(&set, &process));
  EXPECT_EQ(sched_getscheduler(sampler), SCHED_OTHER);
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
