#pragma once
// The engine thread's private state: its copies of the active profile's outputs, each output's
// settings precomputed in counter ticks, and the per-output state of the click rules.
#include <array>
#include <bitset>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/global_config.h"
#include "model/output.h"
#include "platform/user_input.h"

namespace ClickEngine {

// Bits of OutputRuntime::flags.
namespace Flag {
inline constexpr uint32_t enabled = 1u << 0;
inline constexpr uint32_t hold = 1u << 1;
inline constexpr uint32_t mouse = 1u << 2;
inline constexpr uint32_t wheel = 1u << 3;
inline constexpr uint32_t plain = 1u << 4;
inline constexpr uint32_t burst = 1u << 5;
inline constexpr uint32_t cps_sequence = 1u << 6;
inline constexpr uint32_t down_only = 1u << 7;
inline constexpr uint32_t drag = 1u << 8;
inline constexpr uint32_t butterfly = 1u << 9;
inline constexpr uint32_t auto_stop = 1u << 10;
inline constexpr uint32_t micro_drift = 1u << 11;
inline constexpr uint32_t variable_hold = 1u << 12;
inline constexpr uint32_t adaptive = 1u << 13;
inline constexpr uint32_t boost = 1u << 14;
inline constexpr uint32_t warmup = 1u << 15;
inline constexpr uint32_t rhythm = 1u << 16;
inline constexpr uint32_t extra_info = 1u << 17;
inline constexpr uint32_t timing_noise = 1u << 18;
inline constexpr uint32_t natural_hold = 1u << 19;
inline constexpr uint32_t steady_rate = 1u << 20;
}  // namespace Flag

// One output's settings for the engine; times are in ticks of the rate it was built for.
struct OutputRuntime {
  uint64_t interval = 0;
  uint64_t min_interval = 0;
  uint64_t burst_interval = 0;
  uint64_t drag_interval = 0;
  uint64_t warmup_ticks = 0;
  uint64_t stagger_ticks = 0;
  uint64_t rhythm_pause_ticks = 0;
  uint64_t auto_stop_count = 0;
  int32_t activation_key = 0;
  int32_t vk = 0;
  int32_t multi_click_gap_us = 0;
  int32_t drag_reinject_us = 0;
  int32_t stagger_delay_ms = 0;
  int32_t hold_min_us = 0, hold_max_us = 0;
  int32_t adaptive_min = 0, adaptive_max = 0;
  uint8_t click_mode = 0;
  int32_t burst_key = 0, boost_key = 0, lock_key = 0;
  int32_t boost_cps = 0;
  uint8_t chord_modifier = 0;
  uint8_t jitter_percent = 0;
  uint8_t jitter_amount = 0;
  uint8_t micro_drift_pixels = 0;
  uint8_t scroll_amount = 0;
  int32_t warmup_delay_ms = 0, rhythm_clicks = 0, rhythm_pause_ms = 0;
  int32_t timing_noise_range_us = 0, natural_hold_min_us = 0, natural_hold_max_us = 0;
  uint32_t flags = 0;

  bool Has(uint32_t flag) const { return (flags & flag) != 0; }
};

// R ticks per second: ticks of `us` microseconds.
inline uint64_t TicksOfMicros(uint64_t rate, uint64_t us) { return rate * us / 1'000'000; }
// A tick count in nanoseconds at `rate` ticks a second (0 when the rate is 0), without overflow
// for any rate a counter runs at.
inline int64_t NanosOfTicks(uint64_t rate, uint64_t ticks) {
  if (rate == 0) return 0;
  return static_cast<int64_t>(ticks / rate * 1'000'000'000 + ticks % rate * 1'000'000'000 / rate);
}

// The whole record of an output at rate R, and only its seven tick fields.
OutputRuntime BuildRuntime(const Output& o, uint64_t rate);
void DeriveTickFields(OutputRuntime& r, const Output& o, uint64_t rate);

struct BurstState {
  bool active = false;
  int32_t remaining = 0;
  uint64_t next = 0;
};

// Where one output's schedule and click rules stand. Times are tick counts.
struct OutputLive {
  uint64_t due = 0;  // the next click; 0: not scheduled
  // A click that went out most of an interval late pushes the next one to half a step after it;
  // pushed_due is that due time and schedule_due where the schedule had it (0: none). While due
  // still equals pushed_due, the click after it goes back to the schedule.
  uint64_t pushed_due = 0, schedule_due = 0;
  BurstState bursts;                                    // the running burst
  bool burst_key_down = false, boost_key_down = false;  // the key seen down at the previous look
  bool hold_active = false;                    // a hold-mode output was held (key and chord) at the previous look
  bool locked = false, lock_key_down = false;  // the lock latch and its key's previous state
  // The toggle-mode activation key seen down at the previous poll. Refresh keeps it like the
  // rest; the toggle poll clears it in every output whenever the output count has changed.
  bool toggle_key_down = false;
  int32_t sequence_pos = 0;  // position in the CPS sequence
  bool drag_held = false;    // the output holds its button down (drag mode)
  uint64_t auto_stop_clicks = 0;
  float adaptive_cps = 0.0f;  // the adaptive target rate
  float measured_cps = 0.0f;  // the output's clicks in the last second, as last measured
  bool stagger_done = false, warmup_done = false;
  uint64_t warmup_start = 0;
  int32_t rhythm_count = 0;  // clicks in the current rhythm group
  bool rhythm_pausing = false;
  uint64_t rhythm_pause_end = 0;
  uint64_t clipboard_pos = 0;  // ClipboardCycle::PasteNext's position
};

// One output as a pass sees it: its settings, its runtime record and its live state.
struct EngineOutput {
  size_t j;  // its index in the output list
  Output& out;
  const OutputRuntime& r;
  OutputLive& live;
};

struct EngineState {
  std::vector<Output> outputs;
  std::vector<OutputRuntime> runtime;
  uint64_t generation = 0;
  bool started = false;
  // One record per output, in output order; Refresh keeps the records of outputs that stay.
  std::vector<OutputLive> live;
  std::mt19937 rng;
  uint64_t xorshift = 1;
  // The output count for which the toggle poll last cleared every toggle_key_down.
  size_t toggle_key_count = 0;
  // KeyState::presses as the toggle poll last took them: a difference is a press it has not
  // acted on yet, however short.
  std::array<uint32_t, 256> presses_seen{};
  // The keys that switched an output at the toggle poll's last look. Presses of any other key
  // were never taps: a key that becomes a toggle key (an output switched from hold, given
  // another key, enabled) starts from its next press.
  std::bitset<256> toggle_keys;
  uint64_t measured_at = 0;  // when measured_cps was last measured
  bool capture_seen = false;
  uint64_t target_polled_at = 0;
  std::string target_filter;
  bool target_match = false;
  std::string foreground_process;
  std::string rule_process;
  int32_t rule_limit = 0;
  std::vector<WindowCpsRule> window_rules;
  bool idle_reached = false;
  bool cursor_clipped = false;
  platform::Point cursor_pos;
  uint64_t cursor_read_at = 0;
  bool cursor_needed = false;  // some output has a region guard
  uint64_t rate = 0;
  uint64_t refreshed_at = 0;
  uint64_t ticks_50ms = 0, ticks_2ms = 0, ticks_1ms = 0, ticks_200us = 0;
  uint64_t toggle_polled_at = 0;
  uint64_t cps_measured_at = 0;
  float cps_measured = 0.0f;
  int32_t key_pass = 1;
  std::array<int32_t, 256> key_stamp{};
  std::array<uint8_t, 256> key_value{};
  // By mouse button code 1 to 6: the tick count (ms) when the system last reported it down, or,
  // for a button the hook holds but the system never reported down, when that was first seen.
  std::array<uint64_t, 7> button_seen_at{};
  bool config_changed = false;
  bool use_tsc_seen = true;

  // Re-copies the outputs and the window rules when the configuration generation has moved.
  void Refresh();
  // Rebuilds one runtime record per output; rate 0 means TickClock::active_hz.
  void RebuildRuntime(uint64_t rate);
  // One live record per output: the records of outputs that stay keep their values; a new one
  // starts at zero but for its adaptive target (the middle of a valid adaptive range); every
  // sequence position starts again at its output's sequence_step.
  void ResizeLists(size_t count);
  // Output j with its runtime record; j must be below both the output and the runtime count.
  EngineOutput At(size_t j) { return {j, outputs[j], runtime[j], live[j]}; }
};

// Whether a key or button is down, through the pass's cache and the hooks' tables.
bool GetCachedKeyState(EngineState& state, uint32_t code);

// One step of the 64-bit xorshift generator (13, 7, 17); never gives 0 from a non-zero state.
inline uint64_t Xorshift(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

}  // namespace ClickEngine
