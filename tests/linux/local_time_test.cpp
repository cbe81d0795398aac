// The local calendar time against the C library's conversion of the same second, in zones whose
// offset is whole minutes and in one whose offset is not.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/timing.h"

namespace {

// The wall clock's second as Now() reads it. Not time(): that reads the kernel's coarse clock,
// which lags the precise one by up to a tick, so near a second's turn it can name the second
// before the one Now() saw on both sides of the call.
time_t WallSecond() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

// Now() as a caller sees it on the second and later calls of one thread, beside the C library's
// own conversion of the same wall-clock second; false when the second changed in between.
bool NowBesideLibrary(platform::LocalTime* ours, tm* library) {
  bool same_second = false;
  std::thread([&] {
    platform::Now();  // the first call of the thread converts
    const time_t before = WallSecond();
    *ours = platform::Now();
    const time_t after = WallSecond();
    localtime_r(&before, library);
    same_second = before == after;
  }).join();
  return same_second;
}

TEST(LocalTime, FollowsTheZoneWithinAMinute) {
  const char* const zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30", "<+001530>-0:15:30"};
  std::string old_zone;
  const char* had = getenv("TZ");
  if (had) old_zone = had;
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    tzset();
    platform::LocalTime ours;
    tm library{};
    bool compared = false;
    for (int attempt = 0; attempt < 5 && !compared; ++attempt) compared = NowBesideLibrary(&ours, &library);
    ASSERT_TRUE(compared) << zone;
    EXPECT_EQ(ours.year, library.tm_year + 1900) << zone;
    EXPECT_EQ(ours.month, library.tm_mon + 1) << zone;
    EXPECT_EQ(ours.day, library.tm_mday) << zone;
    EXPECT_EQ(ours.hour, library.tm_hour) << zone;
    EXPECT_EQ(ours.minute, library.tm_min) << zone;
    EXPECT_EQ(ours.second, library.tm_sec) << zone;
    EXPECT_EQ(ours.weekday, library.tm_wday) << zone;
  }
  if (had) setenv("TZ", old_zone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
