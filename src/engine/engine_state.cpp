#include "engine/engine_state.h"

#include <algorithm>
#include <shared_mutex>

#include "engine/click_engine.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "engine/tick_clock.h"
#include "model/key_names.h"
#include "model/setting_limits.h"
#include "platform/async_key_state.h"
#include "platform/timing.h"
#include "store/store.h"

namespace ClickEngine {
namespace {

constexpr uint64_t kButtonGraceMs = 2000;

uint64_t TicksOfMillis(uint64_t rate, uint64_t ms) { return ms * rate * 1000 / 1'000'000; }

uint32_t RuntimeFlags(const Output& o) {
  uint32_t f = 0;
  const bool wheel = o.IsWheel();
  if (o.enabled) f |= Flag::enabled;
  if (o.hold_mode) f |= Flag::hold;
  if (KeyNames::IsMouseButton(o.vk) || wheel) f |= Flag::mouse;
  if (wheel) f |= Flag::wheel;
  if (!o.enable_jitter && !o.enable_humanization && !o.enable_pattern_randomization && !o.enable_cps_drift &&
      !o.enable_micro_drift && !o.enable_variable_hold && o.offset_ms == 0) {
    f |= Flag::plain;
  }
  if (o.burst_enabled && o.burst_key != 0) f |= Flag::burst;
  if (o.sequence_enabled && !o.sequence_cps_list.empty()) f |= Flag::cps_sequence;
  if (o.mouse_down_only) f |= Flag::down_only;
  if (o.drag_click_mode) f |= Flag::drag;
  if (o.butterfly_mode) f |= Flag::butterfly;
  if (o.auto_stop_enabled) f |= Flag::auto_stop;
  if (o.enable_micro_drift) f |= Flag::micro_drift;
  if (o.enable_variable_hold) f |= Flag::variable_hold;
  if (o.adaptive_cps_enabled) f |= Flag::adaptive;
  if (o.boost_enabled && o.boost_key != 0) f |= Flag::boost;
  if (o.enable_warmup_delay) f |= Flag::warmup;
  if (o.enable_rhythm) f |= Flag::rhythm;
  if (o.input_variance.enable_extra_info_rand) f |= Flag::extra_info;
  if (o.input_variance.enable_timing_noise) f |= Flag::timing_noise;
  if (o.input_variance.enable_natural_hold) f |= Flag::natural_hold;
  if (o.jitter_percent == 0 && (!o.enable_cps_drift || o.drift_percent == 0)) f |= Flag::steady_rate;
  return f;
}

template <typename T>
T Limited(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<T>(std::clamp(v, lo, hi));
}

}  // namespace

void DeriveTickFields(OutputRuntime& r, const Output& o, uint64_t rate) {
  constexpr const SettingLimits::Range& rates = SettingLimits::Output("cps").reader;
  constexpr const SettingLimits::Range& burst_rates = SettingLimits::Output("burst_cps").reader;
  constexpr const SettingLimits::Range& drag_periods = SettingLimits::Output("drag_reinject_us").reader;
  const uint64_t cps = SettingLimits::Clamp(o.cps, rates);
  const uint64_t burst_cps = SettingLimits::Clamp(o.burst_cps, burst_rates);
  r.min_interval = TicksOfMicros(rate, 50);
  r.interval = std::max(TicksOfMicros(rate, (1'000'000 + cps / 2) / cps), r.min_interval);
  r.burst_interval = TicksOfMicros(rate, 1'000'000 / burst_cps);
  r.drag_interval = TicksOfMicros(rate, SettingLimits::Clamp(o.drag_reinject_us, drag_periods));
  r.warmup_ticks = TicksOfMillis(rate, o.warmup_delay_ms);
  r.stagger_ticks = TicksOfMillis(rate, o.stagger_delay_ms);
  r.rhythm_pause_ticks = TicksOfMillis(rate, o.rhythm_pause_ms);
}

OutputRuntime BuildRuntime(const Output& o, uint64_t rate) {
  OutputRuntime r;
  DeriveTickFields(r, o, rate);
  r.auto_stop_count = o.auto_stop_count;
  r.activation_key = static_cast<int32_t>(o.activation_key);
  r.vk = static_cast<int32_t>(o.vk);
  r.multi_click_gap_us = static_cast<int32_t>(o.multi_click_gap_us);
  r.drag_reinject_us = static_cast<int32_t>(std::max<uint32_t>(o.drag_reinject_us, 100));
  r.stagger_delay_ms = static_cast<int32_t>(o.stagger_delay_ms);
  r.hold_min_us = static_cast<int32_t>(o.hold_duration_min_us);
  r.hold_max_us = static_cast<int32_t>(o.hold_duration_max_us);
  r.adaptive_min = static_cast<int32_t>(o.adaptive_cps_min);
  r.adaptive_max = static_cast<int32_t>(o.adaptive_cps_max);
  r.click_mode = o.click_mode;
  r.burst_key = static_cast<int32_t>(o.burst_key);
  r.boost_key = static_cast<int32_t>(o.boost_key);
  r.lock_key = static_cast<int32_t>(o.lock_key);
  r.boost_cps = static_cast<int32_t>(o.boost_cps == 0 ? 1 : o.boost_cps);
  r.chord_modifier = o.chord_modifier;
  r.jitter_percent = static_cast<uint8_t>(std::min<uint32_t>(o.jitter_percent, 100));
  r.jitter_amount = Limited<uint8_t>(o.jitter_amount, 1, 127);
  r.micro_drift_pixels = Limited<uint8_t>(o.micro_drift_pixels, 1, 5);
  r.scroll_amount = Limited<uint8_t>(o.scroll_amount, 1, 10);
  r.warmup_delay_ms = static_cast<int32_t>(o.warmup_delay_ms);
  r.rhythm_clicks = static_cast<int32_t>(o.rhythm_clicks);
  r.rhythm_pause_ms = static_cast<int32_t>(o.rhythm_pause_ms);
  r.timing_noise_range_us = static_cast<int32_t>(o.input_variance.timing_noise_range_us);
  r.natural_hold_min_us = static_cast<int32_t>(o.input_variance.natural_hold_min_us);
  r.natural_hold_max_us = static_cast<int32_t>(o.input_variance.natural_hold_max_us);
  r.flags = RuntimeFlags(o);
  return r;
}

void EngineState::ResizeLists(size_t n) {
  const size_t old_count = live.size();
  live.resize(n);
  for (size_t j = old_count; j < n; ++j) {
    const Output& o = outputs[j];
    if (o.adaptive_cps_enabled && o.adaptive_cps_min < o.adaptive_cps_max) {
      live[j].adaptive_cps = static_cast<float>(o.adaptive_cps_min + o.adaptive_cps_max) * 0.5f;
    }
  }
  for (size_t j = 0; j < n; ++j) live[j].sequence_pos = std::max(outputs[j].sequence_step, 0);
}

void EngineState::Refresh() {
  const uint64_t seen = ConfigGeneration.load();
  if (seen == generation) return;
  generation = seen;
  config_changed = true;

  const bool tsc = g_tick_clock.use_tsc.load(std::memory_order_relaxed);
  if (tsc != use_tsc_seen) {
    // The tick unit changed: every time held in ticks is meaningless now.
    use_tsc_seen = tsc;
    for (OutputLive& o : live) o.due = o.warmup_start = o.rhythm_pause_end = 0;
    target_polled_at = measured_at = cursor_read_at = rate = refreshed_at = 0;
    ticks_50ms = ticks_2ms = ticks_1ms = ticks_200us = 0;
    toggle_polled_at = 0;
  }

  const size_t old_count = outputs.size();
  outputs = Store::instance ? Store::instance->CopyCurrentProfile().cfg.outputs : std::vector<Output>{};
  {
    std::shared_lock lock(GlobalConfig::lock);
    window_rules = g_global_config.window_cps_rules;
  }
  ResizeLists(outputs.size());
  if (outputs.size() < old_count) started = false;
  cursor_needed = std::any_of(outputs.begin(), outputs.end(), [](const Output& o) { return o.region_guard.enabled; });

  std::string filter;
  {
    std::lock_guard lock(LiveCfg::target_mutex);
    filter = LiveCfg::target_window_process;
  }
  for (char& c : filter) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  target_filter = std::move(filter);
}

void EngineState::RebuildRuntime(uint64_t r) {
  if (r == 0) r = static_cast<uint64_t>(g_tick_clock.active_hz.load(std::memory_order_relaxed));
  runtime.resize(outputs.size());
  for (size_t j = 0; j < outputs.size(); ++j) runtime[j] = BuildRuntime(outputs[j], r);
}

bool GetCachedKeyState(EngineState& state, uint32_t code) {
  if (code == 260) return KeyState::wheel_up.load(std::memory_order_relaxed);
  if (code == 261) return KeyState::wheel_down.load(std::memory_order_relaxed);
  if (code == 0 || code > 254) return false;
  if (!KeyNames::IsMouseButton(code)) {
    if (ActivationMask.Test(code)) return KeyState::Activation[code].load(std::memory_order_relaxed) != 0;
    if (state.key_stamp[code] == state.key_pass) return state.key_value[code] != 0;
    const bool down = (platform::GetAsyncKeyState(static_cast<int32_t>(code)) & 0x8000) != 0;
    state.key_value[code] = down ? 1 : 0;
    state.key_stamp[code] = state.key_pass;
    return down;
  }
  if (KeyState::Activation[code].load(std::memory_order_relaxed) == 0) return false;
  if (activation_buttons.load(std::memory_order_relaxed) >> code & 1u) return true;
  const uint64_t now_ms = platform::TickCountMs();
  if (platform::GetAsyncKeyState(static_cast<int32_t>(code)) & 0x8000) {
    state.button_seen_at[code] = now_ms;
    return true;
  }
  // The hook says down, the system says up: the hook may have missed the release. Such a button
  // counts as down for a grace period only, never for ever.
  uint64_t& seen = state.button_seen_at[code];
  if (seen == 0) {
    seen = now_ms;
    return true;
  }
  return now_ms - seen < kButtonGraceMs;
}

}  // namespace ClickEngine
