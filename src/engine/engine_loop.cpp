#include "engine/engine_loop.h"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <random>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/fire_output.h"
#include "engine/input_sender.h"
#include "engine/input_trace.h"
#include "engine/key_capture.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "engine/output_step.h"
#include "engine/pacing_plan.h"
#include "engine/perf_mode.h"
#include "engine/process_names.h"
#include "engine/tick_clock.h"
#include "model/key_names.h"
#include "model/toast_queue.h"
#include "platform/async_key_state.h"
#include "platform/cpu.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/timed_wait.h"
#include "platform/timing.h"
#include "platform/user_input.h"

namespace ClickEngine {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

bool Quit() { return quit.load(kRelaxed); }

// Sleeps n ms with the system's fine sleep where performance mode found one.
void SleepMs(uint32_t ms) {
  if (const platform::FineSleepFn fine_sleep = TimerRes::nt_delay_execution.load(kRelaxed)) {
    fine_sleep(std::chrono::milliseconds(ms));
    return;
  }
  platform::SleepFor(std::chrono::milliseconds(ms));
}

void PortableSleepMs(uint32_t ms) { platform::SleepFor(std::chrono::milliseconds(ms)); }

// Sleeps like the pass's short waits, but ends as soon as the user's keys change.
void SleepOrWake(const EngineThread& e, int64_t micros) {
  platform::WaitOnWord(wake_word, e.wake_seen, platform::SteadyNanos() + micros * 1000);
}

constexpr uint64_t kUsualWakeLateUs = 150;

// With fine timers in force a sleep wakes within the lateness the system measured, when that is
// less than the usual 150 us; the measure only ever shortens the spin.
uint64_t WakeEarlyMicros() {
  if (!g_timer_res.resolution_set.load(kRelaxed)) return kUsualWakeLateUs;
  const auto late = std::chrono::duration_cast<std::chrono::microseconds>(platform::FineWakeLateness()).count();
  return late > 0 ? std::min(static_cast<uint64_t>(late), kUsualWakeLateUs) : kUsualWakeLateUs;
}

// How early a sleep before a click ends, to spin the rest, for a wait of `wait_us` in all. The
// system's measure is of a few 200 us sleeps at start-up; the sleeps before clicks are as long as
// the interval, and how late those wake differs with their length and with what the machine does.
// Once this thread has slept before enough clicks, the margin is the lateness all but the two
// worst of its last sleeps stayed within, plus a little for the spin to start in. A click that
// leaves late loses nothing while the next one can still keep the schedule, so the margin need
// not reach far into the tail: 150 us at most, which at 20 clicks a second leaves tens of
// microseconds to spin before each click, not 150. Waits under 2 ms (over 500 clicks a second)
// are another matter: a wake-up half a millisecond late there costs a click, and the sleeps of an
// idle processor in a virtual machine whose host is busy often wake that late. Their margin is
// what all but the worst of the last sleeps stayed within, up to half the wait.
uint64_t SpinMarginMicros(const EngineThread& e, uint64_t wait_us) {
  constexpr uint64_t kHeadroomUs = 10;
  constexpr uint64_t kShortWaitUs = 2000;
  constexpr uint32_t kKept = EngineThread::kWakesKept;
  if (e.wakes_seen < kKept) return WakeEarlyMicros();
  const bool short_wait = wait_us < kShortWaitUs;
  const uint32_t rank = short_wait ? kKept - 2 : kKept - 3;
  std::array<uint32_t, kKept> late = e.wake_late_us;
  std::nth_element(late.begin(), late.begin() + rank, late.end());
  return std::min<uint64_t>(late[rank] + kHeadroomUs,
                            short_wait ? std::max(kUsualWakeLateUs, wait_us / 2) : kUsualWakeLateUs);
}

// Sleeps until `micros` before a click is due, or until the user's keys change, and keeps how
// late a sleep that ran its course woke.
void SleepBeforeClick(EngineThread& e, uint64_t micros) {
  const int64_t deadline = platform::SteadyNanos() + static_cast<int64_t>(micros) * 1000;
  if (platform::WaitOnWord(wake_word, e.wake_seen, deadline)) return;
  const int64_t late_ns = std::max<int64_t>(platform::SteadyNanos() - deadline, 0);
  e.wake_late_us[e.wakes_seen % EngineThread::kWakesKept] =
      static_cast<uint32_t>(std::min<int64_t>(late_ns / 1000, 1'000'000));
  ++e.wakes_seen;
}

void Pauses(int n) {
  for (int i = 0; i < n; ++i) platform::CpuPause();
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string WithoutExe(std::string text) {
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".exe") == 0) text.resize(text.size() - 4);
  return text;
}

bool TargetMatches(const std::string& filter, const std::string& name) {
  return !name.empty() && (name.find(filter) != std::string::npos || filter.find(name) != std::string::npos);
}

void ReleaseClip(EngineState& s) {
  if (!s.cursor_clipped) return;
  platform::ClipCursor(nullptr);
  s.cursor_clipped = false;
}

void ClearWheelLatches() {
  KeyState::wheel_up.store(false, kRelaxed);
  KeyState::wheel_down.store(false, kRelaxed);
}

void RefreshTicks(EngineState& s, uint64_t now) {
  const bool within = s.rate != 0 && now - s.refreshed_at <= s.rate * 50'000 / 1'000'000;
  auto rebuild = [&] {
    s.RebuildRuntime(s.rate);
    s.config_changed = false;
    InputSender::SetDirect(LiveCfg::injection_method.load(kRelaxed) == 1);
  };
  if (within) {
    if (s.config_changed) rebuild();
    return;
  }
  s.rate = static_cast<uint64_t>(g_tick_clock.active_hz.load(kRelaxed));
  s.refreshed_at = now;
  s.ticks_50ms = TicksOfMicros(s.rate, 50'000);
  s.ticks_2ms = TicksOfMicros(s.rate, 2000);
  s.ticks_1ms = TicksOfMicros(s.rate, 1000);
  s.ticks_200us = TicksOfMicros(s.rate, 200);
  if (s.config_changed) {
    rebuild();
  } else if (s.runtime.size() == s.outputs.size()) {
    for (size_t j = 0; j < s.runtime.size(); ++j) DeriveTickFields(s.runtime[j], s.outputs[j], s.rate);
  } else {
    s.RebuildRuntime(s.rate);
  }
}

void PostToggleToast(size_t j, bool on) {
  char text[32];
  if (j > 63) {
    // The toggle mask has 64 bits: this output can never be switched on.
    std::snprintf(text, sizeof text, "Output %zu cannot toggle", j + 1);
    g_toast_manager.Push(text, 2);
    return;
  }
  std::snprintf(text, sizeof text, "Output %zu %s", j + 1, on ? "ON" : "OFF");
  g_toast_manager.Push(text, on ? 1 : 2);
}

bool KeyDownNow(EngineState& s, uint32_t a) {
  if (KeyNames::IsMouseButton(a)) return GetCachedKeyState(s, a);
  if (ActivationMask.Test(a)) return KeyState::Activation[a].load(kRelaxed) != 0;
  return (platform::GetAsyncKeyState(static_cast<int32_t>(a)) & 0x8000) != 0;
}

bool ChordHeld(EngineState& s, const OutputRuntime& r) {
  constexpr uint32_t kChordKeys[] = {0, 17, 16, 18};
  return r.chord_modifier < 1 || r.chord_modifier > 3 || GetCachedKeyState(s, kChordKeys[r.chord_modifier]);
}

bool FirstClickAllowed(EngineState& s, const Output& out) {
  if (out.region_guard.enabled) {
    const RegionGuard& g = out.region_guard;
    const platform::Point p = s.cursor_pos;
    if (!(g.x <= p.x && p.x < g.x + g.w && g.y <= p.y && p.y < g.y + g.h)) return false;
  }
  return !out.idle_trigger.enabled || s.idle_reached;
}

}  // namespace

void SeedGenerators(EngineState& s) {
  std::random_device device;
  s.rng.seed(device());
  std::seed_seq seq{device(), device(), device(), device()};
  uint32_t words[2];
  seq.generate(words, words + 2);
  s.xorshift = (uint64_t{words[0]} << 32 | words[1]) | 1u;
}

void ClickerOffReset(EngineThread& e) {
  EngineState& s = e.state;
  InputTrace::Note(InputTrace::Kind::kOffReset);
  // Every rule starts afresh; the toggle keys, the boost key, the adaptive target and the CPS
  // sequence position carry over to the next time the clicker comes on.
  for (size_t j = 0; j < s.live.size(); ++j) {
    OutputLive& o = s.live[j];
    o.bursts = {};
    o.burst_key_down = o.hold_active = o.locked = o.lock_key_down = false;
    o.stagger_done = o.warmup_done = o.rhythm_pausing = false;
    o.auto_stop_clicks = o.warmup_start = o.rhythm_pause_end = 0;
    o.rhythm_count = 0;
    if (o.drag_held) {
      const int32_t vk = j < s.outputs.size() ? static_cast<int32_t>(s.outputs[j].vk) : 1;
      InputSender::Send(ButtonUpRecord(vk));
      o.drag_held = false;
    }
  }
  InputSender::ReleaseHeldButtons();
  // The sender sleeps until the clicker comes back on: what it finds queued then must not go
  // out as the new session's input (it still sends the releases of what it holds).
  InputSender::DropQueued();
  s.started = false;
  s.rate = 0;
  s.refreshed_at = 0;
  ForgetKeyPresses(s);
  ReleaseClip(s);
  if (e.perf_active) PerfMode::Leave(e.perf_active);
}

void Shutdown(EngineThread& e) {
  // The sender ends first, with every press it sent taken in by the system: a release sent from
  // this thread could otherwise overtake presses still on their way from the sender's.
  InputSender::Stop();
  InputSender::ReleaseHeldButtons();
  if (e.perf_active) PerfMode::Leave(e.perf_active);
  ReleaseClip(e.state);
  outputs_active.store(false, kRelaxed);
}

int32_t WindowRuleLimit(const std::vector<WindowCpsRule>& rules, const std::string& process) {
  if (process.empty() || rules.empty()) return 0;
  const std::string name = WithoutExe(process);
  for (const WindowCpsRule& rule : rules) {
    if (!rule.enabled || rule.process_pattern.empty()) continue;
    const std::string pattern = WithoutExe(Lower(rule.process_pattern));
    if (name.find(pattern) != std::string::npos || pattern.find(name) != std::string::npos) {
      return rule.max_cps == 0 ? 1 : static_cast<int32_t>(rule.max_cps);
    }
  }
  return 0;
}

void PollForeground(EngineState& s, uint64_t now) {
  // The window rules follow the foreground process too, with or without a target filter.
  if (s.target_filter.empty() && s.window_rules.empty()) return;
  if (s.target_polled_at != 0 && now - s.target_polled_at < s.ticks_50ms) return;
  s.target_polled_at = now;
  const platform::WindowId window = platform::ForegroundWindow();
  const uint32_t pid = window ? platform::WindowProcessId(window) : 0;
  s.foreground_process = pid ? ProcessNames::Cached(g_process_names, pid) : std::string();
  s.target_match = !s.target_filter.empty() && TargetMatches(s.target_filter, s.foreground_process);
}

bool Throttled(EngineState& s, uint64_t now) {
  float cps = s.cps_measured;
  if (s.cps_measured_at == 0 || now - s.cps_measured_at >= std::max<uint64_t>(s.ticks_50ms, 1)) {
    // Clicks count when they reach the system; those still queued for the sender are on their
    // way and count as well, so that a sender held up by a slow display server does not let the
    // engine queue past the limit. The limit holds against the exact second up to now, not the
    // steadied figure the user sees.
    cps = static_cast<float>(g_click_stats.CountLastSecond(platform::ReadTsc()) + InputSender::QueuedClicks());
    s.cps_measured = cps;
    s.cps_measured_at = now;
  }
  if (LiveCfg::safety_limit.load(kRelaxed) && cps > static_cast<float>(LiveCfg::max_total_cps.load(kRelaxed))) {
    return true;
  }
  if (s.window_rules.empty()) return false;
  if (s.foreground_process != s.rule_process) {
    s.rule_process = s.foreground_process;
    s.rule_limit = WindowRuleLimit(s.window_rules, s.rule_process);
  }
  return s.rule_limit != 0 && cps > static_cast<float>(s.rule_limit);
}

void UpdateIdle(EngineState& s) {
  const Output* trigger = nullptr;
  for (const Output& o : s.outputs) {
    if (o.idle_trigger.enabled) {
      trigger = &o;
      break;
    }
  }
  if (!trigger) return;
  const auto tick = static_cast<uint32_t>(platform::TickCountMs());
  uint32_t last = 0;
  const uint32_t idle = platform::GetLastInputTick(&last) && last <= tick ? tick - last : 0;
  if (idle < trigger->idle_trigger.delay_ms) {
    if (s.idle_reached && trigger->idle_trigger.stop_on_move) s.idle_reached = false;
  } else {
    s.idle_reached = true;
  }
}

void FirstPass(EngineState& s, uint64_t now) {
  for (OutputLive& o : s.live) o.due = 0;
  // Toggle keys pressed before the clicker came on (the press that switched it on among them)
  // switch nothing.
  ForgetKeyPresses(s);
  const int32_t bind = LiveCfg::bind_vk.load(kRelaxed);
  for (size_t j = 0; j < s.runtime.size() && j < s.outputs.size(); ++j) {
    const OutputRuntime& r = s.runtime[j];
    if (!r.Has(Flag::enabled)) continue;
    const uint32_t a = ActivationKeyOf(static_cast<uint32_t>(r.activation_key), bind);
    bool down = false;
    const EngineOutput o = s.At(j);
    if (r.Has(Flag::hold)) {
      down = GetCachedKeyState(s, a) && ChordHeld(s, r);
      o.live.hold_active = down;
    } else {
      down = j <= 63 && (toggle_mask.load(kRelaxed) >> j & 1u);
    }
    // The immediate click keeps the output's own conditions (chord above, region, idle trigger):
    // without them the first click would land where the output must never click.
    if (!down || !FirstClickAllowed(s, o.out)) continue;
    const FireResult f = FireOutput(o, s, now, 0, SameButton(r, a));
    if (!f.sent) continue;
    const uint64_t interval = IntervalWithJitter(r, s, RateWithDrift(o.out, s), s.rate);
    o.live.due = now + interval + static_cast<uint64_t>(static_cast<int64_t>(s.rate) * f.extra_us / 1'000'000);
  }
  s.started = true;
}

void ForgetKeyPresses(EngineState& s) {
  for (size_t k = 0; k < s.presses_seen.size(); ++k) s.presses_seen[k] = KeyState::presses[k].load(kRelaxed);
}

void PollToggleKeys(EngineState& s, uint64_t now) {
  if (s.toggle_key_count != s.outputs.size()) {
    for (OutputLive& o : s.live) o.toggle_key_down = false;
    s.toggle_key_count = s.outputs.size();
  }
  // Presses the hooks counted are taken on every pass, so a tap acts on the pass its wake-up
  // starts; keys read from the server's state are read at most once a millisecond.
  const bool read_keys = s.toggle_polled_at == 0 || now - s.toggle_polled_at >= s.ticks_1ms;
  if (read_keys) s.toggle_polled_at = now;
  std::array<int8_t, 256> cache;
  cache.fill(-1);
  // Presses the hooks counted since the last poll, by key; taken once per poll for every output
  // on that key, before the key is read, so that a press between the two is not taken twice.
  std::array<uint32_t, 256> new_presses{};
  std::bitset<256> counted;
  const bool keys_hooked = KeyState::keyboard_hook.load(kRelaxed) != nullptr;
  const bool buttons_hooked = KeyState::mouse_hook.load(kRelaxed) != nullptr;
  const int32_t bind = LiveCfg::bind_vk.load(kRelaxed);
  for (size_t j = 0; j < s.runtime.size() && j < s.outputs.size(); ++j) {
    const OutputRuntime& r = s.runtime[j];
    if (!r.Has(Flag::enabled) || r.Has(Flag::hold)) continue;
    const uint32_t a = ActivationKeyOf(static_cast<uint32_t>(r.activation_key), bind);
    if (a < 1 || a > 255) continue;
    const bool hooked = KeyNames::IsMouseButton(a) ? buttons_hooked : keys_hooked;
    if (!hooked && !read_keys) continue;
    if (!counted[a]) {
      counted.set(a);
      const uint32_t total = KeyState::presses[a].load(kRelaxed);
      new_presses[a] = s.toggle_keys[a] ? total - s.presses_seen[a] : 0;
      s.presses_seen[a] = total;
    }
    OutputLive& live = s.live[j];
    if (read_keys && cache[a] < 0) cache[a] = KeyDownNow(s, a) ? 1 : 0;
    const bool down = read_keys ? cache[a] == 1 : live.toggle_key_down;
    // A hooked key counts its presses, so a tap that began and ended since the last poll still
    // switches once; without the hook only a key found down after being up is a press.
    const uint32_t taps = hooked ? new_presses[a] : (down && !live.toggle_key_down ? 1 : 0);
    live.toggle_key_down = down;
    // Every tap switches once, however many a late poll finds: the count decides where it ends.
    for (uint32_t t = 0; t < taps; ++t) {
      if (j > 63) {
        PostToggleToast(j, false);
        continue;
      }
      const bool on = FlipToggleBit(j);
      InputTrace::Note(InputTrace::Kind::kToggle, static_cast<uint32_t>(j), on ? 1 : 0, InputTrace::PassMark());
      // Switched on, it clicks now and its schedule starts afresh: a due time left from before
      // it was switched off would otherwise put two clicks a fraction of an interval apart.
      // Switched off, what it still has queued is dropped, as when a hold ends: the clicks stop
      // with the tap, not when a lagging display server has taken the backlog.
      if (on) live.due = 0;
      if (!on) InputSender::DropQueued();
      PostToggleToast(j, on);
    }
  }
  s.toggle_keys = counted;
}

int64_t IdleWaitMicros(const EngineState& s) {
  constexpr int64_t kPollUs = 2000;
  const bool keys_hooked = KeyState::keyboard_hook.load(kRelaxed) != nullptr;
  const bool buttons_hooked = KeyState::mouse_hook.load(kRelaxed) != nullptr;
  // The hooks end the wait on every physical change of a key or button; the wheel leaves only a
  // latch behind, and a missing hook reports nothing.
  const auto reported = [&](uint32_t key) {
    if (key == 0) return true;  // never down
    if (key > 254) return false;
    return KeyNames::IsMouseButton(key) ? buttons_hooked : keys_hooked;
  };
  const int32_t bind = LiveCfg::bind_vk.load(kRelaxed);
  for (size_t j = 0; j < s.runtime.size() && j < s.outputs.size(); ++j) {
    const OutputRuntime& r = s.runtime[j];
    if (!r.Has(Flag::enabled)) continue;
    // The idle trigger follows the time since the user's last input, which no event reports.
    if (s.outputs[j].idle_trigger.enabled) return kPollUs;
    const uint32_t a = ActivationKeyOf(static_cast<uint32_t>(r.activation_key), bind);
    if (!reported(a)) return kPollUs;
    if (r.Has(Flag::burst) && !reported(static_cast<uint32_t>(r.burst_key))) return kPollUs;
    // A toggle press the last poll did not take yet (the poll runs at most once a millisecond).
    if (!r.Has(Flag::hold) && a <= 255 && KeyState::presses[a].load(kRelaxed) != s.presses_seen[a]) return kPollUs;
  }
  return kIdleBackstopUs;
}

bool AnyOutputActive(EngineState& s) {
  const int32_t bind = LiveCfg::bind_vk.load(kRelaxed);
  bool any = false;
  for (size_t j = 0; j < s.runtime.size() && j < s.outputs.size(); ++j) {
    const OutputRuntime& r = s.runtime[j];
    if (!r.Has(Flag::enabled)) continue;
    const uint32_t a = ActivationKeyOf(static_cast<uint32_t>(r.activation_key), bind);
    auto fill = [&](int32_t key) {
      if (key >= 1 && key <= 254) GetCachedKeyState(s, static_cast<uint32_t>(key));
    };
    fill(static_cast<int32_t>(a));
    if (r.Has(Flag::boost)) fill(r.boost_key);
    fill(r.lock_key);
    if (r.chord_modifier != 0) {
      fill(17);
      fill(16);
      fill(18);
    }
    if (any) continue;
    if (s.live[j].locked) any = true;
    else if (r.Has(Flag::burst) && GetCachedKeyState(s, static_cast<uint32_t>(r.burst_key))) any = true;
    else if (a == 0) continue;
    else if (r.Has(Flag::hold)) any = GetCachedKeyState(s, a);
    else any = j <= 63 && (toggle_mask.load(kRelaxed) >> j & 1u);
  }
  return any;
}

// Stored only on a change: the main loop reads it on every pass, the engine writes it on every one.
void PublishActive(bool active) {
  if (outputs_active.load(kRelaxed) != active) outputs_active.store(active, kRelaxed);
}

void EndAllHolds(EngineThread& e) {
  EngineState& s = e.state;
  ReleaseClip(s);
  PerfMode::Enter(e.perf_active);
  for (size_t j = 0; j < s.live.size() && j < s.runtime.size(); ++j) {
    if (s.live[j].hold_active) EndHold(s, j);
  }
}

EngineWaitPlan PlanEngineWait(const EngineWaitInputs& in) {
  using Plan = EngineWaitPlan;
  if (in.remaining == 0) return {};
  if (in.rate == 0) return {Plan::kSpin, 0, in.remaining < in.ticks_200us ? 1 : 2};
  const uint64_t r_us = in.remaining * 1'000'000 / in.rate;
  const int pauses = in.remaining < in.ticks_200us ? 1 : (in.high_res || in.remaining < in.ticks_2ms) ? 2 : 4;
  if (in.high_res) {
    // A backlog, or a click not yet handed to the display server, means the next click leaves
    // behind it whatever this thread does: the server is behind.
    Pacing::WaitLook look;
    look.remaining_ns = static_cast<int64_t>(r_us) * 1000;
    look.margin_ns = static_cast<int64_t>(in.margin_us) * 1000;
    look.processors_busy = in.busy;
    look.server_behind = in.behind || in.unsent;
    const Pacing::WaitStep step = Pacing::PlanWait(look);
    switch (step.kind) {
      case Pacing::WaitStep::kDone: return {};
      case Pacing::WaitStep::kSpin: return {Plan::kSpin, 0, pauses};
      case Pacing::WaitStep::kSleepThenSpin:
        return {Plan::kSleepBeforeClick, static_cast<uint64_t>(step.sleep_ns / 1000), 0};
      // To the deadline and a microsecond past it, so that the look after it finds it reached.
      case Pacing::WaitStep::kSleep: return {Plan::kSleep, r_us + 1, 0};
    }
  }
  // Coarse sleeps: they may end a millisecond and more late, so the last 1.5 ms spins, but for the
  // cases where a spin would only keep the display server or other work off a processor.
  if (!Pacing::MaySpin(in.busy, in.behind || in.unsent)) return {Plan::kSleep, r_us + 1, 0};
  if (in.remaining >= in.ticks_2ms && r_us > 2000) return {Plan::kSleep, r_us - 1500, 0};
  return {Plan::kSpin, 0, pauses};
}

bool WaitUntil(EngineThread& e, uint64_t target) {
  EngineState& s = e.state;
  uint64_t margin = UINT64_MAX;  // the spin margin of this wait, once known
  for (;;) {
    if (Quit()) {
      Shutdown(e);
      return false;
    }
    if (ConfigGeneration.load(kRelaxed) != s.generation) return true;
    // A key went down or up: the next pass looks at it now, not at the next due click.
    if (wake_word.load(kRelaxed) != e.wake_seen) return true;
    const uint64_t now = NowTicks();
    EngineWaitInputs in;
    in.remaining = now >= target ? 0 : target - now;
    in.rate = s.rate;
    in.ticks_200us = s.ticks_200us;
    in.ticks_2ms = s.ticks_2ms;
    in.high_res = e.timer_high_res;
    in.unsent = InputSender::Unsent();
    if (in.remaining != 0 && s.rate != 0) {
      in.behind = InputSender::Behind();
      in.busy = !in.behind && platform::ProcessorsBusy();
      if (margin == UINT64_MAX && e.timer_high_res) margin = SpinMarginMicros(e, in.remaining * 1'000'000 / s.rate);
      in.margin_us = margin == UINT64_MAX ? 0 : margin;
    }
    const EngineWaitPlan plan = PlanEngineWait(in);
    switch (plan.kind) {
      case EngineWaitPlan::kDone: return true;
      case EngineWaitPlan::kSpin: Pauses(plan.pauses); break;
      case EngineWaitPlan::kSleep:
      case EngineWaitPlan::kSleepBeforeClick: {
        const int64_t began = InputTrace::On() ? platform::SteadyNanos() : 0;
        const bool before_click = plan.kind == EngineWaitPlan::kSleepBeforeClick;
        if (before_click) SleepBeforeClick(e, plan.micros);
        else SleepOrWake(e, static_cast<int64_t>(plan.micros));
        InputTrace::Note(InputTrace::Kind::kSlept, static_cast<uint32_t>(std::min<uint64_t>(plan.micros, UINT32_MAX)),
                         before_click ? 1 : 0, static_cast<uint64_t>(began));
        break;
      }
    }
  }
}

bool EnginePass(EngineThread& e) {
  EngineState& s = e.state;
  if (Quit()) {
    Shutdown(e);
    return false;
  }
  if (!running.load(kRelaxed)) {
    // The first pass that finds the clicker off resets, and the next sleeps until it is back.
    if (!e.off_reset_done) {
      PublishActive(false);
      ClickerOffReset(e);
      e.off_reset_done = true;
      return true;
    }
    // Every switch on and the shutdown change the flags and then take the mutex before they
    // notify, so no change is missed between the look and the wait: the clicker off costs no
    // wake-ups at all.
    std::unique_lock lock(mutex);
    cv.wait(lock, [] { return running.load(kRelaxed) || Quit(); });
    return true;
  }
  e.off_reset_done = false;
  // Before any key is read: a change from here on ends this pass's wait.
  e.wake_seen = wake_word.load(std::memory_order_acquire);

  PollForeground(s, NowTicks());
  if (!s.target_filter.empty() && !s.target_match) {
    PublishActive(false);
    ForgetKeyPresses(s);
    PortableSleepMs(20);
    return true;
  }

  if (g_key_capture.active.load(kRelaxed)) {
    PublishActive(false);
    s.capture_seen = true;
    ForgetKeyPresses(s);
    PortableSleepMs(10);
    return true;
  }
  if (s.capture_seen) {
    s.capture_seen = false;
    toggle_mask.store(0);
    for (size_t j = 0; j < s.live.size(); ++j) {
      OutputLive& o = s.live[j];
      o.bursts = {};
      o.burst_key_down = false;
      // A hold that a capture interrupted ends as any hold does, so no button stays down.
      if (o.hold_active && j < s.runtime.size()) EndHold(s, j);
      o.hold_active = false;
    }
    PortableSleepMs(300);
    ForgetKeyPresses(s);
    return true;
  }

  s.Refresh();
  if (s.outputs.empty()) {
    PublishActive(false);
    ForgetKeyPresses(s);
    PortableSleepMs(100);
    return true;
  }

  uint64_t now = NowTicks();
  RefreshTicks(s, now);
  // Only a region guard reads the cursor; without one nothing is asked of the display server.
  if (s.cursor_needed && (now - s.cursor_read_at >= s.ticks_50ms || s.cursor_read_at == 0)) {
    // Never a round trip here: a busy display server would stall the clicks and the keys.
    platform::LatestCursorPos(&s.cursor_pos);
    s.cursor_read_at = now;
  }

  if (LiveCfg::safety_limit.load(kRelaxed) || !s.window_rules.empty()) {
    for (;;) {
      if (Quit()) {
        Shutdown(e);
        return false;
      }
      if (!Throttled(s, NowTicks())) break;
      SleepMs(1);
    }
  }

  ++s.key_pass;
  InputSender::BeginPass();
  // Before the pass reads any key: what the hooks noted before this mark, it sees.
  InputTrace::BeginPass();
  UpdateIdle(s);
  now = NowTicks();
  if (!s.started) FirstPass(s, now);

  for (size_t j = 0; j < s.runtime.size() && j < s.live.size(); ++j) {
    if (!s.runtime[j].Has(Flag::enabled)) continue;
    uint64_t& due = s.live[j].due;
    if (due != 0 && due < now && now - due > s.runtime[j].interval) due = now;
  }

  PollToggleKeys(s, now);

  const bool active = AnyOutputActive(s);
  PublishActive(active);
  if (!active) {
    EndAllHolds(e);
    // The wheel latches have been read for this pass; a later turn sets them again.
    ClearWheelLatches();
    SleepOrWake(e, IdleWaitMicros(s));
    return true;
  }

  PerfMode::Enter(e.perf_active);
  uint64_t min_wait = kNoWait;
  // Each step measures its wait from a later reading, so a target from here is never late.
  const uint64_t steps_start = NowTicks();
  for (size_t j = 0; j < s.outputs.size(); ++j) OutputStep(s, j, steps_start, min_wait);
  ClearWheelLatches();

  if (min_wait == kNoWait) {
    SleepOrWake(e, 500);
    return true;
  }
  if (min_wait == 0) {
    platform::CpuPause();
    return true;
  }
  return WaitUntil(e, steps_start + min_wait);
}

void ThreadMain() {
  platform::NameCurrentThread("tavrin:engine");
  PerfMode::ResolveOnEngineStart();
  InputSender::Start();
  const platform::PriorityChange priority = platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
  platform::PinCurrentThreadToSecondLastCpu(priority);
  // Measured once, here, where a few milliseconds of sleeping delay no click.
  platform::FineWakeLateness();
  EngineThread engine;
  SeedGenerators(engine.state);
  while (EnginePass(engine)) {
  }
  platform::UndoThreadPriority(priority);
}

std::thread StartThread() {
  quit = false;
  return std::thread(ThreadMain);
}

}  // namespace ClickEngine
