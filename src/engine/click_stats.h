#pragma once
// Click counts and rates, and the timing errors of clicks. All time stamps are time-stamp
// counter readings, converted with g_tick_clock.tsc_hz.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// A click is recorded when its input reaches the system: by the engine thread when it sends
// directly, by the input sender thread for input it queued (InputSender::Click); the engine
// thread writes the latency samples and the trace entries of clicks it could not send. Other
// threads read without locks and may see a stamp while it is replaced. Counters are unsigned,
// so that an index taken modulo the ring size stays inside the ring when a counter wraps.
struct ClickStats {
  static constexpr uint32_t kRingStamps = 4096;
  static constexpr uint64_t kTrackedOutputs = 64;
  static constexpr uint32_t kTraceEntries = 512;
  // Every 64th click's stamp is also kept as a mark, 2048 of them: 131,072 clicks, more than five
  // seconds of an output at its fastest (an interval of 50 us), where the ring holds a fifth of a
  // second. The counts reach past the ring's oldest stamp by the marks.
  static constexpr uint32_t kMarkEvery = 64;
  static constexpr uint32_t kMarks = 2048;
  static_assert(kRingStamps % kMarkEvery == 0 && (uint64_t{1} << 32) % (uint64_t{kMarkEvery} * kMarks) == 0);

  struct Ring {
    std::array<std::atomic<uint64_t>, kRingStamps> stamps{};
    std::atomic<uint32_t> write_count{0};  // stamps ever written; the next slot is this modulo 4096
    std::atomic<uint64_t> clicks{0};
    // The stamp of click n (counted as write_count counts) for each n that is a multiple of
    // kMarkEvery, at slot n / kMarkEvery modulo kMarks.
    std::array<std::atomic<uint64_t>, kMarks> marks{};
  };

  std::atomic<float> peak_cps{0.0f};  // raised by compare-exchange: several threads ask
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> total_clicks{0};
  std::atomic<uint64_t> paused_ticks{0};
  std::atomic<int64_t> pause_start{0};
  std::atomic<uint64_t> session_start{0};
  std::atomic<uint64_t> output_count{0};  // at most 64
  std::array<Ring, kTrackedOutputs> rings{};
  std::atomic<uint32_t> trace_index{0};
  std::array<std::atomic<uint64_t>, kTraceEntries> trace{};  // lowest bit: the click was on time

  // Records one click of output j and returns the time stamp it used.
  uint64_t RecordClick(uint64_t j);
  void Trace(bool on_time);
  // Clicks of the tracked outputs within the last second, each output counted as CountSteady
  // counts it; raises peak_cps. The figure the user sees.
  float CurrentCps();
  // Clicks of the tracked outputs within the second up to `now`, exactly: what a limit on the
  // rate holds the clicks to. Raises nothing.
  uint64_t CountLastSecond(uint64_t now) const;
  // Clicks of one ring within `window` ticks before `now`, at most write_count: those of the ring's
  // stamps, newest first, and past the oldest of them those of the marks, where the window's far
  // edge falls between two marks reckoned as if the clicks between them were evenly spaced.
  uint32_t CountRecent(uint64_t j, uint64_t now, uint64_t window) const;
  // Clicks of one ring within `window` ticks, read so that a steady rate reads the same between
  // two clicks: while the output clicks on, the window ends at its latest click and its far edge
  // lies half an interval inside, between two clicks rather than on one; once the next click is a
  // whole interval overdue, the window ends at `now`, so the count falls to 0 within `window`.
  uint32_t CountSteady(uint64_t j, uint64_t now, uint64_t window) const;
  void Reset();
  // The session clock starts now.
  void StartSession();
  // The session clock stops while the clicker is off: Pause marks the time-stamp counter,
  // Resume adds the ticks since the mark to paused_ticks. Each does nothing when already so.
  void Pause();
  void Resume();
};

struct LatencyResult {
  int64_t mean = 0, stddev = 0, p95 = 0, p99 = 0, min = 0, max = 0;
  uint64_t samples = 0;
  int32_t jitter_score = 100;
  std::array<int32_t, 32> buckets{};
};

struct LatencyStats {
  static constexpr uint32_t kSamples = 4096;
  static constexpr int64_t kLimitUs = 100'000;

  std::array<std::atomic<int64_t>, kSamples> samples{};  // microseconds, click time minus due time
  std::atomic<uint32_t> write_count{0};
  std::atomic<uint64_t> total{0};

  void Add(int64_t value_us);
  LatencyResult Compute() const;
  // The "latencyStats" message.
  std::string ToJson() const;
  void Clear();  // tests only: the program never clears the samples
};

extern ClickStats g_click_stats;
extern LatencyStats g_latency_stats;
