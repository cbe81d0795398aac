#include "engine/hotkeys.h"

namespace Hotkeys {

std::vector<TriggerChord> trigger_chords;
std::mutex chords_mutex;
std::set<std::string> await_release;
std::mutex await_release_mutex;
std::string selected_seq;
std::mutex selected_seq_mutex;

std::array<EdgeEntry, 256> edge_state{};
int64_t autosave_last = 0;
uint32_t autosave_count = 0;
uint32_t tick_count = 0;

std::map<std::string, TriggerState> trigger_state;
std::vector<SeqSummary> summaries;
uint64_t summaries_version = UINT64_MAX;
int64_t last_schedule_minute = -1;

PollEdge play_all_edge, stop_all_edge, run_selected_edge, pause_edge, pick_pos_edge,
    pick_color_edge, record_edge;

void Tick() {}
void Poll() {}

void Reset() {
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
  edge_state = {};
  autosave_last = 0;
  autosave_count = 0;
  tick_count = 0;
  trigger_state.clear();
  summaries.clear();
  summaries_version = UINT64_MAX;
  last_schedule_minute = -1;
  play_all_edge = stop_all_edge = run_selected_edge = pause_edge = pick_pos_edge =
      pick_color_edge = record_edge = PollEdge{};
}

}  // namespace Hotkeys
