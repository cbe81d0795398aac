#include "platform/periodic_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits (real time, generously: the machine may be loaded) until `done` holds.
template <typename F>
bool Eventually(F done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Samples {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::atomic<bool> answer{false};
  std::atomic<bool> blocked{false};  // while set, a sample waits: a slow file read
  std::atomic<int> count{0};
  bool Take() {
    while (blocked.load()) std::this_thread::sleep_for(100us);
    {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    ++count;
    return answer.load();
  }
};

// A reader never takes a sample itself and never waits for one, however slow the sample is; the
// verdict it reads follows the samples.
TEST(PeriodicSampler, ReadersOnlyLoadTheLastVerdict) {
  Samples samples;
  samples.blocked = true;
  samples.answer = true;
  platform::PeriodicSampler sampler([&] { return samples.Take(); }, 1ms);
  // The first sample is stuck: the reader gets the starting verdict at once.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(sampler.Read());
  samples.blocked = false;
  EXPECT_TRUE(Eventually([&] { return sampler.Read(); }));
  samples.answer = false;
  EXPECT_TRUE(Eventually([&] { return !sampler.Read(); }));
  sampler.Stop();
  std::lock_guard lock(samples.mutex);
  ASSERT_FALSE(samples.threads.empty());
  for (const std::thread::id id : samples.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// Stop ends the thread at once, even mid-period, and nothing samples after it; a Read after Stop
// keeps the last verdict and starts nothing again.
TEST(PeriodicSampler, StopEndsTheThreadAndReadsKeepTheLastVerdict) {
  Samples samples;
  samples.answer = true;
  platform::PeriodicSampler sampler([&] { return samples.Take(); }, 1h);
  EXPECT_TRUE(Eventually([&] { return sampler.Read(); }));
  sampler.Stop();  // would wait out the hour if the period's wait did not end on the stop
  const int taken = samples.count.load();
  samples.answer = false;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sampler.Read());
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(samples.count.load(), taken);
}

// Never read, it starts no thread and takes no sample; destroying it is safe either way.
TEST(PeriodicSampler, StartsOnFirstRead) {
  Samples samples;
  {
    platform::PeriodicSampler sampler([&] { return samples.Take(); }, 1ms);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(samples.count.load(), 0);
}

}  // namespace
