#pragma once
// The program's periodic keyboard poll on the UI thread: key capture, the four global hotkeys of
// the active profile, the sequence hotkeys (chords, triggers, schedules, the play, stop, run,
// pause, pick and record keys) and timed auto-save. Everything here runs on the UI thread except
// the page's setters of trigger_chords, await_release and selected_seq, which take the mutexes.
//
// Lock order: chords_mutex before SeqPlay::mutex and the sequence library's mutex (the chord step
// starts sequences while holding it). await_release_mutex and selected_seq_mutex are leaves, held
// only for a lookup, change or copy.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/sequence_store.h"
#include "platform/window.h"
#include "store/seq_library.h"

// Calls into the layers above the engine (sequence playback, the recorder, the screen, the page,
// the main window and the tray). The layers install them at start-up; an unset hook does nothing
// and reads as false, 0 or empty.
namespace HotkeyHooks {
// Sequence playback.
inline std::function<void(const std::string& id)> seq_start;
inline std::function<void(const std::string& id)> seq_stop;
inline std::function<bool(const std::string& id)> seq_is_running;
inline std::function<void()> seq_stop_all;
// Under the running-sequence mutex: resumes every paused run not asked to stop when there is
// one and returns true; else pauses every such run and returns false.
inline std::function<bool()> seq_toggle_pause_all;
// Whether a key is physically down (the physical-key hook's table; injected input never counts).
inline std::function<bool(uint32_t vk)> is_phys_key_down;
// One screen pixel as 0x00BBGGRR; 0 when the screen cannot be read.
inline std::function<uint32_t(int32_t x, int32_t y)> read_pixel;

// The recorder. record_active unset means there is no recorder: the record hotkey does nothing.
struct RecordOptions {
  bool mouse_moves = false, clicks = true, keys = true, delays = true;
  int32_t min_delay_ms = 1;
};
inline std::function<bool()> record_active;
inline std::function<void(const std::string& id, const RecordOptions& options)> record_start;
inline std::function<std::vector<SeqAction>()> record_stop;
inline std::function<std::string()> record_seq_id;

// The page.
inline std::function<void(const std::string& json)> post_json;
inline std::function<void()> send_state;  // the state message now, not forced

// The main window (0 while there is none) and the tray icon shown while it is hidden to the
// tray.
inline std::function<platform::WindowId()> main_window;
inline std::function<void()> tray_remove;

// Tests: every hook unset.
void Clear();
}  // namespace HotkeyHooks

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
};

// The last look at one of the global hotkeys.
struct EdgeEntry {
  bool down = false;
  int64_t last_fired = 0;
};

struct PollEdge {
  bool was_down = false;
  int64_t last_fired = 0;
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
// Shared by the toggle, emergency, profile-cycle and show-window hotkeys, by key code.
extern std::array<EdgeEntry, 256> edge_state;
extern int64_t autosave_last;
extern uint32_t autosave_count;
extern uint32_t tick_count;

// Keyed by sequence id, or "chord_<position>" for chords.
extern std::map<std::string, TriggerState> trigger_state;
extern std::vector<SeqSummary> summaries;
extern uint64_t summaries_version;
extern int64_t last_schedule_minute;

extern PollEdge play_all_edge, stop_all_edge, run_selected_edge, pause_edge, pick_pos_edge,
    pick_color_edge, record_edge;

// One tick of the hotkeys; the main loop calls it every 16 ms.
void Tick();
// The sequence hotkeys, at the end of every tick.
void Poll();

// Tests: every value above back to its start.
void Reset();

}  // namespace Hotkeys
