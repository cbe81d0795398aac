#pragma once
// The parts of the state message, one file per group of parts; state_message.cpp puts them
// together in the message's order. UI thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/appearance_preset.h"
#include "model/game_profile.h"
#include "model/output.h"
#include "model/profile.h"
#include "store/store.h"

namespace StateMessage {

// state_figures.cpp: the clicker's live figures that open the message (up to "seqStep" and the
// comma after it), the "sys" object and the "desktop" object. `now` and `hz` are the time-stamp
// counter and its ticks per second (0 when unknown).
std::string HeaderText(uint64_t now, uint64_t hz);
std::string SysText(int32_t jitter);
std::string DesktopText();

// state_outputs.cpp: the "outputs" array, one entry per output the engine runs.
std::string OutputsText(const std::vector<Output>& outputs, uint64_t now, uint64_t hz);

// state_settings.cpp: the profile lists, the "config" object's members and the appearance
// presets.
std::string ProfilesText(const std::vector<ProfileSummary>& summaries);
std::string GameProfilesText(const std::vector<GameProfile>& games);
std::string ConfigText(const Profile& profile, int32_t jitter);
std::string PresetsText(const std::vector<AppearancePreset>& presets);

// state_sequences.cpp: the runs as the page sees them, and the "seqs" array, reused while neither
// the library nor the runs changed (the text lives until the next call).
struct RunsView {
  // One item per run not asked to stop, in the run table's order: the id, then "p" when the run
  // is paused or "r" otherwise, then ";". Any run starting, stopping, pausing or resuming changes it.
  std::string signature;
  // The same runs by id: true when paused.
  std::unordered_map<std::string, bool> paused;
};
RunsView ReadRuns();
const std::string& SeqsText(const RunsView& runs);
// Counts the builds of that text: the same count is the same text, without comparing megabytes.
uint64_t SeqsTextBuild();
void ResetSeqsCache();

}  // namespace StateMessage
