/*
 * Checks the clock's choice of rate and its wait plans against scripted hardware, so the results
 * do not hang on the machine that runs the tests. The calibration tests fill a ScriptedCpu with
 * CPUID leaves, pass its Source() to Calibrate, then read the rates from the clock and the number
 * of sleeps from the script. Scripted time moves only inside sleep_ms, which advances both
 * counters together, so a measured rate comes out exact. The wait tests need no script: they give
 * plain inputs to WaitMargin and PlanWait and compare what comes back.
 */
#include "engine/tick_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

// A processor and counters that a test scripts: CPUID leaves, and a time-stamp counter that
// runs at a given rate during each sleep.
struct ScriptedCpu {
  std::map<uint32_t, platform::CpuidRegs> leaves;
  std::set<uint32_t> asked;
  std::vector<uint64_t> round_rates;  // TSC rate during each 500 ms round
  uint64_t tsc = 0;
  int64_t qpc = 0;
  // Serves twice: it picks the entry of round_rates for the next sleep, and it shows a test
  // whether Calibrate measured at all.
  int sleeps = 0;

  // The vendor text must hold at least 12 bytes. CPUID returns it in the order EBX, EDX, ECX, so
  // "GenuineIntel" is split into "Genu", "ineI" and "ntel".
  static platform::CpuidRegs VendorLeaf(uint32_t max_leaf, const char* vendor) {
    platform::CpuidRegs r;
    r.eax = max_leaf;
    std::memcpy(&r.ebx, vendor, 4);
    std::memcpy(&r.edx, vendor + 4, 4);
    std::memcpy(&r.ecx, vendor + 8, 4);
    return r;
  }

  // The callbacks hold a pointer to this object, so it must stay in place and outlive the source.
  // The source gets no system_tsc_rate here; a test that needs one sets it afterwards.
  CalibrationSource Source() {
    CalibrationSource s;
    s.cpuid = [this](uint32_t leaf) {
      asked.insert(leaf);
      auto it = leaves.find(leaf);
      // A leaf that was not scripted reads as all zeros, but it is still recorded in asked.
      return it == leaves.end() ? platform::CpuidRegs{} : it->second;
    };
    s.read_tsc_serialised = [this] { return tsc; };
    s.performance_counter = [this] { return qpc; };
    s.performance_frequency = [] { return int64_t{1'000'000'000}; };
    s.sleep_ms = [this](uint32_t ms) {
      // The first two sleeps give -2 and -1 and run at the fallback 3 GHz; the third gives 0 and
      // takes round_rates[0]. Sleeps past the end of the list fall back to 3 GHz too.
      const int round = sleeps++ - 2;  // two warm-up sleeps first
      const uint64_t rate =
          round >= 0 && round < static_cast<int>(round_rates.size()) ? round_rates[round] : 3'000'000'000;
      // Ticks per millisecond are whole, so a rate is cut to a multiple of 1000 Hz: 999'999'998
      // runs as 999'999'000.
      tsc += rate / 1000 * ms;
      // One millisecond is 1'000'000 counts, which must agree with the 1 GHz that
      // performance_frequency reports.
      qpc += static_cast<int64_t>(ms) * 1'000'000;
    };
    return s;
  }
};

platform::CpuidRegs Regs(uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0) { return {eax, ebx, ecx, 0}; }

TEST(TickClockCalibrate, RatesFromCpuidOrMeasurement) {
  struct Case {
    const char* name;
    std::map<uint32_t, platform::CpuidRegs> leaves;
    int64_t tsc_hz;
    bool measured;
  };
  const auto intel = [](uint32_t max) { return ScriptedCpu::VendorLeaf(max, "GenuineIntel"); };
  const auto amd = [](uint32_t max) { return ScriptedCpu::VendorLeaf(max, "AuthenticAMD"); };
  // Leaf 0x15 holds the ratio's denominator, its numerator and the crystal rate: 24 MHz * 200 / 2
  // = 2.4 GHz. Leaves 0x16 and 0x80000016 state MHz, so 3700 means 3.7 GHz. Some rows script a
  // leaf above the highest one the processor reports; its value must then be ignored.
  const std::vector<Case> cases = {
      {"crystal 24 MHz at 2:200", {{0, intel(0x15)}, {0x15, Regs(2, 200, 24'000'000)}}, 2'400'000'000, false},
      {"no crystal, base from leaf 0x16",
       {{0, intel(0x16)}, {0x15, Regs(2, 200, 0)}, {0x16, Regs(3000)}},
       3'000'000'000,
       false},
      {"no crystal and no leaf 0x16",
       {{0, intel(0x15)}, {0x15, Regs(2, 200, 0)}, {0x16, Regs(3000)}},
       3'000'000'000 /* measured */,
       true},
      {"ratio missing", {{0, intel(0x16)}, {0x15, Regs(0, 200, 24'000'000)}, {0x16, Regs(3000)}}, 3'000'000'000, true},
      {"AMD leaf 0x80000016",
       {{0, amd(0x10)}, {0x80000000, Regs(0x80000016)}, {0x80000016, Regs(3700)}},
       3'700'000'000,
       false},
      {"AMD too old", {{0, amd(0x10)}, {0x80000000, Regs(0x80000015)}, {0x80000016, Regs(3700)}}, 3'000'000'000, true},
      {"900 MHz is out of range",
       {{0, amd(0x10)}, {0x80000000, Regs(0x80000016)}, {0x80000016, Regs(900)}},
       3'000'000'000,
       true},
      {"unknown vendor",
       {{0, ScriptedCpu::VendorLeaf(0x20, "SomeOtherCPU")}, {0x15, Regs(2, 200, 24'000'000)}},
       3'000'000'000,
       true},
  };
  for (const Case& c : cases) {
    ScriptedCpu cpu;
    cpu.leaves = c.leaves;
    TickClock clock;
    clock.Calibrate(cpu.Source());
    EXPECT_EQ(clock.tsc_hz, c.tsc_hz) << c.name;
    EXPECT_EQ(clock.active_hz, c.tsc_hz) << c.name;
    EXPECT_TRUE(clock.use_tsc) << c.name;
    EXPECT_EQ(clock.qpc_hz, 1'000'000'000) << c.name;
    // Measuring takes 2 warm-up sleeps and 5 rounds. As the measured rate is 3 GHz, the same as
    // leaf 0x16 states, only this count tells the two ways apart.
    EXPECT_EQ(cpu.sleeps, c.measured ? 7 : 0) << c.name;
  }
}

TEST(TickClockCalibrate, SystemRateComesBeforeMeasuring) {
  struct Case {
    const char* name;
    bool amd_leaf;        // CPUID states 3.7 GHz
    int64_t system_rate;  // what the operating system says
    int64_t tsc_hz;
    bool measured;
  };
  // The order under test is CPUID, then the system's rate, then measuring. A rate of 0 or 900 MHz
  // from the system is passed over and the scripted 3 GHz is measured instead.
  const Case cases[] = {
      {"system rate taken", false, 2'096'000'000, 2'096'000'000, false},
      {"CPUID first", true, 2'096'000'000, 3'700'000'000, false},
      {"implausible system rate", false, 900'000'000, 3'000'000'000, true},
      {"system cannot say", false, 0, 3'000'000'000, true},
  };
  for (const Case& c : cases) {
    ScriptedCpu cpu;
    cpu.leaves[0] = ScriptedCpu::VendorLeaf(0x10, "AuthenticAMD");
    // Without these leaves 0x80000000 reads as zero, so no extended leaf is on offer and CPUID
    // yields no rate.
    if (c.amd_leaf) {
      cpu.leaves[0x80000000] = Regs(0x80000016);
      cpu.leaves[0x80000016] = Regs(3700);
    }
    CalibrationSource source = cpu.Source();
    source.system_tsc_rate = [&c] { return c.system_rate; };
    TickClock clock;
    clock.Calibrate(source);
    EXPECT_EQ(clock.tsc_hz, c.tsc_hz) << c.name;
    EXPECT_EQ(clock.active_hz, c.tsc_hz) << c.name;
    EXPECT_EQ(cpu.sleeps, c.measured ? 7 : 0) << c.name;
  }
}

TEST(TickClockCalibrate, ZeroRatioSkipsLeaf16) {
  ScriptedCpu cpu;
  // Leaf 0x16 is within the reported maximum and has a value, so only the zero ratio can keep it
  // from being asked. The rate would not show this, since measuring gives 3 GHz as well.
  cpu.leaves = {{0, ScriptedCpu::VendorLeaf(0x16, "GenuineIntel")}, {0x15, Regs(0, 200, 0)}, {0x16, Regs(3000)}};
  TickClock clock;
  clock.Calibrate(cpu.Source());
  EXPECT_FALSE(cpu.asked.count(0x16));
}

TEST(TickClockCalibrate, MeasurementAveragesOnlyPlausibleRounds) {
  ScriptedCpu cpu;
  // The rounds at 0.5 and 11 GHz are dropped, leaving (2 + 3 + 4) / 3 = 3 GHz. An average of all
  // five would be 4.1 GHz.
  cpu.round_rates = {2'000'000'000, 500'000'000, 3'000'000'000, 11'000'000'000, 4'000'000'000};
  TickClock clock;
  clock.Calibrate(cpu.Source());
  EXPECT_EQ(clock.tsc_hz, 3'000'000'000);

  ScriptedCpu none;
  // Every round lies outside 1 to 10 GHz, two of them only just, so there is nothing to average
  // and the default rate must stay.
  none.round_rates = {900'000'000, 500'000'000, 10'000'002'000, 11'000'000'000, 999'999'998};
  TickClock untouched;
  untouched.Calibrate(none.Source());
  EXPECT_EQ(untouched.tsc_hz, TickClock::kDefaultTscHz);
}

TEST(TickClockSelectSource, ZeroRateKeepsThePreviousRate) {
  TickClock clock;
  clock.tsc_hz = 2'000'000'000;
  clock.qpc_hz = 1'000'000'000;
  clock.SelectSource(false);
  EXPECT_EQ(clock.active_hz, 1'000'000'000);
  // The choice of source still changes with a zero rate, but active_hz keeps the 1 GHz set by the
  // call before, so it does not become zero.
  clock.tsc_hz = 0;
  clock.SelectSource(true);
  EXPECT_TRUE(clock.use_tsc);
  EXPECT_EQ(clock.active_hz, 1'000'000'000);
}

TEST(TickClockPreciseWait, MarginsFollowTheGrantedResolution) {
  struct Case {
    bool set;
    uint32_t res_100ns;
    uint64_t margin;
  };
  // The margins fit 1.8 times the resolution in microseconds, held between 400 and 2500. For
  // example 5000 units are 500 us and give 900, 2230 give 401, and 20000 would give 3600 but stop
  // at 2500. With set false the resolution is ignored and the margin is 2500.
  constexpr Case kCases[] = {{false, 0, 2500},  {true, 5000, 900},  {true, 10000, 1800}, {true, 1000, 400},
                             {true, 2000, 400}, {true, 2220, 400},  {true, 2230, 401},   {true, 20000, 2500},
                             {true, 0, 400},    {false, 1000, 2500}};
  for (const Case& c : kCases) {
    EXPECT_EQ(TickClock::WaitMargin(c.set, c.res_100ns), c.margin) << c.set << " " << c.res_100ns;
  }
}

TEST(TickClockPreciseWait, PlansByBranchAndThreshold) {
  struct Case {
    uint64_t us;
    WaitInputs in;
    WaitPlan::Kind kind;
    int pauses;
    uint64_t ticks, sleep_us;
    uint32_t sleep_ms;
    bool delay;
  };
  const WaitInputs tsc{true, 3'500'000'000, 1'000'000'000, false, 0, false};
  const WaitInputs slow_tsc{true, 100'000'000, 1'000'000'000, false, 0, false};
  // A resolution of 1000 units gives the smallest margin, 400 us, so a 10'000 us wait sleeps for
  // 9600.
  const WaitInputs fine{true, 3'500'000'000, 1'000'000'000, true, 1000, false};
  const WaitInputs fine_delay{true, 3'500'000'000, 1'000'000'000, true, 1000, true};
  const WaitInputs qpc{false, 1'000'000'000, 1'000'000'000, false, 0, false};
  // The system measured its sleeps waking within 60 us: only that is left to the spin, and only
  // while fine timers are in force.
  const WaitInputs fine_measured{true, 3'500'000'000, 1'000'000'000, true, 1000, false, 60};
  // The measured 60 us must have no effect here: the margin stays 2500 and 10'000 us sleeps for
  // 7500.
  const WaitInputs coarse_measured{true, 3'500'000'000, 1'000'000'000, false, 0, false, 60};
  // Every processor has work: whatever the margins, a wait sleeps all the way, however short.
  const WaitInputs busy{true, 3'500'000'000, 1'000'000'000, true, 1000, false, 60, true};
  const WaitInputs busy_qpc{false, 1'000'000'000, 1'000'000'000, false, 0, false, 0, true};
  // Ticks are the whole wait at the active rate, even when part of it is slept: 50 us * 3.5 GHz =
  // 175'000. Rows come in pairs around a limit, such as 50 and 51 us for TSC pauses or 99 and 100
  // us for the performance counter.
  const std::vector<Case> cases = {
      {0, tsc, WaitPlan::kReturn, 1, 0, 0, 0, false},
      {1, tsc, WaitPlan::kSpin, 1, 3500, 0, 0, false},
      {3, slow_tsc, WaitPlan::kReturn, 1, 0, 0, 0, false},  // 300 ticks: below 400
      {4, slow_tsc, WaitPlan::kSpin, 1, 400, 0, 0, false},
      {50, tsc, WaitPlan::kSpin, 1, 175'000, 0, 0, false},
      {51, tsc, WaitPlan::kSpin, 4, 178'500, 0, 0, false},
      {500, tsc, WaitPlan::kSpin, 4, 1'750'000, 0, 0, false},
      {2000, tsc, WaitPlan::kSleepThenSpin, 4, 7'000'000, 0, 0, false},  // margin covers it: spin only
      {10'000, tsc, WaitPlan::kSleepThenSpin, 4, 35'000'000, 7500, 0, false},
      {10'000, fine, WaitPlan::kSleepThenSpin, 4, 35'000'000, 9600, 0, false},
      {10'000, fine_delay, WaitPlan::kSleepThenSpin, 4, 35'000'000, 9600, 0, true},
      {10'000, fine_measured, WaitPlan::kSleepThenSpin, 4, 35'000'000, 9940, 0, false},
      {2000, fine_measured, WaitPlan::kSleepThenSpin, 4, 7'000'000, 1940, 0, false},
      {10'000, coarse_measured, WaitPlan::kSleepThenSpin, 4, 35'000'000, 7500, 0, false},
      {50, busy, WaitPlan::kSleepThenSpin, 4, 175'000, 50, 0, false},
      {51, busy, WaitPlan::kSleepThenSpin, 4, 178'500, 51, 0, false},
      {2000, busy, WaitPlan::kSleepThenSpin, 4, 7'000'000, 2000, 0, false},
      {10'000, busy, WaitPlan::kSleepThenSpin, 4, 35'000'000, 10'000, 0, false},
      {999, busy_qpc, WaitPlan::kSleepThenSpin, 4, 999'000, 999, 0, false},
      {99, qpc, WaitPlan::kSpin, 1, 99'000, 0, 0, false},
      {100, qpc, WaitPlan::kSpin, 4, 100'000, 0, 0, false},
      {999, qpc, WaitPlan::kSpin, 4, 999'000, 0, 0, false},
      {1500, qpc, WaitPlan::kSleepMs, 1, 1'500'000, 0, 1, false},
  };
  for (const Case& c : cases) {
    const WaitPlan p = TickClock::PlanWait(c.us, c.in);
    EXPECT_EQ(p.kind, c.kind) << c.us;
    // A plan to return at once has no further fields to compare, so the rest of such a row is
    // filler.
    if (p.kind == WaitPlan::kReturn) continue;
    EXPECT_EQ(p.tsc, c.in.use_tsc) << c.us;
    EXPECT_EQ(p.ticks, c.ticks) << c.us;
    EXPECT_EQ(p.sleep_us, c.sleep_us) << c.us;
    EXPECT_EQ(p.sleep_ms, c.sleep_ms) << c.us;
    EXPECT_EQ(p.delay_execution, c.delay) << c.us;
    // A wait by whole milliseconds is not checked for pauses; the 1 in its row is filler.
    if (p.kind != WaitPlan::kSleepMs) {
      EXPECT_EQ(p.pauses, c.pauses) << c.us;
    }
  }
}

TEST(TickClockPreciseWait, HugeWaitsDoNotOverflowTheDeadline) {
  const WaitInputs tsc{true, 3'500'000'000, 1'000'000'000, false, 0, false};
  const WaitPlan p = TickClock::PlanWait(10'000'000'000'000ull, tsc);  // 10^7 s: us times the rate passes 2^64
  // The result, 3.5 * 10^16, fits in 64 bits, but multiplying before dividing by 10^6 would pass
  // through 3.5 * 10^22, far above 2^64 (about 1.8 * 10^19).
  EXPECT_EQ(p.ticks, 35'000'000'000'000'000ull);
}

}  // namespace
