#include "engine/sys_sampler.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/fake/fake_platform.h"
#include "platform/proc_figures.h"
#include "platform/sensors.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::PutFile;
using testing_support::TempDir;

namespace {

void Stat(const TempDir& proc, uint32_t pid, uint32_t parent, uint64_t ticks) {
  PutFile(proc / (std::to_string(pid) + "/stat"), std::to_string(pid) + " (p) S " + std::to_string(parent) +
                                                      " 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) +
                                                      " 0 0 0 20 0 1 0 1 1 1\n");
}

uint64_t Ticks100ns(uint64_t ticks) { return ticks * 10'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)); }

class SysSamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    SysSampler::Reset();
  }
  void TearDown() override { SysSampler::Reset(); }
};

}  // namespace

TEST_F(SysSamplerTest, TreeTimeCountsEveryDescendantOnce) {
  // With the threads' child lists the tree is read from them; without, from every process's parent.
  for (const bool child_lists : {false, true}) {
    TempDir proc;
    Stat(proc, 1000, 1, 500);    // the process itself: not counted
    Stat(proc, 1100, 1000, 10);  // child
    Stat(proc, 1110, 1100, 20);  // grandchild
    Stat(proc, 1300, 1110, 5);   // great-grandchild
    Stat(proc, 1200, 1, 40);     // unrelated
    Stat(proc, 1400, 1400, 80);  // its own parent
    if (child_lists) {
      PutFile(proc / "1000/task/1000/children", "");
      PutFile(proc / "1000/task/1001/children", "1100 1500 ");  // 1500 ended meanwhile
      PutFile(proc / "1100/task/1100/children", "1110 ");
      PutFile(proc / "1110/task/1110/children", "1300 ");
      PutFile(proc / "1300/task/1300/children", "");
      PutFile(proc / "1400/task/1400/children", "1400 ");
    }
    EXPECT_EQ(SysSampler::ProcessTreeCpuTime(proc.path(), 1000), Ticks100ns(35)) << child_lists;
    EXPECT_EQ(SysSampler::ProcessTreeCpuTime(proc.path(), 1300), 0u) << child_lists;
    EXPECT_EQ(SysSampler::ProcessTreeCpuTime(proc.path(), 1400), 0u) << child_lists;
  }
  TempDir empty;
  EXPECT_EQ(SysSampler::ProcessTreeCpuTime(empty / "missing", 1000), 0u);
  // This system's own lists name the children of a process that has some.
  const uint32_t self = static_cast<uint32_t>(getpid());
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  const auto listed = platform::ListChildren("/proc", self);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (listed) {
    EXPECT_NE(std::find(listed->begin(), listed->end(), static_cast<uint32_t>(child)), listed->end());
  }
}

TEST_F(SysSamplerTest, RoundFiguresFromProc) {
  TempDir proc;
  Stat(proc, 1000, 1, 150);
  Stat(proc, 1100, 1000, 40);
  PutFile(proc / "meminfo", "MemTotal:  8388608 kB\nMemAvailable:  2097152 kB\n");
  PutFile(proc / "1000/status", "VmRSS:\t 51200 kB\n");

  // One second ago the process had used 100 ticks and its child 20: 0.5 s + 0.2 s of 2 processors.
  SysSampler::CpuTimes previous{Ticks100ns(100), Ticks100ns(20), static_cast<uint64_t>(platform::SteadyNanos() / 100)};
  platform::fake::AdvanceNanos(1'000'000'000);
  ASSERT_TRUE(SysSampler::SampleFigures(proc.path(), 1000, 2, previous));
  EXPECT_NEAR(SysSampler::results.cpuPct.load(), 35.0f, 0.01f);
  EXPECT_FLOAT_EQ(SysSampler::results.ramTotalMB.load(), 8192.0f);
  EXPECT_FLOAT_EQ(SysSampler::results.ramUsedMB.load(), 6144.0f);
  EXPECT_FLOAT_EQ(SysSampler::results.procMemMB.load(), 50.0f);
  EXPECT_EQ(previous.own, Ticks100ns(150));
  EXPECT_EQ(previous.tree, Ticks100ns(40));

  // The child ended: its time drops out of the tree and only the process's own time counts.
  fs::remove_all(proc / "1100");
  Stat(proc, 1000, 1, 160);
  platform::fake::AdvanceNanos(1'000'000'000);
  ASSERT_TRUE(SysSampler::SampleFigures(proc.path(), 1000, 1, previous));
  EXPECT_NEAR(SysSampler::results.cpuPct.load(), 10.0f, 0.01f);

  // Descendants that used more than the machine in the interval still read 100.
  Stat(proc, 1100, 1000, 100000);
  platform::fake::AdvanceNanos(1'000'000'000);
  ASSERT_TRUE(SysSampler::SampleFigures(proc.path(), 1000, 1, previous));
  EXPECT_FLOAT_EQ(SysSampler::results.cpuPct.load(), 100.0f);

  // Without the process's own times nothing changes, the previous values included.
  const SysSampler::CpuTimes kept = previous;
  EXPECT_FALSE(SysSampler::SampleFigures(proc.path(), 4242, 1, previous));
  EXPECT_EQ(previous.now, kept.now);
  EXPECT_FLOAT_EQ(SysSampler::results.cpuPct.load(), 100.0f);
}

TEST_F(SysSamplerTest, TemperatureRoundsEveryFifthInFrontEveryFifteenthBehind) {
  int32_t round = 0;
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(SysSampler::TemperatureRoundDue(round, true)) << i;
  EXPECT_TRUE(SysSampler::TemperatureRoundDue(round, true));
  EXPECT_EQ(round, 0);
  // Losing the focus before the fifth round stretches the wait until the counter reaches 15.
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(SysSampler::TemperatureRoundDue(round, true)) << i;
  for (int i = 5; i <= 14; ++i) EXPECT_FALSE(SysSampler::TemperatureRoundDue(round, false)) << i;
  EXPECT_TRUE(SysSampler::TemperatureRoundDue(round, false));
  EXPECT_EQ(round, 0);

  TempDir sys;
  PutFile(sys / "class/thermal/thermal_zone0/temp", "47000\n");
  SysSampler::TemperatureRound(sys.path());
  EXPECT_FLOAT_EQ(SysSampler::results.cpuTempC.load(), 47.0f);
  EXPECT_FLOAT_EQ(SysSampler::results.gpuTempC.load(), static_cast<float>(platform::kNoTemperature));
  EXPECT_FALSE(SysSampler::busy.load());
}

// While the page is hidden the sampler takes no round, whatever its period, until the page is
// shown again or the sampler stops; a wait that nothing ends would freeze the figures for good.
TEST_F(SysSamplerTest, HiddenPageHoldsTheRoundsUntilShownOrStopped) {
  using namespace std::chrono_literals;
  EXPECT_TRUE(SysSampler::WaitForRound(1ms));

  struct Case {
    const char* what;
    void (*end)();
    bool round;
  };
  const Case kCases[] = {
      {"the page shown again", [] { SysSampler::SetPageHidden(false); }, true},
      {"the sampler stopped", [] { SysSampler::Stop(); }, false},
  };
  for (const Case& c : kCases) {
    SysSampler::Reset();
    SysSampler::SetPageHidden(true);
    std::atomic<bool> returned{false};
    auto waited = std::async(std::launch::async, [&] {
      const bool round = SysSampler::WaitForRound(1ms);
      returned = true;
      return round;
    });
    // Many periods pass; only a wait that wrongly ended on its own could have returned.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()) << c.what;
    c.end();
    EXPECT_EQ(waited.get(), c.round) << c.what;
  }
}
