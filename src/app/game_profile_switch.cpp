#include "app/game_profile_switch.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "engine/input_sender.h"
#include "engine/process_names.h"
#include "model/activity_log.h"
#include "platform/desktop.h"
#include "platform/timing.h"
#include "sequence/seq_play.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "ui/background.h"

namespace GameProfileSwitch {
namespace {

uint64_t s_last_look = 0;  // TickCountMs of the last look

std::string LowerBytes(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The executable name (lower case) of the process whose window is in front; empty when the main
// window is in front or the process cannot be named.
std::string ForegroundExecutable() {
  const platform::WindowId window = platform::ForegroundWindow();
  if (window == 0 || window == InputSender::OwnWindow()) return {};
  const uint32_t pid = platform::WindowProcessId(window);
  if (pid == 0) return {};
  return ProcessNames::ByPid(pid);
}

bool CanSwitch(const GameProfile& rule) { return rule.enabled && rule.auto_switch && !rule.game_exe.empty(); }

// The first enabled auto-switch rule for the executable; only that one counts, even when the
// profile it names is missing.
std::optional<GameProfile> FirstMatch(const std::string& exe) {
  for (GameProfile& rule : Store::instance->CopyGameProfiles()) {
    if (CanSwitch(rule) && LowerBytes(rule.game_exe) == exe) return std::move(rule);
  }
  return std::nullopt;
}

// Naming the process in front takes two or three round trips to the display server and a read
// of /proc; without a rule that could match, none of it is needed.
bool AnyRuleCanSwitch() {
  const std::vector<GameProfile> rules = Store::instance->CopyGameProfiles();
  return std::any_of(rules.begin(), rules.end(), CanSwitch);
}

// The rule's profile: by name, ignoring case, before its index.
uint64_t TargetIndex(const GameProfile& rule, const std::vector<Profile>& profiles) {
  if (!rule.profile_name.empty()) {
    const std::string wanted = LowerBytes(rule.profile_name);
    for (size_t i = 0; i < profiles.size(); ++i) {
      if (LowerBytes(profiles[i].name) == wanted) return i;
    }
  }
  return rule.profile_index;
}

void SwitchTo(uint64_t target, const std::string& exe) {
  Store& store = *Store::instance;
  ProfileSettings kept = std::move(store.CopyCurrentProfile().cfg);
  Profile leaving = store.CopyCurrentProfile();
  leaving.sequences = ProfileSequences(g_seq_library.Snapshot());
  store.UpdateCurrentProfile(std::move(leaving));
  store.SetCurrentIndex(target);
  Profile arriving = store.CopyCurrentProfile();
  arriving.cfg.CarryOverFrom(kept);
  LoadLibraryFromActiveProfile();
  const std::string name = arriving.name;
  store.UpdateCurrentProfile(std::move(arriving));
  g_seq_library.Save();
  store.EnsureSaveThread();
  g_activity_log.Add(LogLevel::Profile, "Auto-switched to profile: " + name + " (" + exe + ")");
  NotifyConfigChanged();
  Background::SendImage(false);
}

}  // namespace

void Tick() {
  const uint64_t now = platform::TickCountMs();
  if (now - s_last_look <= 399) return;
  s_last_look = now;
  if (!Store::instance || !AnyRuleCanSwitch()) return;
  const std::string exe = ForegroundExecutable();
  if (exe.empty()) return;
  const std::optional<GameProfile> rule = FirstMatch(exe);
  if (!rule) return;
  const std::vector<Profile> profiles = Store::instance->CopyProfiles();
  if (profiles.empty()) return;
  const uint64_t target = TargetIndex(*rule, profiles);
  if (target >= profiles.size()) return;
  if (Store::instance->CurrentIndex() == target) return;
  if (SeqPlay::AnyRunning()) return;
  SwitchTo(target, exe);
}

bool Watching() { return Store::instance && AnyRuleCanSwitch(); }

void Reset() { s_last_look = 0; }

}  // namespace GameProfileSwitch
