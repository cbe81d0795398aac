#pragma once
// The sequence side of the hotkey tick: key chords, the sequences' trigger keys, daily
// schedules, the global sequence keys (play all, stop all, run selected, pause), the pick keys
// and the record key. Everything here runs on the UI thread except the page's setters of the
// chords, the keys awaiting release and the selected sequence, which take their own mutexes.
//
// Lock order: the chords' mutex before SeqPlay::mutex and the sequence library's mutex (the chord
// step starts sequences while holding it). The mutexes of the keys awaiting release and of the
// selected sequence are leaves, held only for a lookup, change or copy.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/hotkeys.h"
#include "store/seq_library.h"

namespace SeqHotkeys {

// A key with Ctrl, Shift and Alt conditions that starts a sequence; set by the page.
struct TriggerChord {
  bool ctrl = false, shift = false, alt = false;
  int32_t vk = 0;
  std::string seq_id;
};

// What the poll remembers of one sequence trigger or chord between calls.
struct TriggerState {
  bool down = false;
  int64_t last_press = 0;
  int64_t release_start = 0;
  bool release_pending = false;
  ClickerHotkeys::PressLatch latch;
};

// The last look at one of the global sequence, pick and record keys.
struct PollEdge {
  bool was_down = false;
  int64_t last_fired = 0;
  ClickerHotkeys::PressLatch latch;
};

// The chords the page set, swapped whole; entries without a key or a sequence are passed over.
void SetTriggerChords(std::vector<TriggerChord> chords);
std::vector<TriggerChord> TriggerChords();

// The page has just set the sequence's trigger key: the key must be seen up once before it acts.
void AwaitRelease(const std::string& id);
bool AwaitingRelease(const std::string& id);

// The sequence selected in the page, which the run-selected and record keys act on.
void SetSelectedSequence(std::string id);
std::string SelectedSequence();

// UI thread only, below.
// Keyed by sequence id, or "chord_<position>" for chords.
extern std::map<std::string, TriggerState> trigger_state;
extern std::vector<SeqSummary> summaries;
extern uint64_t summaries_version;
extern int64_t last_schedule_minute;

extern PollEdge play_all_edge, stop_all_edge, run_selected_edge, pause_edge, pick_pos_edge, pick_color_edge,
    record_edge;

// The sequence hotkeys, once per hotkey tick.
void Poll();

// Whether a key pressed now is one of the program's own hotkeys, as far as it acts at this
// moment: the four global keys of the active profile, the global sequence keys while a sequence
// is enabled, the record key, and the pick keys with Ctrl down. The sequences' trigger keys and
// chords are not: they are keys the user gave a sequence, which a recording may well contain.
// Any thread (the recorder's hook asks).
bool IsProgramHotkey(uint32_t vk, bool ctrl_down);

// Ends a running recording the way the record key's second press does: its steps replace those of
// the sequence it records into, logged as "Recording stopped (<how>) ..." with the toast
// "Recording stopped". False, with nothing done, when no recording runs. UI thread.
bool EndRecording(const std::string& how);

// Tests: every value above back to its start.
void ResetPoll();

}  // namespace SeqHotkeys

namespace SeqPlay {

// Under SeqPlay::mutex: when a run not asked to stop is paused, resumes every such run and
// returns true; otherwise pauses them all and returns false. The lock is let go between the look
// and the change.
bool PauseOrResumeAll();

}  // namespace SeqPlay
