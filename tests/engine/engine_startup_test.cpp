// The engine's start-up for the program's entry: the clock is calibrated on a thread of its own
// while the entry goes on.
#include "engine/engine_startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "engine/tick_clock.h"
#include "platform/fake/fake_platform.h"

namespace {

std::atomic<bool> s_calibrated{false};

TEST(EngineStartup, TheClockIsCalibratedWhenFinished) {
  platform::fake::Reset();
  g_tick_clock.Reset();
  // A processor that states its counter's rate: 24 MHz x 125 / 2 = 1.5 GHz.
  platform::CpuidRegs leaf0{0x15, 0, 0, 0};
  std::memcpy(&leaf0.ebx, "Genu", 4);
  std::memcpy(&leaf0.edx, "ineI", 4);
  std::memcpy(&leaf0.ecx, "ntel", 4);
  platform::fake::SetCpuid(0, leaf0);
  platform::fake::SetCpuid(0x15, {2, 125, 24'000'000, 0});

  s_calibrated = false;
  BeginEngineStartup([] { s_calibrated = true; });
  FinishEngineStartup();
  EXPECT_TRUE(s_calibrated);
  EXPECT_EQ(g_tick_clock.tsc_hz.load(), 1'500'000'000);

  // Finishing again, or without a beginning, returns at once.
  FinishEngineStartup();
  g_tick_clock.Reset();
}

}  // namespace
