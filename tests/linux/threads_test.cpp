// The scheduling of the program's threads on the real system: threads started by a raised thread
// begin ordinary, a thread that could not be raised to real time is not pinned, and threads the
// program did not raise or that left the processors it was started on are put back.
#include "platform/threads.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/processor_set.h"

namespace {

struct Scheduling {
  int policy = -1;  // without the reset-on-fork flag
  int nice = 0;
};

Scheduling Of(pid_t tid) {
  Scheduling s;
  s.policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
  errno = 0;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return s;
}

// How a thread started by the calling thread is scheduled when it begins.
Scheduling OfNewThread() {
  Scheduling s;
  std::thread([&] { s = Of(gettid()); }).join();
  return s;
}

// Runs `body` on a thread of its own, whose scheduling it may change freely.
void OnOwnThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(RaisedThreads, AThreadStartedByARealtimeThreadBeginsAtTheOrdinaryPolicy) {
  OnOwnThread([] {
    const platform::PriorityChange raised = platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
    if (raised.kind != platform::PriorityChange::Realtime) {
      GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    ASSERT_EQ(Of(gettid()).policy, SCHED_FIFO);
    const Scheduling child = OfNewThread();
    EXPECT_EQ(child.policy, SCHED_OTHER);
    EXPECT_EQ(child.nice, 0);
    platform::UndoThreadPriority(raised);
  });
}

// What an ordinary user has: no right to real-time scheduling. The right is a capability of each
// thread, so dropping it on one leaves the rest of the test process as it was.
bool DropTheRightToRaise() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_SYS_NICE);
  return syscall(SYS_capset, &header, data) == 0;
}

// The nice fallback shows only where the nice limit lets a thread without the right go below 0;
// the limit is raised for the test where its hard limit allows.
TEST(RaisedThreads, WithoutRealtimeTheThreadIsNotPinnedAndItsNiceValueIsNotPassedOn) {
  rlimit old_nice{};
  getrlimit(RLIMIT_NICE, &old_nice);
  const rlimit to_minus_ten{std::min<rlim_t>(30, old_nice.rlim_max), old_nice.rlim_max};
  setrlimit(RLIMIT_NICE, &to_minus_ten);
  OnOwnThread([] {
    if (getuid() == 0 && !DropTheRightToRaise()) GTEST_SKIP() << "the right to raise could not be dropped";
    const platform::PriorityChange raised = platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
    ASSERT_NE(raised.kind, platform::PriorityChange::Realtime) << "raised to real time without the right";
    platform::PinCurrentThreadToLastCpu(raised);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_TRUE(CPU_EQUAL(&mine, &platform::StartProcessors())) << "pinned to " << CPU_COUNT(&mine);

    if (raised.kind == platform::PriorityChange::Nice) {
      EXPECT_EQ(Of(gettid()).nice, -10);
      const Scheduling child = OfNewThread();
      EXPECT_EQ(child.policy, SCHED_OTHER);
      EXPECT_EQ(child.nice, 0);
    } else {
      std::printf("The nice fallback is not seen here: the nice limit lets no thread below 0.\n");
    }
    platform::UndoThreadPriority(raised);
  });
  setrlimit(RLIMIT_NICE, &old_nice);
}

// The kernel's sched_attr as of its first size (the C library here has no wrapper for it).
struct SchedAttr {
  uint32_t size = sizeof(SchedAttr);
  uint32_t policy = 0;
  uint64_t flags = 0;
  int32_t nice = 0;
  uint32_t priority = 0;
  uint64_t runtime = 0, deadline = 0, period = 0;
};

// The slice of a thread at the ordinary policy; 0 where the kernel does not say.
uint64_t SliceOf(pid_t tid) {
  SchedAttr attr;
  if (syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) != 0) return 0;
  return attr.runtime;
}

// Whether this kernel lets an ordinary thread choose its slice (it does since 6.12).
bool KernelTakesASlice() {
  bool takes = false;
  OnOwnThread([&] {
    SchedAttr attr;
    attr.runtime = 100'000;
    takes = syscall(SYS_sched_setattr, 0, &attr, 0) == 0 && SliceOf(gettid()) == 100'000;
  });
  return takes;
}

// An ordinary user with the nice limit at 0: a timing thread can be neither raised nor given a
// lower nice value, and asks for the shortest slice instead, which a thread it starts does not
// keep and which the undo gives back. A thread the program raises only a little (the UI thread)
// keeps the default slice: it does real work, and a short slice would cut it up.
TEST(RaisedThreads, ATimingThreadThatCannotBeRaisedAsksForAShortSlice) {
  if (!KernelTakesASlice()) GTEST_SKIP() << "this kernel takes no slice from an ordinary thread";
  rlimit old_nice{};
  getrlimit(RLIMIT_NICE, &old_nice);
  const rlimit to_zero{std::min<rlim_t>(20, old_nice.rlim_max), old_nice.rlim_max};
  setrlimit(RLIMIT_NICE, &to_zero);
  for (const platform::ThreadPriority priority :
       {platform::ThreadPriority::Highest, platform::ThreadPriority::TimeCritical,
        platform::ThreadPriority::AboveNormal}) {
    OnOwnThread([priority] {
      if (getuid() == 0 && !DropTheRightToRaise()) GTEST_SKIP() << "the right to raise could not be dropped";
      const uint64_t before = SliceOf(gettid());
      ASSERT_GT(before, 100'000u);
      const platform::PriorityChange raised = platform::SetCurrentThreadPriority(priority);
      ASSERT_NE(raised.kind, platform::PriorityChange::Realtime) << "raised to real time without the right";
      if (raised.kind == platform::PriorityChange::Nice) GTEST_SKIP() << "the nice limit let the thread below 0";
      EXPECT_EQ(Of(gettid()).policy, SCHED_OTHER);
      if (priority == platform::ThreadPriority::AboveNormal) {
        EXPECT_EQ(SliceOf(gettid()), before);
        return;
      }
      EXPECT_EQ(SliceOf(gettid()), 100'000u);
      uint64_t child = 0;
      std::thread([&] { child = SliceOf(gettid()); }).join();
      EXPECT_EQ(child, before);
      platform::UndoThreadPriority(raised);
      EXPECT_EQ(SliceOf(gettid()), before);
    });
  }
  setrlimit(RLIMIT_NICE, &old_nice);
}

bool Within(const cpu_set_t& set, const cpu_set_t& start) {
  cpu_set_t both;
  CPU_AND(&both, &set, &start);
  return CPU_EQUAL(&both, &set);
}

// Runs this test again in a process started on two processors only, where the machine has more
// and this one was started on all of them: only then can a thread widen its set.
bool RerunOnTwoProcessors(int* status) {
  const cpu_set_t& start = platform::StartProcessors();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (std::getenv("TAVRIN_TEST_NARROWED") || online < 3 || CPU_COUNT(&start) < online) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &start)) continue;
    CPU_SET(cpu, &two);
    ++chosen;
  }
  const std::string filter = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const pid_t child = fork();
  if (child == 0) {
    sched_setaffinity(0, sizeof two, &two);
    setenv("TAVRIN_TEST_NARROWED", "1", 1);
    execl("/proc/self/exe", "threads_test", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(child, status, 0);
  return true;
}

TEST(KeptThreads, ThreadsTheProgramDidNotRaiseOrThatWidenedTheirSetArePutBack) {
  int status = 0;
  if (RerunOnTwoProcessors(&status)) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run on two processors failed";
    return;
  }
  const cpu_set_t start = platform::StartProcessors();
  std::atomic<int> ready{0};
  std::atomic<bool> done{false};
  std::atomic<pid_t> purposeful{0}, foreign{0}, widened{0};
  platform::PriorityChange raised;
  bool foreign_raised = false;
  std::thread a([&] {
    raised = platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
    platform::PinCurrentThreadToLastCpu(raised);
    purposeful = gettid();
    ++ready;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::UndoThreadPriority(raised);
  });
  std::thread b([&] {
    // As the web engine raises threads of its own.
    sched_param param{};
    param.sched_priority = 5;
    foreign_raised = sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
    foreign = gettid();
    ++ready;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::thread c([&] {
    // As the graphics library's shader-cache thread asks for every processor.
    cpu_set_t every;
    CPU_ZERO(&every);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
    sched_setaffinity(0, sizeof every, &every);
    widened = gettid();
    ++ready;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (ready < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  platform::KeepThreadsAsStarted();

  for (const pid_t tid : {purposeful.load(), foreign.load(), widened.load(), gettid()}) {
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(tid, sizeof set, &set), 0);
    EXPECT_TRUE(Within(set, start)) << "thread " << tid << " may run on " << CPU_COUNT(&set) << " processors";
  }
  if (foreign_raised) {
    EXPECT_EQ(Of(foreign).policy, SCHED_OTHER);
  }
  if (raised.kind == platform::PriorityChange::Realtime) {
    EXPECT_EQ(Of(purposeful).policy, SCHED_FIFO) << "a thread raised on purpose was put back";
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(purposeful, sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
  }
  done = true;
  a.join();
  b.join();
  c.join();
}

}  // namespace
