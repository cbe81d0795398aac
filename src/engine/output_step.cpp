#include "engine/output_step.h"

#include <algorithm>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/clipboard_cycle.h"
#include "engine/fire_output.h"
#include "engine/input_sender.h"
#include "engine/input_trace.h"
#include "engine/live_cfg.h"
#include "engine/pacing_plan.h"
#include "engine/tick_clock.h"
#include "model/key_names.h"
#include "model/setting_limits.h"
#include "platform/cpu.h"
#include "platform/user_input.h"

namespace ClickEngine {
namespace {

// The rates the output's own rate and its rate sequence are brought into.
constexpr const SettingLimits::Range& kRates = SettingLimits::Output("cps").reader;

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

bool ToggleBit(size_t j) { return j <= 63 && (toggle_mask.load(std::memory_order_relaxed) >> j & 1u); }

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
  for (size_t l = 0; l < s.live.size(); ++l) {
    s.live[l].measured_cps = (l < ClickStats::kTrackedOutputs && hz > 0)
                                 ? static_cast<float>(g_click_stats.CountRecent(l, tsc, static_cast<uint64_t>(hz)))
                                 : 0.0f;
  }
}

// What one output's step carries from stage to stage.
struct StepContext {
  EngineState& s;
  EngineOutput o;
  uint64_t now;
  uint64_t& min_wait;
  bool active = false;        // the output may click now
  bool same_button = false;   // it clicks the button that holds it (up, then down)
  uint32_t override_cps = 0;  // the rate that boost or the adaptive rule sets for this pass; 0: none

  // Lowers min_wait to the ticks until t, when t is later than now.
  void WaitUntil(uint64_t t) {
    if (t > now) min_wait = std::min(min_wait, t - now);
  }
};

// The burst: a press of the burst key fires burst_count clicks burst_interval apart, during
// which the output's own clicking waits. Returns whether the step ends here; a burst that ends
// (all sent, or a click not sent) lets the output's own step go on in the same pass.
bool Burst(StepContext& c) {
  const OutputRuntime& r = c.o.r;
  OutputLive& live = c.o.live;
  BurstState& b = live.bursts;
  if (!r.Has(Flag::burst)) {
    if (b.active) b = {};
    return false;
  }
  const bool down = GetCachedKeyState(c.s, static_cast<uint32_t>(r.burst_key));
  const bool press = down && !live.burst_key_down;
  live.burst_key_down = down;
  const auto click = [&c](uint64_t due) { return FireOutput(c.o, c.s, c.now, due, false).sent; };
  if (!b.active && press) {
    b = {true, static_cast<int32_t>(c.o.out.burst_count), c.now};
    // The first click of a burst goes out in the pass of the press.
    if (click(0) && --b.remaining > 0) {
      b.next = c.now + r.burst_interval;
      return true;
    }
    b = {};
    return false;
  }
  if (b.active && c.now >= b.next) {
    if (click(b.next) && --b.remaining > 0) {
      b.next = c.now + r.burst_interval;
      c.min_wait = std::min(c.min_wait, r.burst_interval);
      return true;
    }
    b = {};
    return false;
  }
  if (b.active) {
    c.WaitUntil(b.next);
    return true;
  }
  return false;
}

// A hold-mode output's key, and its chord modifier when it has one, are down.
bool HoldCondition(StepContext& c, uint32_t a) {
  if (a == 0 || !GetCachedKeyState(c.s, a)) return false;
  const uint32_t chord = ChordKey(c.o.r.chord_modifier);
  return chord == 0 || GetCachedKeyState(c.s, chord);
}

// A new hold fires at once and ends a lock; a hold that ends releases the output's button and
// drops what is still queued.
void TrackHold(StepContext& c, bool held) {
  OutputLive& live = c.o.live;
  if (held && !live.hold_active) {
    live.due = 0;
    live.hold_active = true;
    if (c.o.r.lock_key != 0) live.locked = false;
  } else if (!held && live.hold_active) {
    EndHold(c.s, c.o.j);
  }
}

// The lock key latches a hold; a second press, or a new hold, unlatches it. Returns whether the
// output is active: locked or held.
bool LockedOrHeld(StepContext& c, bool held) {
  const OutputRuntime& r = c.o.r;
  OutputLive& live = c.o.live;
  if (r.lock_key == 0) return held;
  const bool down = GetCachedKeyState(c.s, static_cast<uint32_t>(r.lock_key));
  const bool press = down && !live.lock_key_down;
  live.lock_key_down = down;
  if (press) {
    if (live.locked) live.locked = false;
    else if (held) live.locked = true;
  }
  return live.locked || held;
}

bool InsideRegion(const RegionGuard& g, const platform::Point& p) {
  return g.x <= p.x && p.x < g.x + g.w && g.y <= p.y && p.y < g.y + g.h;
}

// Whether the output may click now: toggled on, or held (with its chord) or locked; then only
// inside its region guard and, with the idle trigger, only once the user has been idle.
void Activation(StepContext& c) {
  const OutputRuntime& r = c.o.r;
  const Output& out = c.o.out;
  const uint32_t a = ActivationKeyOf(static_cast<uint32_t>(r.activation_key), LiveCfg::bind_vk.load());
  if (!r.Has(Flag::hold)) {
    c.active = ToggleBit(c.o.j);
  } else {
    c.same_button = SameButton(r, a);
    const bool held = HoldCondition(c, a);
    TrackHold(c, held);
    c.active = LockedOrHeld(c, held);
  }
  if (out.region_guard.enabled) c.active = c.active && InsideRegion(out.region_guard, c.s.cursor_pos);
  if (out.idle_trigger.enabled && c.active) c.active = c.s.idle_reached;
}

// The stagger delay, once after the clicker comes on, for an output without a due time yet,
// active or not. Returns whether the step ends here (the delay runs).
bool Stagger(StepContext& c) {
  OutputLive& live = c.o.live;
  if (c.o.r.stagger_delay_ms == 0 || live.stagger_done) return false;
  if (live.due == 0) live.due = c.now + c.o.r.stagger_ticks;
  if (c.now < live.due) {
    c.WaitUntil(live.due);
    return true;
  }
  live.stagger_done = true;
  return false;
}

// The warm-up: an output that becomes active clicks only after warmup_delay_ms of activity, and
// warms up again after it has been inactive. Returns whether the step ends here.
bool WarmUp(StepContext& c) {
  const OutputRuntime& r = c.o.r;
  OutputLive& live = c.o.live;
  if (!r.Has(Flag::warmup) || r.warmup_delay_ms == 0) return false;
  if (!live.warmup_done && c.active) {
    if (live.warmup_start == 0) live.warmup_start = c.now;
    if (c.now - live.warmup_start < r.warmup_ticks) {
      c.WaitUntil(live.warmup_start + r.warmup_ticks);
      return true;
    }
    live.warmup_done = true;
  } else if (!live.warmup_done) {
    live.warmup_start = 0;
  } else if (!c.active) {
    live.warmup_done = false;
  }
  return false;
}

// After auto_stop_count clicks a toggled output switches itself off; a held one skips this pass.
// Returns whether the step ends here.
bool AutomaticStop(StepContext& c) {
  OutputLive& live = c.o.live;
  if (!c.o.r.Has(Flag::auto_stop) || live.auto_stop_clicks < c.o.r.auto_stop_count) return false;
  ClearToggleBit(c.o.j);
  live.auto_stop_clicks = 0;
  return true;
}

// The adaptive target moves toward the output's range by its measured rate; the rate is the
// target within the range.
uint32_t AdaptiveRate(StepContext& c) {
  EngineState& s = c.s;
  const OutputRuntime& r = c.o.r;
  OutputLive& live = c.o.live;
  if (c.now - s.measured_at > s.ticks_50ms) {
    s.measured_at = c.now;
    MeasureAdaptive(s);
  }
  const float m = live.measured_cps;
  float a = live.adaptive_cps;
  const auto lo = static_cast<float>(r.adaptive_min), hi = static_cast<float>(r.adaptive_max);
  if (m > 0.5f) {
    const float t = a * 0.95f + (lo + hi) * 0.5f * 0.05f;
    if (m < lo) a = std::min(hi, t * 1.05f);
    else if (m > hi) a = std::max(lo, t * 0.95f);
    else a = t;
    live.adaptive_cps = a;
  }
  return static_cast<uint32_t>(std::clamp(a, lo, hi));
}

// The rate that replaces the output's own for this pass (0: none): the boost rate while the
// boost key is down and it is above the output's rate (its press fires at once), else the
// adaptive rate.
uint32_t RateOverride(StepContext& c) {
  const OutputRuntime& r = c.o.r;
  OutputLive& live = c.o.live;
  if (r.Has(Flag::boost) && r.boost_key != 0) {
    if (!GetCachedKeyState(c.s, static_cast<uint32_t>(r.boost_key))) {
      live.boost_key_down = false;
      return 0;
    }
    const bool press = !live.boost_key_down;
    live.boost_key_down = true;
    const uint32_t cps = c.o.out.cps == 0 ? 1 : c.o.out.cps;
    if (cps >= static_cast<uint32_t>(r.boost_cps)) return 0;
    if (press) live.due = 0;
    return static_cast<uint32_t>(r.boost_cps);
  }
  return r.Has(Flag::adaptive) ? AdaptiveRate(c) : 0;
}

// The output's interval in this pass: the steady one, or the rate that boost or the adaptive rule
// sets.
uint64_t PassInterval(const StepContext& c) {
  return c.override_cps != 0 ? TicksOfMicros(c.s.rate, 1'000'000 / c.override_cps) : c.o.r.interval;
}

// How far ahead of its due time the next click may go: at the highest rates the clicks of a
// Pacing::kGroupSpanNs span go on one wake-up.
uint64_t GroupAhead(const StepContext& c) {
  if (c.s.rate == 0) return 0;
  const uint64_t interval_ns = PassInterval(c) * 1'000'000'000 / c.s.rate;
  const auto ahead_ns = static_cast<uint64_t>(Pacing::GroupAheadNs(static_cast<int64_t>(interval_ns)));
  return TicksOfMicros(c.s.rate, ahead_ns / 1000);
}

// Lowers the pass's wait to when the click due at `due` is to be looked at: its time, or for a
// grouped output (`ahead`, GroupAhead) half a span before it, a wake-up then sending every click
// due within the span. A click of a group that may go already leaves no wait at all: the next
// pass comes at once.
void WaitForClick(StepContext& c, uint64_t due, uint64_t ahead) {
  if (ahead != 0 && due <= c.now + ahead) c.min_wait = 0;
  else c.WaitUntil(due - ahead / 2);
}

// An inactive output lets go of its drag button and its cursor clip; it, and an active output
// that is not due yet, waits for its due time. Returns whether the step ends here.
bool NotDue(StepContext& c) {
  const OutputRuntime& r = c.o.r;
  OutputLive& live = c.o.live;
  if (!c.active) {
    if (r.Has(Flag::mouse) && r.Has(Flag::drag) && live.drag_held) {
      ReleaseButton(r.vk);
      live.drag_held = false;
    }
    if (c.o.out.cursor_lock && c.s.cursor_clipped) {
      platform::ClipCursor(nullptr);
      c.s.cursor_clipped = false;
    }
    if (live.due != 0) c.WaitUntil(live.due);
    return true;
  }
  const uint64_t ahead = GroupAhead(c);
  if (c.now + ahead < live.due) {
    WaitForClick(c, live.due, ahead);
    return true;
  }
  return false;
}

// Every group of rhythm_clicks clicks is followed by a pause of rhythm_pause_ms; the click that
// completes a group still goes out. Returns whether the step ends here (a pause runs).
bool Rhythm(StepContext& c) {
  OutputLive& live = c.o.live;
  if (!c.o.r.Has(Flag::rhythm)) return false;
  if (live.rhythm_pausing) {
    if (c.now < live.rhythm_pause_end) {
      live.due = live.rhythm_pause_end;
      c.WaitUntil(live.due);
      return true;
    }
    live.rhythm_pausing = false;
    live.rhythm_count = 1;  // this click starts the next group
  } else {
    ++live.rhythm_count;
  }
  if (live.rhythm_count >= c.o.r.rhythm_clicks) {
    live.rhythm_pausing = true;
    live.rhythm_count = 0;
    live.rhythm_pause_end = c.now + c.o.r.rhythm_pause_ticks;
  }
  return false;
}

// Drag mode presses the output's button without releasing it, again every drag_reinject_us
// while the output stays active. An output that has left drag mode lets go of its button.
// Returns whether the step ends here (drag mode).
bool Drag(StepContext& c) {
  EngineState& s = c.s;
  const OutputRuntime& r = c.o.r;
  OutputLive& live = c.o.live;
  if (!(r.Has(Flag::mouse) && r.Has(Flag::drag))) {
    if (live.drag_held) {
      ReleaseButton(r.vk);
      live.drag_held = false;
    }
    return false;
  }
  // The press counts as a click once it reaches the system.
  // Each press counts as a click; presses are spaced by the drag period, not the click interval.
  InputSender::Click click =
      ClickOf(c.o, s.rate, OnTime(c.now, live.due, r.drag_interval != 0 ? r.drag_interval : r.interval));
  if (r.drag_interval != 0) click.interval_ns = NanosOfTicks(s.rate, r.drag_interval);
  bool pressed = false;
  if (r.Has(Flag::micro_drift)) {
    const uint32_t p = r.micro_drift_pixels, span = 2 * p + 1;
    const uint32_t s1 = Low32(Xorshift(s.xorshift)), s2 = Low32(Xorshift(s.xorshift));
    pressed = PressButtonAt(r.vk, static_cast<int32_t>(s1 % span) - static_cast<int32_t>(p),
                            static_cast<int32_t>(s2 % span) - static_cast<int32_t>(p), &click);
  } else {
    pressed = PressButton(r.vk, &click);
  }
  live.drag_held = true;
  if (!pressed) g_click_stats.Trace(false);
  live.due = c.now + r.drag_interval;
  c.WaitUntil(live.due);
  return true;
}

// The click itself; a mouse output with the cursor lock first clips the cursor to where it is.
FireResult Fire(StepContext& c) {
  EngineState& s = c.s;
  if (c.o.r.Has(Flag::mouse) && c.o.out.cursor_lock && !s.cursor_clipped) {
    platform::Point p;
    platform::GetCursorPos(&p);
    const platform::Rect pixel{p.x, p.y, p.x + 1, p.y + 1};
    platform::ClipCursor(&pixel);
    s.cursor_clipped = true;
  }
  return FireOutput(c.o, s, c.now, c.o.live.due, c.same_button);
}

// The due time after a click that went out at `now`, `step` on. A click pushed out by a late one
// counts from where the schedule had it, so the average rate holds after a click that went out
// most of an interval late; the next click still comes no sooner than half a step after this
// one, and never before the schedule's own time.
uint64_t ScheduleNext(OutputLive& live, uint64_t now, uint64_t step) {
  const bool pushed = live.due != 0 && live.due == live.pushed_due;
  const uint64_t base = pushed ? live.schedule_due : live.due;
  const uint64_t next = std::min(NextDue(live.due, now, step), NextDue(base, now, step));
  const bool on_schedule = base != 0 && now < base + step;
  if (on_schedule && next > base + step) {
    live.pushed_due = next;
    live.schedule_due = base + step;
  } else {
    live.pushed_due = live.schedule_due = 0;
  }
  return next;
}

// The interval after a click that went out (ticks), and the sequence delay before it: the
// steady interval, or one drawn from the override, the drifting rate or the CPS sequence.
uint64_t NextInterval(StepContext& c, uint64_t* delay) {
  EngineState& s = c.s;
  const OutputRuntime& r = c.o.r;
  const Output& out = c.o.out;
  *delay = 0;
  if (c.override_cps == 0 && r.Has(Flag::steady_rate) && !r.Has(Flag::cps_sequence)) return r.interval;
  uint32_t rate = c.override_cps != 0 ? c.override_cps : RateWithDrift(out, s);
  if (r.Has(Flag::cps_sequence)) {
    const auto n = static_cast<int32_t>(out.sequence_cps_list.size());
    if (n > 0) {
      int32_t& pos = c.o.live.sequence_pos;
      const int32_t i = pos % n;
      const size_t at = static_cast<size_t>(i < 0 ? i + n : i);
      rate = SettingLimits::Clamp(out.sequence_cps_list[at], kRates);
      if (at < out.sequence_delay_list.size()) {
        *delay = s.rate * uint64_t{out.sequence_delay_list[at]} * 1000 / 1'000'000;
      }
      pos = (pos + 1) % n;
    }
  }
  return IntervalWithJitter(r, s, rate, s.rate);
}

// The next due time. A click not sent is retried one plain interval on; a click sent counts
// toward the automatic stop, pastes the next clipboard snippet and schedules the next click.
void Reschedule(StepContext& c, const FireResult& fired) {
  EngineState& s = c.s;
  const OutputRuntime& r = c.o.r;
  Output& out = c.o.out;
  OutputLive& live = c.o.live;
  if (!fired.sent) {
    const uint64_t interval = PassInterval(c);
    live.due = (live.due != 0 && c.now < live.due + interval) ? live.due + interval : c.now + interval;
    // Not sent (the sender's ring full, the system refusing): no group goes on at once, or the
    // engine would spin on the refusals at its raised priority. A grouped output waits a span
    // past the next due time: the sender needs that long to make room, and a refusal every
    // interval cost the engine a wake-up each, a quarter of a processor at the cap.
    c.WaitUntil(live.due + GroupAhead(c));
    return;
  }
  if (r.Has(Flag::auto_stop)) ++live.auto_stop_clicks;
  if (out.clipboard_cycle.enabled && !out.clipboard_cycle.snippets.empty()) {
    ClipboardCycle::PasteNext(live.clipboard_pos, out.clipboard_cycle);
  }
  uint64_t delay = 0;
  const uint64_t interval = NextInterval(c, &delay);
  const uint64_t extra =
      fired.extra_us != 0 ? static_cast<uint64_t>(static_cast<int64_t>(s.rate) * fired.extra_us / 1'000'000) : 0;
  live.due = ScheduleNext(live, c.now, delay + extra + interval);
  WaitForClick(c, live.due, GroupAhead(c));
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
  InputTrace::Note(InputTrace::Kind::kHoldEnd, static_cast<uint32_t>(j));
  const OutputRuntime& r = s.runtime[j];
  OutputLive& live = s.live[j];
  if (HasButton(r)) {
    ReleaseButton(r.vk);
    live.drag_held = false;
  }
  live.hold_active = false;
}

uint32_t RateWithDrift(const Output& out, EngineState& s) {
  uint32_t c = out.cps;
  if (out.enable_cps_drift && out.drift_percent != 0) {
    const uint64_t x = Xorshift(s.xorshift);
    const float d = static_cast<float>(out.drift_percent) / 100.0f;
    const float f = static_cast<float>(Low32(x)) * 0x1p-32f * 2.0f * d + (1.0f - d);
    c = static_cast<uint32_t>(f * static_cast<float>(out.cps));
  }
  return SettingLimits::Clamp(c, kRates);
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
  if (!s.runtime[j].Has(Flag::enabled)) return;
  StepContext c{s, s.At(j), now, min_wait};
  if (Burst(c)) return;
  Activation(c);
  c.now = NowTicks();
  if (Stagger(c) || WarmUp(c) || AutomaticStop(c)) return;
  c.override_cps = RateOverride(c);
  if (NotDue(c) || Rhythm(c) || Drag(c)) return;
  Reschedule(c, Fire(c));
}

uint64_t NextDue(uint64_t due, uint64_t now, uint64_t step) {
  if (due == 0 || now >= due + step) return now + step;
  // Advancing from the previous due time keeps the average rate when a click went out a little
  // late; but a click that went out most of an interval late must not be followed by the next
  // one a moment later, which the target would see as a double click.
  return std::max(due + step, now + step / 2);
}

}  // namespace ClickEngine
