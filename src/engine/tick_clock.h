#pragma once
// The counter that click timing runs on, and the precise wait.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/cpu.h"

// Where calibration asks: the processor and the system's counters. Tests hand in their own.
struct CalibrationSource {
  std::function<platform::CpuidRegs(uint32_t leaf)> cpuid;
  std::function<uint64_t()> read_tsc_serialised;
  std::function<int64_t()> performance_counter;
  std::function<int64_t()> performance_frequency;  // 0 or less: the system cannot say
  std::function<void(uint32_t ms)> sleep_ms;
  // The counter's rate as the operating system knows it (0: it cannot say); unset, not asked.
  std::function<int64_t()> system_tsc_rate;
};
CalibrationSource PlatformCalibrationSource();

// How PreciseWait spends a wait, decided from the wait and the clock's state alone.
struct WaitPlan {
  enum Kind {
    kReturn,         // nothing to wait for
    kSpin,           // spin on the counter until `ticks` have passed
    kSleepThenSpin,  // sleep `sleep_us` (0: skip the sleep), then spin to the deadline
    kSleepMs,        // sleep `sleep_ms` whole milliseconds and return
  };
  Kind kind = kReturn;
  bool tsc = true;         // which counter the spin reads
  int pauses = 1;          // pause instructions between reads
  uint64_t ticks = 0;      // the wait in ticks of that counter
  uint64_t margin_us = 0;  // what is left for the spin after a sleep
  uint64_t sleep_us = 0;
  bool delay_execution = false;  // sleep with the system's fine sleep (nt_delay_execution)
  uint32_t sleep_ms = 0;
};

struct WaitInputs {
  bool use_tsc = true;
  int64_t active_hz = 0;
  int64_t qpc_hz = 0;
  bool resolution_set = false;
  uint32_t resolution_100ns = 0;
  bool has_delay_execution = false;
  // How late the system wakes a sleeper with fine timers on, as it measured (0: it cannot say).
  // With fine timers in force, a long wait leaves only this to the spin.
  uint64_t wake_margin_us = 0;
  // Every processor has work: a spin would take one from another program and be preempted
  // anyway, so the wait sleeps all the way (Pacing::PlanWait), however short.
  bool processors_busy = false;
};

struct TickClock {
  static constexpr int64_t kDefaultTscHz = 3'500'000'000;
  static constexpr int64_t kDefaultQpcHz = 10'000'000;
  static constexpr uint64_t kMinRate = 1'000'000'000, kMaxRate = 10'000'000'000;

  // Read by the engine, the statistics and the state message without locks.
  std::atomic<int64_t> active_hz{kDefaultTscHz};
  std::atomic<int64_t> tsc_hz{kDefaultTscHz};
  std::atomic<int64_t> qpc_hz{kDefaultQpcHz};
  std::atomic<bool> use_tsc{true};

  // Finds the counters' rates. The program's start-up calls it first of all. Without CPUID's
  // help it takes the operating system's rate, and only when that is missing or implausible
  // measures for about 2.6 s.
  void Calibrate();
  void Calibrate(const CalibrationSource& source);

  // Sets use_tsc and active_hz from it, keeping the previous active_hz when the chosen rate is 0.
  void SelectSource(bool tsc);

  // Tests: the default rates, the time-stamp counter chosen.
  void Reset();

  // Waits about `us` microseconds on the calling thread, by the plan below.
  static void PreciseWait(uint64_t us);
  static WaitPlan PlanWait(uint64_t us, const WaitInputs& in);
  // The part of a long wait left to spinning, after the timer resolution in force.
  static uint64_t WaitMargin(bool resolution_set, uint32_t resolution_100ns);
  static uint64_t WaitMargin(const WaitInputs& in);
};

extern TickClock g_tick_clock;
