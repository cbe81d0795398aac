#pragma once
// The four ways a page command changes a setting and makes it take effect. Each runs on the UI
// thread, the only writer of the Store's profiles and of g_global_config.
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "model/game_profile.h"
#include "model/global_config.h"
#include "model/profile.h"
#include "store/profile_switch.h"
#include "store/store.h"

namespace WebView2Bridge {

// The active profile only: copy it, change the copy, write it back (repaired and clamped), then
// ask for a save and notify.
// The same for a change that may find nothing to change (an index past the end of a list): when
// it returns false the copy is dropped, nothing is saved or notified, and the result is false.
inline bool ChangeProfileSettingIf(const std::function<bool(Profile&)>& change) {
  Store& store = *Store::instance;
  Profile copy = store.CopyCurrentProfile();
  if (!change(copy)) return false;
  store.UpdateCurrentProfile(std::move(copy));
  store.EnsureSaveThread();
  NotifyConfigChanged();
  return true;
}

inline void ChangeProfileSetting(const std::function<void(Profile&)>& change) {
  ChangeProfileSettingIf([&change](Profile& profile) {
    change(profile);
    return true;
  });
}

// The same value in every profile, so that it stays when another profile becomes active.
inline void ChangeEveryProfile(const std::function<void(Profile&)>& change) {
  Store& store = *Store::instance;
  std::vector<Profile> copies = store.CopyProfiles();
  for (Profile& p : copies) change(p);
  store.ReplaceProfiles(std::move(copies));
  store.EnsureSaveThread();
  NotifyConfigChanged();
}

// Every game profile.
inline void ChangeGameProfiles(const std::function<void(GameProfile&)>& change) {
  Store& store = *Store::instance;
  std::vector<GameProfile> copies = store.CopyGameProfiles();
  for (GameProfile& g : copies) change(g);
  store.ReplaceGameProfiles(std::move(copies));
  store.EnsureSaveThread();
  NotifyConfigChanged();
}

// Application-wide: single flags and numbers are written as single values (pass locked =
// false); strings and lists under GlobalConfig::lock held exclusively (locked = true).
inline void ChangeAppSetting(bool locked, const std::function<void(GlobalConfig&)>& change) {
  if (locked) {
    std::unique_lock hold(GlobalConfig::lock);
    change(g_global_config);
  } else {
    change(g_global_config);
  }
  Store::instance->EnsureSaveThread();
  NotifyConfigChanged();
}

}  // namespace WebView2Bridge
