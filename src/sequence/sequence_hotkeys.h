#pragma once
// The sequence side of the hotkey tick: key chords, the sequences' trigger keys, daily
// schedules, the global sequence keys (play all, stop all, run selected, pause), the pick keys
// and the record key. Everything here runs on the UI thread except the page's setters of
// trigger_chords, await_release and selected_seq, which take the mutexes.
//
// Lock order: chords_mutex before SeqPlay::mutex and the sequence library's mutex (the chord step
// starts sequences while holding it). await_release_mutex and selected_seq_mutex are leaves, held
// only for a lookup, change or copy.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/hotkeys.h"
#include "store/seq_library.h"

namespace Hotkeys {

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
  PressLatch latch;
};

// The last look at one of the global sequence, pick and record keys.
struct PollEdge {
  bool was_down = false;
  int64_t last_fired = 0;
  PressLatch latch;
};

extern std::vector<TriggerChord> trigger_chords;  // guarded by chords_mutex
extern std::mutex chords_mutex;

// Sequences whose trigger key the page has just set: the key must be seen up once before it acts.
extern std::set<std::string> await_release;  // guarded by await_release_mutex
extern std::mutex await_release_mutex;

// The sequence selected in the page.
extern std::string selected_seq;  // guarded by selected_seq_mutex
extern std::mutex selected_seq_mutex;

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

// Tests: every value above back to its start.
void ResetPoll();

}  // namespace Hotkeys

namespace SeqPlay {

// Under SeqPlay::mutex: when a run not asked to stop is paused, resumes every such run and
// returns true; otherwise pauses them all and returns false. The lock is let go between the look
// and the change.
bool PauseOrResumeAll();

}  // namespace SeqPlay
