#include "engine/output_step.h"

#include <algorithm>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/clipboard_cycle.h"
#include "engine/fire_output.h"
#include "engine/input_sender.h"
#include "engine/live_cfg.h"
#include "engine/tick_clock.h"
#include "platform/cpu.h"
#include "platform/user_input.h"
#include "model/key_names.h"

namespace ClickEngine {
namespace {

constexpr uint32_t kMaxRate = 1'000'000;


uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

bool ToggleBit(size_t j) {
  return j <= 63 && (toggle_mask.load(std::memory_order_relaxed) >> j & 1u);
}

uint32_t ChordKey(uint8_t modifier) {
  switch (modifier) {
    case 1: return 17;
    case 2: return 16;
    case 3: return 18;
    default: return 0;
  }
}

// A mouse output with a button of its own (wheel outputs have none).
bool HasButton(const OutputRuntime& r) { return r.Has(Flag::mouse) && !r.Has(Flag::wheel); }

void MeasureAdaptive(EngineState& s) {
  const uint64_t tsc = platform::ReadTsc();
  const int64_t hz = g_tick_clock.tsc_hz.load(std::memory_order_relaxed);
  for (size_t l = 0; l < s.measured_cps.size(); ++l) {
    s.measured_cps[l] = (l < ClickStats::kTrackedOutputs && hz > 0)
                            ? static_cast<float>(g_click_stats.CountRecent(l, tsc, static_cast<uint64_t>(hz)))
                            : 0.0f;
  }
}

uint32_t AdaptiveOverride(EngineState& s, size_t j, const OutputRuntime& r, uint64_t now) {
  if (now - s.measured_at > s.ticks_50ms) {
    s.measured_at = now;
    MeasureAdaptive(s);
  }
  const float m = s.measured_cps[j];
  float a = s.adaptive_cps[j];
  const auto lo = static_cast<float>(r.adaptive_min), hi = static_cast<float>(r.adaptive_max);
  if (m > 0.5f) {
    const float t = a * 0.95f + (lo + hi) * 0.5f * 0.05f;
    if (m < lo) a = std::min(hi, t * 1.05f);
    else if (m > hi) a = std::max(lo, t * 0.95f);
    else a = t;
    s.adaptive_cps[j] = a;
  }
  return static_cast<uint32_t>(std::clamp(a, lo, hi));
}

// Steps 1: the burst. Returns true when the step ends here.
bool BurstStep(EngineState& s, size_t j, uint64_t now, uint64_t& min_wait) {
  const OutputRuntime& r = s.runtime[j];
  BurstState& b = s.bursts[j];
  if (!r.Has(Flag::burst)) {
    if (b.active) b = {};
    return false;
  }
  const bool down = GetCachedKeyState(s, static_cast<uint32_t>(r.burst_key));
  const bool press = down && !s.burst_key_down[j];
  s.burst_key_down[j] = down;
  auto fire = [&](uint64_t due) {
    return FireOutput(s.outputs[j], j, s, r.Has(Flag::plain), r.Has(Flag::mouse), r.Has(Flag::down_only), r, now,
                      due, s.rate, false)
        .sent;
  };
  if (!b.active && press) {
    b = {true, static_cast<int32_t>(s.outputs[j].burst_count), now};
    if (fire(0) && --b.remaining > 0) {
      b.next = now + r.burst_interval;
      return true;
    }
    b = {};
    return false;
  }
  if (b.active && now >= b.next) {
    if (fire(b.next) && --b.remaining > 0) {
      b.next = now + r.burst_interval;
      min_wait = std::min(min_wait, b.next - now);
      return true;
    }
    b = {};
    return false;
  }
  if (b.active) {
    if (b.next > now) min_wait = std::min(min_wait, b.next - now);
    return true;
  }
  return false;
}

}  // namespace

uint64_t NowTicks() {
  return g_tick_clock.use_tsc.load(std::memory_order_relaxed) ? platform::ReadTsc()
                                                               : static_cast<uint64_t>(platform::PerformanceCounter());
}

bool SameButton(const OutputRuntime& r, uint32_t a) {
  return r.Has(Flag::hold) && r.Has(Flag::mouse) && KeyNames::IsMouseButton(a) && a == static_cast<uint32_t>(r.vk);
}

void ClearToggleBit(size_t j) {
  if (j > 63) return;
  uint64_t mask = toggle_mask.load();
  while (!toggle_mask.compare_exchange_weak(mask, mask & ~(uint64_t{1} << j))) {
  }
}

bool FlipToggleBit(size_t j) {
  uint64_t mask = toggle_mask.load();
  while (!toggle_mask.compare_exchange_weak(mask, mask ^ (uint64_t{1} << j))) {
  }
  return !(mask >> j & 1u);
}

void EndHold(EngineState& s, size_t j) {
  InputSender::DropQueued();
  const OutputRuntime& r = s.runtime[j];
  if (HasButton(r)) {
    ReleaseButton(r.vk);
    if (j < s.drag_held.size()) s.drag_held[j] = false;
  }
  s.hold_active[j] = false;
}

uint32_t RateWithDrift(const Output& out, EngineState& s) {
  uint32_t c = out.cps;
  if (out.enable_cps_drift && out.drift_percent != 0) {
    const uint64_t x = Xorshift(s.xorshift);
    const float d = static_cast<float>(out.drift_percent) / 100.0f;
    const float f = static_cast<float>(Low32(x)) * 0x1p-32f * 2.0f * d + (1.0f - d);
    c = static_cast<uint32_t>(f * static_cast<float>(out.cps));
  }
  if (c == 0) c = 1;
  return std::min(c, kMaxRate);
}

uint64_t IntervalWithJitter(const OutputRuntime& r, EngineState& s, uint32_t c, uint64_t rate) {
  uint64_t interval = TicksOfMicros(rate, 1'000'000 / (c == 0 ? 1 : c));
  interval = std::max(interval, r.min_interval != 0 ? r.min_interval : TicksOfMicros(rate, 50));
  if (r.jitter_percent != 0) {
    const uint32_t s1 = Low32(Xorshift(s.xorshift)), s2 = Low32(Xorshift(s.xorshift));
    const float u = (static_cast<float>(s1) + static_cast<float>(s2)) * 0x1p-32f - 1.0f;
    const float scale = u * static_cast<float>(r.jitter_percent) * 0.003f + 1.0f;
    interval = static_cast<uint64_t>(scale * static_cast<float>(interval));
  }
  return interval;
}

void OutputStep(EngineState& s, size_t j, uint64_t now, uint64_t& min_wait) {
  if (j >= s.runtime.size() || j >= s.outputs.size()) return;
  const OutputRuntime& r = s.runtime[j];
  Output& out = s.outputs[j];
  if (!r.Has(Flag::enabled)) return;
  auto wait_until = [&](uint64_t t) {
    if (t > now) min_wait = std::min(min_wait, t - now);
  };

  if (BurstStep(s, j, now, min_wait)) return;

  // Activation.
  const uint32_t a = ActivationKeyOf(static_cast<uint32_t>(r.activation_key), LiveCfg::bind_vk.load());
  bool active = false;
  bool same_button = false;
  if (!r.Has(Flag::hold)) {
    active = ToggleBit(j);
  } else {
    same_button = SameButton(r, a);
    bool held = a != 0 && GetCachedKeyState(s, a);
    if (held) {
      if (const uint32_t chord = ChordKey(r.chord_modifier)) held = GetCachedKeyState(s, chord);
    }
    if (held && !s.hold_active[j]) {
      s.due[j] = 0;
      s.hold_active[j] = true;
      if (r.lock_key != 0) s.locked[j] = false;
    } else if (!held && s.hold_active[j]) {
      EndHold(s, j);
    }
    if (r.lock_key != 0) {
      const bool down = GetCachedKeyState(s, static_cast<uint32_t>(r.lock_key));
      const bool press = down && (j >= s.lock_key_down.size() || !s.lock_key_down[j]);
      if (j < s.lock_key_down.size()) s.lock_key_down[j] = down;
      if (press) {
        if (s.locked[j]) s.locked[j] = false;
        else if (held) s.locked[j] = true;
      }
      active = s.locked[j] || held;
    } else {
      active = held;
    }
  }

  if (out.region_guard.enabled) {
    const RegionGuard& g = out.region_guard;
    const platform::Point p = s.cursor_pos;
    active = active && g.x <= p.x && p.x < g.x + g.w && g.y <= p.y && p.y < g.y + g.h;
  }
  if (out.idle_trigger.enabled && active) active = s.idle_reached;

  now = NowTicks();
  uint64_t& due = s.due[j];

  if (r.stagger_delay_ms != 0 && !s.stagger_done[j]) {
    if (due == 0) due = now + r.stagger_ticks;
    if (now < due) {
      wait_until(due);
      return;
    }
    s.stagger_done[j] = true;
  }

  if (r.Has(Flag::warmup) && r.warmup_delay_ms != 0) {
    if (!s.warmup_done[j] && active) {
      if (s.warmup_start[j] == 0) s.warmup_start[j] = now;
      if (now - s.warmup_start[j] < r.warmup_ticks) {
        wait_until(s.warmup_start[j] + r.warmup_ticks);
        return;
      }
      s.warmup_done[j] = true;
    } else if (!s.warmup_done[j]) {
      s.warmup_start[j] = 0;
    } else if (!active) {
      s.warmup_done[j] = false;
    }
  }

  if (r.Has(Flag::auto_stop) && s.auto_stop_clicks[j] >= r.auto_stop_count) {
    ClearToggleBit(j);
    s.auto_stop_clicks[j] = 0;
    return;
  }

  uint32_t override_cps = 0;
  if (r.Has(Flag::boost) && r.boost_key != 0) {
    if (GetCachedKeyState(s, static_cast<uint32_t>(r.boost_key))) {
      const bool press = !s.boost_key_down[j];
      s.boost_key_down[j] = true;
      const uint32_t cps = out.cps == 0 ? 1 : out.cps;
      if (cps < static_cast<uint32_t>(r.boost_cps)) {
        override_cps = static_cast<uint32_t>(r.boost_cps);
        if (press) due = 0;
      }
    } else {
      s.boost_key_down[j] = false;
    }
  } else if (r.Has(Flag::adaptive)) {
    override_cps = AdaptiveOverride(s, j, r, now);
  }

  if (!active) {
    if (r.Has(Flag::mouse) && r.Has(Flag::drag) && s.drag_held[j]) {
      ReleaseButton(r.vk);
      s.drag_held[j] = false;
    }
    if (out.cursor_lock && s.cursor_clipped) {
      platform::ClipCursor(nullptr);
      s.cursor_clipped = false;
    }
    if (due != 0) wait_until(due);
    return;
  }
  if (now < due) {
    wait_until(due);
    return;
  }

  if (r.Has(Flag::rhythm)) {
    if (s.rhythm_pausing[j]) {
      if (now < s.rhythm_pause_end[j]) {
        due = s.rhythm_pause_end[j];
        wait_until(due);
        return;
      }
      s.rhythm_pausing[j] = false;
      s.rhythm_count[j] = 1;
    } else {
      ++s.rhythm_count[j];
    }
    if (s.rhythm_count[j] >= r.rhythm_clicks) {
      s.rhythm_pausing[j] = true;
      s.rhythm_count[j] = 0;
      s.rhythm_pause_end[j] = now + r.rhythm_pause_ticks;
    }
  }

  if (r.Has(Flag::mouse) && r.Has(Flag::drag)) {
    bool pressed = false;
    if (r.Has(Flag::micro_drift)) {
      const uint32_t p = r.micro_drift_pixels, span = 2 * p + 1;
      const uint32_t s1 = Low32(Xorshift(s.xorshift)), s2 = Low32(Xorshift(s.xorshift));
      pressed = PressButtonAt(r.vk, static_cast<int32_t>(s1 % span) - static_cast<int32_t>(p),
                              static_cast<int32_t>(s2 % span) - static_cast<int32_t>(p));
    } else {
      pressed = PressButton(r.vk);
    }
    s.drag_held[j] = true;
    if (pressed) {
      g_click_stats.RecordClick(j);
      g_click_stats.Trace(OnTime(now, due, r.drag_interval != 0 ? r.drag_interval : r.interval));
    } else {
      g_click_stats.Trace(false);
    }
    due = now + r.drag_interval;
    wait_until(due);
    return;
  }
  if (s.drag_held[j]) {
    ReleaseButton(r.vk);
    s.drag_held[j] = false;
  }

  if (r.Has(Flag::mouse) && out.cursor_lock && !s.cursor_clipped) {
    platform::Point p;
    platform::GetCursorPos(&p);
    const platform::Rect pixel{p.x, p.y, p.x + 1, p.y + 1};
    platform::ClipCursor(&pixel);
    s.cursor_clipped = true;
  }

  const FireResult fired = FireOutput(out, j, s, r.Has(Flag::plain), r.Has(Flag::mouse), r.Has(Flag::down_only), r,
                                      now, due, s.rate, same_button);
  if (!fired.sent) {
    const uint64_t interval = override_cps != 0 ? TicksOfMicros(s.rate, 1'000'000 / override_cps) : r.interval;
    due = (due != 0 && now < due + interval) ? due + interval : now + interval;
    wait_until(due);
    return;
  }

  if (r.Has(Flag::auto_stop)) ++s.auto_stop_clicks[j];
  if (out.clipboard_cycle.enabled && !out.clipboard_cycle.snippets.empty()) {
    ClipboardCycle::PasteNext(s.clipboard_pos[j], out.clipboard_cycle);
  }

  uint64_t interval = 0, delay = 0;
  if (override_cps == 0 && r.Has(Flag::steady_rate) && !r.Has(Flag::cps_sequence)) {
    interval = r.interval;
  } else {
    uint32_t c = override_cps != 0 ? override_cps : RateWithDrift(out, s);
    if (r.Has(Flag::cps_sequence)) {
      const auto n = static_cast<int32_t>(out.sequence_cps_list.size());
      if (n > 0) {
        const int32_t i = s.sequence_pos[j] % n;
        const size_t at = static_cast<size_t>(i < 0 ? i + n : i);
        c = std::clamp<uint32_t>(out.sequence_cps_list[at], 1, kMaxRate);
        if (at < out.sequence_delay_list.size()) {
          delay = s.rate * uint64_t{out.sequence_delay_list[at]} * 1000 / 1'000'000;
        }
        s.sequence_pos[j] = (s.sequence_pos[j] + 1) % n;
      }
    }
    interval = IntervalWithJitter(r, s, c, s.rate);
  }
  const uint64_t extra =
      fired.extra_us != 0 ? static_cast<uint64_t>(static_cast<int64_t>(s.rate) * fired.extra_us / 1'000'000) : 0;
  const uint64_t step = delay + extra + interval;
  due = NextDue(due, now, step);
  wait_until(due);
}

uint64_t NextDue(uint64_t due, uint64_t now, uint64_t step) {
  if (due == 0 || now >= due + step) return now + step;
  // Advancing from the previous due time keeps the average rate when a click went out a little
  // late; but a click that went out most of an interval late must not be followed by the next
  // one a moment later, which the target would see as a double click.
  return std::max(due + step, now + step / 2);
}

}  // namespace ClickEngine
