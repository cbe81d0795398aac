#pragma once
// The commands that move whole files: a data folder of the test's own (beside it, room for the
// files the user picks), the main window for the dialogs, and no file held back by an earlier
// restore.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "seq_command_fixture.h"
#include "store/data_files.h"
#include "temp_dir.h"

namespace testing_support {

class DataCommandTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    platform::fake::FolderPaths().data = dir.path() + "/Tavrin";
    std::filesystem::create_directories(dir.path() + "/Tavrin");
    std::filesystem::create_directories(dir.path() + "/picked");
    DataFiles::ResetRestored();
    ShowMainWindow();
  }
  void TearDown() override {
    if (Store::instance && Store::instance->SaveThreadStarted()) Store::instance->StopSaveThread();
    SeqCommandTest::TearDown();
    DataFiles::ResetRestored();
  }

  std::string Data(const std::string& name) const { return dir.path() + "/Tavrin/" + name; }
  // A file the user picks in a dialog.
  std::string Picked(const std::string& name) const { return dir.path() + "/picked/" + name; }
  // The next dialog answers with the path.
  static void Choose(const std::string& path) { platform::fake::QueueFileDialogAnswer(path); }
  static const platform::FileDialogOptions& LastDialog() { return platform::fake::FileDialogs().back().second; }

  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static Profile Named(const std::string& name) {
    Profile p;
    p.name = name;
    return p;
  }
  static std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    for (const ProfileSummary& p : Store::instance->ProfileSummaries()) names.push_back(p.name);
    return names;
  }

  TempDir dir;
};

}  // namespace testing_support
