#pragma once
// A Store test's world: the data folder and diagnostic log in a temporary folder, the global
// objects back at their start values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/seq_undo_history.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "store/data_files.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"
#include "temp_dir.h"

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    platform::fake::FolderPaths().data = dir.path() + "/Tavrin";
    platform::fake::FolderPaths().runtime = dir.path();
    DiagLog::Reset();
    DataFiles::Reset();
    GlobalConfig::Reset();
    g_seq_library.Reset();
    g_seq_undo_history.Clear();
    g_activity_log.Clear();
    g_toast_manager.Clear();
    g_model_services.notifications_on = [] { return true; };
    applied = 0;
    pushes = 0;
    g_store_services.apply_profile = [this] { ++applied; };
    g_store_services.request_state_push = [this] { ++pushes; };
    Store::instance = std::make_unique<Store>();
  }
  void TearDown() override {
    // The Store first: its save thread reads the services until the Store stops it.
    if (Store::instance && Store::instance->SaveThreadStarted()) Store::instance->StopSaveThread();
    Store::instance.reset();
    g_store_services = {};
    DiagLog::Reset();
  }

  // A fresh world inside one test (for tables of cases): the old Store's thread ends first.
  void Restart() {
    TearDown();
    SetUp();
  }

  std::string DataPath(const std::string& name) const { return dir.path() + "/Tavrin/" + name; }
  void WriteData(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(dir.path() + "/Tavrin");
    testing_support::WriteFile(DataPath(name), bytes);
  }
  std::string ReadData(const std::string& name) const { return testing_support::ReadFile(DataPath(name)); }
  std::string Diag() const { return testing_support::ReadFile(dir.path() + "/Tavrin_diagnostic.log"); }
  // The copies kept of a file: "<prefix>.<kind>-..." in the data folder.
  std::vector<std::string> Kept(const std::string& prefix, const std::string& kind = "unreadable") const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir.path() + "/Tavrin")) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/Tavrin")) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix + "." + kind + "-", 0) == 0) out.push_back(name);
    }
    return out;
  }
  static Profile Named(const std::string& name) {
    Profile p;
    p.name = name;
    return p;
  }
  static std::vector<std::string> Names(const std::vector<Profile>& profiles) {
    std::vector<std::string> out;
    for (const Profile& p : profiles) out.push_back(p.name);
    return out;
  }

  testing_support::TempDir dir;
  int applied = 0;
  int pushes = 0;
};
