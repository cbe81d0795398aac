/*
 * Finds the rate of the time-stamp counter and uses it for short waits. Calibrate tries the rate
 * the processor states, then the system's, then its own measurement, takes the first plausible one
 * and falls back on a default; SelectSource then makes it the active rate. PreciseWait gathers
 * those rates, the timer resolution and the processor load into one snapshot, PlanWait turns the
 * snapshot into a plan, and PreciseWait carries it out by sleeping, spinning or both. A plan's
 * ticks count in the counter that plan.tsc names, so the wait must read that same counter
 * throughout.
 */
#include "engine/tick_clock.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/pacing_plan.h"
#include "engine/perf_mode.h"
#include "platform/timing.h"

// Constant-initialised, so static initialisers in other files can already use it.
constinit TickClock g_tick_clock;

namespace {

// Products of a rate and a duration can pass 2^64.
__extension__ typedef unsigned __int128 Wide;

bool InRange(uint64_t rate) { return rate >= TickClock::kMinRate && rate <= TickClock::kMaxRate; }

// The vendor text lies in the registers in the order EBX, EDX, ECX. It has no terminator, and the
// view points into the caller's buffer, which must outlive it.
std::string_view Vendor(const platform::CpuidRegs& leaf0, char (&text)[12]) {
  std::memcpy(text, &leaf0.ebx, 4);
  std::memcpy(text + 4, &leaf0.edx, 4);
  std::memcpy(text + 8, &leaf0.ecx, 4);
  return {text, 12};
}

// The time-stamp counter's rate as the processor states it; 0 when it does not.
uint64_t CpuidRate(const CalibrationSource& src) {
  const platform::CpuidRegs leaf0 = src.cpuid(0);
  char text[12];
  const std::string_view vendor = Vendor(leaf0, text);
  const bool intel = vendor == "GenuineIntel";
  const bool amd = vendor == "AuthenticAMD";
  // Leaf 0 returns the highest basic leaf in eax; a leaf above it would not return its own data.
  if (intel && leaf0.eax >= 0x15) {
    const platform::CpuidRegs tsc = src.cpuid(0x15);
    if (tsc.eax != 0 && tsc.ebx != 0) {
      // Crystal rate times the ratio ebx/eax: 24,000,000 * 176 / 2 gives 2,112,000,000 Hz. The
      // cast keeps the product from wrapping at 32 bits.
      if (tsc.ecx != 0) return static_cast<uint64_t>(tsc.ecx) * tsc.ebx / tsc.eax;
      if (leaf0.eax > 0x15) {
        const uint32_t base_mhz = src.cpuid(0x16).eax & 0xFFFF;
        if (base_mhz != 0) return static_cast<uint64_t>(base_mhz) * 1'000'000;
      }
    }
  }
  // Extended leaves have a highest number of their own, which leaf 0 does not tell.
  const platform::CpuidRegs ext = src.cpuid(0x80000000);
  if (amd && ext.eax >= 0x80000016) {
    const uint32_t mhz = src.cpuid(0x80000016).eax & 0xFFFF;
    if (mhz != 0) return static_cast<uint64_t>(mhz) * 1'000'000;
  }
  return 0;
}

// The rate measured against the performance counter over five half-second rounds; 0 when no
// round gives a plausible rate.
uint64_t MeasuredRate(const CalibrationSource& src, int64_t qpc_hz) {
  // These readings are dropped; they only exercise the sleep and the counter before the timed
  // rounds.
  for (int i = 0; i < 2; ++i) {
    src.sleep_ms(50);
    src.read_tsc_serialised();
  }
  uint64_t sum = 0, counted = 0;
  for (int round = 0; round < 5; ++round) {
    const uint64_t t0 = src.read_tsc_serialised();
    const int64_t q0 = src.performance_counter();
    src.sleep_ms(500);
    const int64_t q1 = src.performance_counter();
    const uint64_t t1 = src.read_tsc_serialised();
    // A counter that did not advance would make the division below divide by zero.
    if (q1 == q0) continue;
    // With a 10 MHz performance counter, 1,500,000,000 ticks over 5,000,000 counts give
    // 3,000,000,000 Hz.
    const uint64_t rate = static_cast<uint64_t>(static_cast<Wide>(t1 - t0) * static_cast<uint64_t>(qpc_hz) /
                                                static_cast<uint64_t>(q1 - q0));
    if (InRange(rate)) {
      sum += rate;
      ++counted;
    }
  }
  return counted ? sum / counted : 0;
}

// The unsigned difference stays right when the counter wraps. More pauses mean fewer reads, but a
// later notice of the deadline.
void Spin(uint64_t (*read)(), uint64_t start, uint64_t ticks, int pauses) {
  for (;;) {
    if (read() - start >= ticks) return;
    for (int i = 0; i < pauses; ++i) platform::CpuPause();
  }
}

uint64_t ReadQpc() { return static_cast<uint64_t>(platform::PerformanceCounter()); }

}  // namespace

CalibrationSource PlatformCalibrationSource() {
  return {platform::Cpuid,   platform::ReadTscSerialised, platform::PerformanceCounter, platform::PerformanceFrequency,
          platform::SleepMs, platform::SystemTscRate};
}

void TickClock::Calibrate() { Calibrate(PlatformCalibrationSource()); }

// The defaults go in first, so a source that yields nothing plausible still leaves usable rates.
void TickClock::Calibrate(const CalibrationSource& src) {
  use_tsc = true;
  qpc_hz = kDefaultQpcHz;
  active_hz = kDefaultTscHz;
  tsc_hz = kDefaultTscHz;
  if (const int64_t f = src.performance_frequency(); f >= 1) qpc_hz = f;
  const auto system_rate = [&src]() -> uint64_t {
    const int64_t rate = src.system_tsc_rate ? src.system_tsc_rate() : 0;
    return rate > 0 ? static_cast<uint64_t>(rate) : 0;
  };
  if (const uint64_t rate = CpuidRate(src); InRange(rate)) {
    tsc_hz = static_cast<int64_t>(rate);
  } else if (const uint64_t known = system_rate(); InRange(known)) {
    // The system has measured the counter already, or can in a few milliseconds: the half-second
    // rounds below would hold the program's start for 2.6 s to learn the same.
    tsc_hz = static_cast<int64_t>(known);
  } else {
    if (const int64_t f = src.performance_frequency(); f >= 1) qpc_hz = f;
    if (const uint64_t measured = MeasuredRate(src, qpc_hz)) tsc_hz = static_cast<int64_t>(measured);
  }
  SelectSource(true);
}

void TickClock::SelectSource(bool tsc) {
  use_tsc = tsc;
  const int64_t rate = tsc ? tsc_hz.load() : qpc_hz.load();
  if (rate != 0) active_hz = rate;
}

void TickClock::Reset() {
  tsc_hz = kDefaultTscHz;
  qpc_hz = kDefaultQpcHz;
  active_hz = kDefaultTscHz;
  use_tsc = true;
}

// The margin in microseconds is 1.8 times the resolution, held between 400 and 2500. A resolution
// of 5000 (500 us) gives 900, and 156250 would give 28125 and is cut to 2500.
uint64_t TickClock::WaitMargin(bool resolution_set, uint32_t resolution_100ns) {
  if (!resolution_set) return 2500;
  const uint64_t r = resolution_100ns / 10;
  if (r * 18 <= 3999) return 400;
  return std::min<uint64_t>(r * 18 / 10, 2500);
}

uint64_t TickClock::WaitMargin(const WaitInputs& in) {
  // A measured wake-up lateness is a truer margin than a multiple of the resolution; it only ever
  // shortens the spin.
  const uint64_t margin = WaitMargin(in.resolution_set, in.resolution_100ns);
  if (in.resolution_set && in.wake_margin_us != 0) return std::min(in.wake_margin_us, margin);
  return margin;
}

WaitPlan TickClock::PlanWait(uint64_t us, const WaitInputs& in) {
  WaitPlan plan;
  plan.tsc = in.use_tsc;
  if (us == 0) return plan;
  if (!Pacing::MaySpin(in.processors_busy, false)) {
    // A wait that may not spin sleeps to its deadline (Pacing::PlanWait), however short: the
    // deadline is the start plus the wait, and the spin after the sleep finds it passed.
    plan.kind = WaitPlan::kSleepThenSpin;
    plan.ticks = static_cast<uint64_t>(static_cast<Wide>(us) *
                                       static_cast<uint64_t>(in.use_tsc ? in.active_hz : in.qpc_hz) / 1'000'000);
    plan.pauses = 4;
    plan.sleep_us = us;
    plan.delay_execution = in.has_delay_execution;
    return plan;
  }
  if (in.use_tsc) {
    const Wide scaled = static_cast<Wide>(us) * static_cast<uint64_t>(in.active_hz);
    // scaled is ticks times 1,000,000, compared before the division. At 100 MHz, 3 us is 300 ticks
    // and stops here, while 4 us is 400 and goes on.
    if (scaled <= 399'999'999) return plan;  // shorter than 400 ticks
    plan.ticks = static_cast<uint64_t>(scaled / 1'000'000);
    plan.kind = WaitPlan::kSpin;
    if (us <= 50) {
      plan.pauses = 1;
      return plan;
    }
    plan.pauses = 4;
    if (us <= 500) return plan;
    plan.kind = WaitPlan::kSleepThenSpin;
    plan.margin_us = WaitMargin(in);
    // A 2000 us wait with a margin of 900 sleeps 1100. The ticks still cover the whole wait, so a
    // margin as long as the wait means spinning throughout.
    plan.sleep_us = plan.margin_us >= us ? 0 : us - plan.margin_us;
    plan.delay_execution = plan.sleep_us != 0 && in.has_delay_execution;
    return plan;
  }
  plan.ticks = static_cast<uint64_t>(static_cast<Wide>(us) * static_cast<uint64_t>(in.qpc_hz) / 1'000'000);
  if (us >= 1000) {
    plan.kind = WaitPlan::kSleepMs;
    // The limit keeps a huge wait from wrapping to a short one in 32 bits.
    plan.sleep_ms = static_cast<uint32_t>(std::min<uint64_t>(us / 1000, UINT32_MAX));
    return plan;
  }
  plan.kind = WaitPlan::kSpin;
  plan.pauses = us <= 99 ? 1 : 4;
  return plan;
}

void TickClock::PreciseWait(uint64_t us) {
  // Loaded once, so the null check that feeds the plan and the later call see the same pointer.
  const platform::FineSleepFn delay = TimerRes::nt_delay_execution.load(std::memory_order_relaxed);
  WaitInputs in;
  in.use_tsc = g_tick_clock.use_tsc.load(std::memory_order_relaxed);
  in.active_hz = g_tick_clock.active_hz.load(std::memory_order_relaxed);
  in.qpc_hz = g_tick_clock.qpc_hz.load(std::memory_order_relaxed);
  in.resolution_set = g_timer_res.resolution_set.load(std::memory_order_relaxed);
  in.resolution_100ns = g_timer_res.resolution_100ns.load(std::memory_order_relaxed);
  in.has_delay_execution = delay != nullptr;
  in.processors_busy = platform::ProcessorsBusy();
  if (in.resolution_set) {
    in.wake_margin_us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(platform::FineWakeLateness()).count());
  }
  const WaitPlan plan = PlanWait(us, in);
  uint64_t (*read)() = plan.tsc ? platform::ReadTsc : ReadQpc;
  // Read before any sleep, so time slept counts towards the ticks and a late wake-up ends the spin
  // at its first read.
  const uint64_t start = read();
  switch (plan.kind) {
    case WaitPlan::kReturn: return;
    case WaitPlan::kSleepMs: platform::SleepMs(plan.sleep_ms); return;
    case WaitPlan::kSleepThenSpin:
      if (plan.delay_execution) {
        delay(std::chrono::microseconds(plan.sleep_us));
      } else if (plan.sleep_us) {
        platform::SleepFor(std::chrono::microseconds(plan.sleep_us));
      }
      [[fallthrough]];
    case WaitPlan::kSpin: Spin(read, start, plan.ticks, plan.pauses); return;
  }
}
