// The sequence side of the hotkey tick: chords, trigger keys, daily schedules, the global
// sequence keys, the pick keys and the record key.
#include "sequence/sequence_hotkeys.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "model/activity_log.h"
#include "model/toast_queue.h"
#include "platform/async_key_state.h"
#include "platform/cursor.h"
#include "platform/timing.h"
#include "platform/window.h"
#include "sequence/click_pick.h"
#include "sequence/phys_key_hook.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"
#include "sequence/seq_record.h"
#include "sequence/sequence_services.h"
#include "store/seq_library.h"

namespace SeqHotkeys {
namespace {

std::vector<TriggerChord> trigger_chords;  // guarded by chords_mutex
std::mutex chords_mutex;
// Sequences whose trigger key was just set by the page.
std::set<std::string> await_release;  // guarded by await_release_mutex
std::mutex await_release_mutex;
std::string selected_seq;  // guarded by selected_seq_mutex
std::mutex selected_seq_mutex;

}  // namespace

void SetTriggerChords(std::vector<TriggerChord> chords) {
  std::lock_guard lock(chords_mutex);
  trigger_chords.swap(chords);
}

std::vector<TriggerChord> TriggerChords() {
  std::lock_guard lock(chords_mutex);
  return trigger_chords;
}

void AwaitRelease(const std::string& id) {
  std::lock_guard lock(await_release_mutex);
  await_release.insert(id);
}

bool AwaitingRelease(const std::string& id) {
  std::lock_guard lock(await_release_mutex);
  return await_release.contains(id);
}

void SetSelectedSequence(std::string id) {
  std::lock_guard lock(selected_seq_mutex);
  selected_seq.swap(id);
}

std::string SelectedSequence() {
  std::lock_guard lock(selected_seq_mutex);
  return selected_seq;
}

std::map<std::string, TriggerState> trigger_state;
std::vector<SeqSummary> summaries;
uint64_t summaries_version = UINT64_MAX;
int64_t last_schedule_minute = -1;

PollEdge play_all_edge, stop_all_edge, run_selected_edge, pause_edge, pick_pos_edge, pick_color_edge, record_edge;

namespace {

// A press that comes 80 ms or less after the last accepted one is a bounce.
constexpr int64_t kPressGapNanos = 80'000'000;
// A trigger key counts as released once it has been up this long.
constexpr int64_t kReleaseNanos = 40'000'000;

bool AsyncDown(int32_t code) {
  const bool down = (platform::GetAsyncKeyState(code) & 0x8000) != 0;
  ClickerHotkeys::MarkRead(code, down);
  return down;
}

bool PhysDown(int32_t code) { return SeqPlay::IsPhysKeyDown(static_cast<uint32_t>(code)); }

bool IsHotkeyCode(int32_t code) { return code >= 1 && code <= 254; }

// Trigger keys may also be the wheel latches.
bool IsTriggerCode(int32_t code) { return IsHotkeyCode(code) || KeyState::IsWheelCode(code); }

// Whether a sequence's trigger reads a wheel latch.
bool s_wheel_triggers = false;

void RefreshSummaries() {
  const uint64_t version = g_seq_library.Version();
  if (version == summaries_version) return;
  summaries = g_seq_library.Summaries();
  summaries_version = version;
  s_wheel_triggers = false;
  for (const SeqSummary& s : summaries) {
    s_wheel_triggers =
        s_wheel_triggers || KeyState::IsWheelCode(s.trigger_key) || KeyState::IsWheelCode(s.trigger_modifier);
  }
}

// Whether a combination of keys, down now, went down before the last of `halts` halts: every
// key of it was last pressed before that halt. The tick reads the keys late; the emergency key
// acts at once on the hook thread, so such a press may already have been answered by a halt.
// Codes of 0 are no part of the combination.
bool DownBeforeHalt(std::initializer_list<int32_t> codes, uint32_t halts) {
  bool any = false;
  for (const int32_t code : codes) {
    if (code == 0) continue;
    if (!KeyState::PressedBeforeHalt(static_cast<uint32_t>(code), halts)) return false;
    any = true;
  }
  return any;
}

// A chord's keys come from the display server, which also counts other programs' input: a key
// that the hooks do not hold down was pressed by a program, at a moment no hook stamped, and
// leaves the chord's press to count as new.
bool ChordDownBeforeHalt(const TriggerChord& chord, uint32_t halts) {
  const auto held_from_before = [halts](int32_t code) {
    return code >= 1 && code <= 255 &&
           KeyState::Activation[static_cast<size_t>(code)].load(std::memory_order_relaxed) != 0 &&
           KeyState::PressedBeforeHalt(static_cast<uint32_t>(code), halts);
  };
  return held_from_before(chord.vk) && (!chord.ctrl || held_from_before(17)) &&
         (!chord.shift || held_from_before(16)) && (!chord.alt || held_from_before(18));
}

// Holds chords_mutex across the starts, which take SeqPlay::mutex after it.
bool PollChords(int64_t now, uint32_t halts) {
  bool acted = false;
  std::lock_guard lock(chords_mutex);
  for (size_t i = 0; i < trigger_chords.size(); ++i) {
    const TriggerChord& chord = trigger_chords[i];
    if (chord.vk == 0 || chord.seq_id.empty()) continue;
    // Every key of the chord is read, each a key that a hotkey uses.
    const bool key = AsyncDown(chord.vk);
    const bool ctrl = !chord.ctrl || AsyncDown(17), shift = !chord.shift || AsyncDown(16);
    const bool alt = !chord.alt || AsyncDown(18);
    const bool down = key && ctrl && shift && alt;
    TriggerState& state = trigger_state["chord_" + std::to_string(i)];
    // Its key let go and pressed again between two looks is a new press of the chord.
    const bool again = state.latch.Take(chord.vk);
    // A chord pressed before a halt is used up by it: it starts nothing while it stays down.
    if (down && (!state.down || again) && now - state.last_press >= kPressGapNanos &&
        !ChordDownBeforeHalt(chord, halts)) {
      state.last_press = now;
      SeqPlay::Start(chord.seq_id, halts);
      acted = true;
    }
    state.down = down;
  }
  return acted;
}

// One press starts at most one sequence per key combination; the rest are reported once.
struct StartedCombos {
  std::set<std::pair<int32_t, int32_t>> combos;
  bool warned = false;

  bool Claim(const SeqSummary& s) {
    if (combos.insert({s.trigger_modifier, s.trigger_key}).second) return true;
    if (!warned) {
      g_toast_manager.Push("Multiple sequences share this hotkey. Only one started. Check for duplicate bindings.", 2);
    }
    warned = true;
    return false;
  }
};

// While the page has just bound the key, it must be seen up once before it acts.
bool HoldUntilReleased(const std::string& id, bool pressed, TriggerState& state) {
  {
    std::lock_guard lock(await_release_mutex);
    if (!await_release.contains(id)) return false;
    if (!pressed) await_release.erase(id);
  }
  state.down = pressed;
  return true;
}

// The trigger's key counts as released: a hold trigger's run stops.
bool Release(const SeqSummary& s, TriggerState& state) {
  state.down = false;
  state.release_pending = false;
  if (s.activation_mode != 1) return false;
  SeqPlay::Stop(s.id);
  LogSession("Sequence stopped (hold released): " + s.name);
  return true;
}

bool PollHoldTrigger(const SeqSummary& s, bool pressed, int64_t now, uint32_t halts, TriggerState& state,
                     StartedCombos& started) {
  bool acted = false;
  if (pressed) {
    state.release_pending = false;
    if (!state.down && started.Claim(s)) {
      SeqPlay::Start(s.id, halts);
      LogSession("Sequence started (hold): " + s.name);
      acted = true;
    }
    state.down = true;
  } else if (state.down) {
    if (!state.release_pending) {
      state.release_pending = true;
      state.release_start = now;
    } else if (now - state.release_start >= kReleaseNanos) {
      acted = Release(s, state);
    }
  }
  return acted;
}

bool PollToggleTrigger(const SeqSummary& s, bool pressed, int64_t now, uint32_t halts, TriggerState& state,
                       StartedCombos& started) {
  bool acted = false;
  if (pressed && !state.down) {
    if (now - state.last_press >= kPressGapNanos) {
      state.last_press = now;
      if (SeqPlay::IsRunning(s.id)) {
        SeqPlay::Stop(s.id);
        LogSession("Sequence stopped by trigger: " + s.name);
        acted = true;
      } else if (started.Claim(s)) {
        SeqPlay::Start(s.id, halts);
        LogSession("Sequence started by trigger: " + s.name);
        acted = true;
      }
    }
    state.release_pending = false;
    state.down = true;
  } else if (pressed) {
    state.release_pending = false;
  } else if (state.down) {
    if (!state.release_pending) {
      state.release_pending = true;
      state.release_start = now;
    }
    if (now - state.release_start >= kReleaseNanos) Release(s, state);
  } else {
    state.release_pending = false;
  }
  return acted;
}

bool PollTriggers(int64_t now, uint32_t halts) {
  bool acted = false;
  StartedCombos started;
  for (const SeqSummary& s : summaries) {
    if (!IsTriggerCode(s.trigger_key)) continue;
    TriggerState& state = trigger_state[s.id];
    if (!s.enabled) {
      // Remembering the key's state means enabling a sequence while its key is held does not
      // start it until the key is pressed again.
      state.down = PhysDown(s.trigger_key);
      continue;
    }
    // A tap that began and ended between two polls counts as the key having been down.
    const bool tapped = IsHotkeyCode(s.trigger_key) && state.latch.Take(s.trigger_key);
    bool pressed = (PhysDown(s.trigger_key) || tapped) && (s.trigger_modifier == 0 || PhysDown(s.trigger_modifier));
    if (HoldUntilReleased(s.id, pressed, state)) continue;
    // Let go and pressed again between two looks (with nothing running or clicking the loop looks
    // only every 200 to 250 ms): the hooks' times say whether the key was up long enough to count
    // as released.
    if (pressed && tapped && state.down &&
        KeyState::UpMsBeforeLastPress(static_cast<uint32_t>(s.trigger_key)) >= kReleaseNanos / 1'000'000) {
      acted |= Release(s, state);
    }
    // A press that a halt came after is not one: the trigger acts on the next press. One the
    // poll already counted (the run it started was stopped by the halt) keeps its course.
    if (pressed && !state.down && DownBeforeHalt({s.trigger_key, s.trigger_modifier}, halts)) pressed = false;
    if (s.activation_mode == 1) {
      acted |= PollHoldTrigger(s, pressed, now, halts, state, started);
    } else {
      acted |= PollToggleTrigger(s, pressed, now, halts, state, started);
    }
  }
  return acted;
}

// Each scheduled time fires in the first call of its minute only, and not at all when a halt
// came after the minute began and before that call.
bool PollSchedule(uint32_t halts) {
  const platform::LocalTime local = platform::Now();
  const int64_t minute = local.hour * 60 + local.minute;
  if (minute == last_schedule_minute) return false;
  last_schedule_minute = minute;
  if (KeyState::HaltedWithin(local)) return false;
  bool acted = false;
  for (const SeqSummary& s : summaries) {
    if (!s.enabled || !s.schedule_enabled || s.schedule_hour != local.hour || s.schedule_minute != local.minute) {
      continue;
    }
    if (SeqPlay::IsRunning(s.id)) continue;
    SeqPlay::Start(s.id, halts);
    LogSession("Sequence scheduled start: " + s.name);
    acted = true;
  }
  return acted;
}

// A fresh press of a global key at least 80 ms after the key last acted: down now and not at the
// last look, or tapped since. The caller moves last_fired when it acts.
bool FreshPress(PollEdge& edge, bool down, bool tapped, int64_t now) {
  const bool fresh = ((down && !edge.was_down) || tapped) && now - edge.last_fired >= kPressGapNanos;
  edge.was_down = down;
  return fresh;
}

bool PhysPress(PollEdge& edge, int32_t code, int64_t now) {
  if (!IsHotkeyCode(code)) return false;
  const bool tapped = edge.latch.Take(code);
  return FreshPress(edge, PhysDown(code), tapped, now);
}

const SeqSummary* FindEnabled(const std::string& id) {
  for (const SeqSummary& s : summaries) {
    if (s.enabled && s.id == id) return &s;
  }
  return nullptr;
}

void RunSelected(uint32_t halts) {
  const std::string selected = SelectedSequence();
  const SeqSummary* target = FindEnabled(selected);
  for (size_t i = 0; target == nullptr && i < summaries.size(); ++i) {
    if (summaries[i].enabled) target = &summaries[i];
  }
  if (target == nullptr) return;
  if (SeqPlay::IsRunning(target->id)) {
    SeqPlay::Stop(target->id);
    LogSession("Sequence stopped (run-selected hotkey)");
    return;
  }
  SeqPlay::Start(target->id, halts);
  LogSession("Sequence started (run-selected hotkey)");
  if (!LiveCfg::seq_minimize_on_run) return;
  const platform::WindowId window = InputSender::OwnWindow();
  if (window != 0) platform::ShowWindow(window, platform::ShowCommand::kMinimize);
}

bool PollGlobalKeys(int64_t now, uint32_t halts) {
  bool any_enabled = false;
  for (const SeqSummary& s : summaries) any_enabled = any_enabled || s.enabled;
  if (!any_enabled) return false;
  bool acted = false;

  // The keys that start runs, as the triggers: a press from before a halt is used up by it.
  const int32_t play_all = LiveCfg::seq_play_all_hotkey;
  if (PhysPress(play_all_edge, play_all, now) && !DownBeforeHalt({play_all}, halts)) {
    play_all_edge.last_fired = now;
    for (const SeqSummary& s : summaries) {
      if (s.enabled) SeqPlay::Start(s.id, halts);
    }
    ClickEngine::Wake();
    LogSession("Play all sequences (hotkey)");
    acted = true;
  }
  if (PhysPress(stop_all_edge, LiveCfg::seq_stop_all_hotkey, now)) {
    stop_all_edge.last_fired = now;
    SeqPlay::StopAll();
    LogSession("Stop all sequences (hotkey)");
    acted = true;
  }
  const int32_t run_selected = LiveCfg::seq_run_selected_hotkey;
  if (PhysPress(run_selected_edge, run_selected, now) && !DownBeforeHalt({run_selected}, halts)) {
    bool owned_by_trigger = false;
    for (const SeqSummary& s : summaries)
      owned_by_trigger = owned_by_trigger || (s.enabled && s.trigger_key == run_selected);
    if (!owned_by_trigger) {
      run_selected_edge.last_fired = now;
      RunSelected(halts);
      acted = true;
    }
  }
  if (PhysPress(pause_edge, LiveCfg::seq_pause_hotkey, now)) {
    pause_edge.last_fired = now;
    const bool resumed = SeqPlay::PauseOrResumeAll();
    LogSession(resumed ? "Sequences resumed (hotkey)" : "Sequences paused (hotkey)");
    acted = true;
  }
  return acted;
}

// Ctrl with the key reports the pointer's position and the colour under it to the page.
void PollPick(PollEdge& edge, int32_t code, const char* type, int64_t now) {
  if (!IsHotkeyCode(code)) return;
  const bool ctrl = AsyncDown(17);
  const bool down = AsyncDown(code) && ctrl;
  if (!FreshPress(edge, down, false, now)) return;
  edge.last_fired = now;
  int32_t x = 0, y = 0;
  platform::GetCursorPos(&x, &y);
  // A screen that cannot be read reports black.
  const ScreenCapture::ColorRef pixel = ScreenCapture::ReadPixel(x, y);
  const uint32_t color = pixel == ScreenCapture::kClrInvalid ? 0 : pixel;
  if (g_sequence_services.post_json) g_sequence_services.post_json(ClickPick::CommitMessage(type, x, y, color));
}

void StartRecording() {
  const std::string id = SelectedSequence();
  if (id.empty() || !g_seq_library.FindById(id)) return;
  if (g_sequence_services.record_start) g_sequence_services.record_start(id, SequenceServices::RecordOptions{});
  LogSession("Recording started (hotkey): " + id);
  g_toast_manager.Push("Recording started", 0);
}

// Without a recorder the key is left alone entirely. True when the key fired: the page then
// hears of it whether or not anything was recorded.
bool PollRecord(int64_t now) {
  const int32_t code = LiveCfg::seq_record_hotkey;
  if (!IsHotkeyCode(code) || !g_sequence_services.record_active) return false;
  if (!PhysPress(record_edge, code, now)) return false;
  record_edge.last_fired = now;
  if (!EndRecording("hotkey")) StartRecording();
  return true;
}

bool AnyEnabled() {
  const std::vector<SeqSummary> list = g_seq_library.Summaries();
  return std::any_of(list.begin(), list.end(), [](const SeqSummary& s) { return s.enabled; });
}

}  // namespace

bool IsProgramHotkey(uint32_t vk, bool ctrl_down) {
  if (!IsHotkeyCode(static_cast<int32_t>(vk))) return false;
  const auto is = [vk](int32_t key) { return static_cast<int32_t>(vk) == key; };
  if (ClickerHotkeys::IsGlobalHotkey(vk) || is(LiveCfg::seq_record_hotkey)) return true;
  if (ctrl_down && (is(LiveCfg::color_pick_pos_hotkey) || is(LiveCfg::color_pick_color_hotkey))) return true;
  // The global sequence keys act only while a sequence is enabled (PollGlobalKeys).
  const bool sequence_key = is(LiveCfg::seq_play_all_hotkey) || is(LiveCfg::seq_stop_all_hotkey) ||
                            is(LiveCfg::seq_run_selected_hotkey) || is(LiveCfg::seq_pause_hotkey);
  return sequence_key && AnyEnabled();
}

bool EndRecording(const std::string& how) {
  const SequenceServices& services = g_sequence_services;
  if (!services.record_active || !services.record_active()) return false;
  std::vector<SeqAction> steps = services.record_stop ? services.record_stop() : std::vector<SeqAction>{};
  const std::string id = services.record_seq_id ? services.record_seq_id() : std::string();
  const size_t count = steps.size();
  if (SeqRecord::StoreSteps(id, std::move(steps), false)) {
    LogSession("Recording stopped (" + how + ") \xE2\x80\x94 " + std::to_string(count) + " actions");
  }
  g_toast_manager.Push("Recording stopped", 1);
  return true;
}

void Poll() {
  const int64_t now = platform::SteadyNanos();
  RefreshSummaries();
  // A run may wait for a wheel turn or turn the wheel itself (a run's start marks it at once).
  KeyState::WatchWheel(KeyState::kWheelBySequences, s_wheel_triggers || SeqPlay::AnyRunning());
  // Before any key is read: a halt after this is answered by SeqPlay::Start.
  const uint32_t halts = KeyState::Halts();
  bool acted = PollChords(now, halts);
  acted |= PollTriggers(now, halts);
  acted |= PollSchedule(halts);
  acted |= PollGlobalKeys(now, halts);
  PollPick(pick_pos_edge, LiveCfg::color_pick_pos_hotkey, "pickPosCommit", now);
  PollPick(pick_color_edge, LiveCfg::color_pick_color_hotkey, "pickColorCommit", now);
  acted |= PollRecord(now);
  if (acted && g_sequence_services.send_state) g_sequence_services.send_state();
}

void ResetPoll() {
  {
    std::lock_guard lock(chords_mutex);
    trigger_chords.clear();
  }
  {
    std::lock_guard lock(await_release_mutex);
    await_release.clear();
  }
  {
    std::lock_guard lock(selected_seq_mutex);
    selected_seq.clear();
  }
  trigger_state.clear();
  summaries.clear();
  summaries_version = UINT64_MAX;
  last_schedule_minute = -1;
  play_all_edge = stop_all_edge = run_selected_edge = pause_edge = pick_pos_edge = pick_color_edge = record_edge =
      PollEdge{};
}

}  // namespace SeqHotkeys

namespace SeqPlay {

bool PauseOrResumeAll() {
  bool any_paused = false;
  {
    std::lock_guard lock(mutex);
    for (const auto& [id, pb] : running) any_paused = any_paused || (pb->stop == 0 && pb->paused != 0);
  }
  std::lock_guard lock(mutex);
  for (const auto& [id, pb] : running) {
    if (pb->stop == 0) pb->SetPaused(!any_paused);
  }
  return any_paused;
}

}  // namespace SeqPlay
