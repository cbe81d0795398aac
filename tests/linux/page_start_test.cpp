// The whole program in this process with the real page, as page_end_to_end_test.cpp runs it,
// started on a data folder whose files cannot be read (or only in part). What the start-up did
// with them happens long before the page's script listens; the page must still show it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "model/global_config.h"
#include "page_user.h"
#include "platform/posix/files_testing.h"
#include "store/store.h"
#include "temp_dir.h"
#include "ui_session.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

const std::string kToasts = "[data-testid=\"toasts\"]";

std::vector<std::string> KeptAside(const fs::path& data, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(name + ".unreadable-")) out.push_back(file);
  }
  return out;
}

// Starts the program on the files and waits until the page shows each of the texts among its
// toasts; returns the toasts' text as the page showed it.
std::string StartAndReadToasts(const std::vector<std::string>& expected) {
  UiSession& session = UiSession::Get();
  g_global_config.auto_run_on_launch = false;
  EngineStartup();
  std::string shown;
  const int code = RunProgramWithUser(session.display(), [&] {
    const auto all_shown = [&] {
      shown = Shown(kToasts);
      for (const std::string& text : expected) {
        if (shown.find(text) == std::string::npos) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitFor(all_shown, 30s)) << "the page shows these toasts: \"" << shown << "\"";
    AskToClose(session.display(), InputSender::OwnWindow());
  });
  EXPECT_EQ(code, 0);
  return shown;
}

TEST(PageStart, AConfigAndSequencesThatCannotBeReadAreToldInThePage) {
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  fs::create_directories(data);
  WriteFile((data / "config.json").string(), "\x01\xfe not json");
  WriteFile((data / "sequences.json").string(), "[{\"id\":\"s1\",");

  StartAndReadToasts({"config.json could not be read; it is kept as config.json.unreadable-",
                      "sequences.json could not be read; it is kept as sequences.json.unreadable-"});
  EXPECT_EQ(KeptAside(data, "config.json").size(), 1u);
  EXPECT_EQ(KeptAside(data, "sequences.json").size(), 1u);
}

TEST(PageStart, AProfileThatCannotBeReadIsNamedInThePageAndTheOthersKept) {
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  fs::create_directories(data);
  WriteFile((data / "config.json").string(),
            R"({"current":0,"profiles":[{"name":"First"},{"name":"Second","cfg":{"outputs":[{"cps":"fast"}]}},)"
            R"({"name":"Third"}]})");

  StartAndReadToasts({"The profile \"Second\" in config.json could not be read and was left out",
                      "config.json could not be read; it is kept as config.json.unreadable-"});
  const std::unique_ptr<Store> next = Store::Load();
  std::vector<std::string> names;
  for (const Profile& p : next->CopyProfiles()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Third"}));
  EXPECT_EQ(KeptAside(data, "config.json").size(), 1u);
}

// A config.json that could not be read, on a disk too full for a copy of it: the program used to
// run on its defaults, said nothing of the file, and saved the defaults over it as soon as the disk
// had room. The page says that the file is not saved, and nothing replaces it.
TEST(PageStart, AConfigThatCannotBeKeptOnAFullDiskIsNotSavedAndThePageSaysSo) {
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  fs::create_directories(data);
  const std::string damaged = R"({"current":0,"profiles":[{"name":"Mine","cfg":{"outputs":[{"cps":2)";
  WriteFile((data / "config.json").string(), damaged);

  platform::testing_hooks::disk = platform::testing_hooks::Disk::kFull;
  StartAndReadToasts({"config.json could not be read, and no copy of it could be kept (No space left on device). "
                      "The program is not saving config.json until it can keep one."});
  platform::testing_hooks::disk = platform::testing_hooks::Disk::kNormal;
  EXPECT_EQ(ReadFile((data / "config.json").string()), damaged);
  EXPECT_TRUE(KeptAside(data, "config.json").empty());
}

}  // namespace
