// The copies of config.json kept in the data folder's "snapshots" folder.
#include "store/config_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/files_testing.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string SnapshotName(int day) {
  return "config-202603" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-000000.json";
}

// The disk takes no content for the rest of the scope, as a full one.
class FullDisk {
 public:
  FullDisk() { platform::testing_hooks::disk = platform::testing_hooks::Disk::kFull; }
  ~FullDisk() { platform::testing_hooks::disk = platform::testing_hooks::Disk::kNormal; }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
};

}  // namespace

TEST(ConfigSnapshot, CopiesOnceAndKeepsTheFiveNewest) {
  testing_support::TempDir data;
  const fs::path snaps = fs::path(data.path()) / "snapshots";
  EXPECT_FALSE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 14, 9, 5, 3}));  // no config.json
  fs::create_directories(snaps);
  for (int day = 1; day <= 6; ++day) {
    testing_support::WriteFile((snaps / ("config-2026030" + std::to_string(day) + "-000000.json")).string(), "{}");
  }
  testing_support::WriteFile((snaps / "notes.txt").string(), "keep");
  testing_support::WriteFile(data / "config.json", "{\"current\":0}");
  EXPECT_TRUE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 14, 9, 5, 3}));
  EXPECT_EQ(Names(snaps), (std::vector<std::string>{"config-20260303-000000.json", "config-20260304-000000.json",
                                                    "config-20260305-000000.json", "config-20260306-000000.json",
                                                    "config-20260314-090503.json", "notes.txt"}));
  EXPECT_EQ(testing_support::ReadFile((snaps / "config-20260314-090503.json").string()), "{\"current\":0}");
}

// A start without config.json takes no snapshot, so it must not thin out the ones already kept.
TEST(ConfigSnapshot, WithoutConfigKeepsEveryOlderSnapshot) {
  testing_support::TempDir data;
  const fs::path snaps = fs::path(data.path()) / "snapshots";
  fs::create_directories(snaps);
  for (int day = 1; day <= 7; ++day) {
    testing_support::WriteFile((snaps / ("config-2026030" + std::to_string(day) + "-000000.json")).string(), "x");
  }
  EXPECT_FALSE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 14, 9, 5, 3}));
  EXPECT_EQ(std::distance(fs::directory_iterator(snaps), fs::directory_iterator()), 7);
}

// Each start on a full disk used to leave an empty snapshot, and after five of them the next start
// with space kept the five newest names: every snapshot that could be restored was deleted and
// the empty ones were offered as restore points.
TEST(ConfigSnapshot, AStartOnAFullDiskLeavesNothingAndPushesNothingOut) {
  testing_support::TempDir data;
  const fs::path snaps = fs::path(data.path()) / "snapshots";
  fs::create_directories(snaps);
  for (int day = 1; day <= 5; ++day) testing_support::WriteFile((snaps / SnapshotName(day)).string(), "{}");
  testing_support::WriteFile(data / "config.json", R"({"current":0,"profiles":[{"name":"Mine"}]})");
  {
    const FullDisk full;
    for (int day = 10; day <= 14; ++day) {
      EXPECT_FALSE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, day, 0, 0, 0})) << day;
    }
  }
  EXPECT_EQ(Names(snaps).size(), 5u);
  EXPECT_TRUE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 15, 0, 0, 0}));
  const std::vector<std::string> kept = {SnapshotName(2), SnapshotName(3), SnapshotName(4), SnapshotName(5),
                                         SnapshotName(15)};
  EXPECT_EQ(Names(snaps), kept);
  EXPECT_EQ(testing_support::ReadFile((snaps / SnapshotName(15)).string()),
            R"({"current":0,"profiles":[{"name":"Mine"}]})");
}

// What earlier starts left in the folder (empty copies, copies cut short, a zero-filled tail,
// a copy killed before its rename) is deleted before any whole snapshot, never counted among the
// five, and an empty one is never listed.
TEST(ConfigSnapshot, SnapshotsThatAreNotWholeGoFirstAndAreNeverListed) {
  testing_support::TempDir data;
  const fs::path snaps = fs::path(data.path()) / "snapshots";
  fs::create_directories(snaps);
  for (int day = 1; day <= 5; ++day) testing_support::WriteFile((snaps / SnapshotName(day)).string(), "{}");
  const std::string kBroken[] = {"", R"({"current":0,"prof)", std::string("{}\0\0\0", 5), "x", "[1]"};
  int day = 20;
  for (const std::string& bytes : kBroken) testing_support::WriteFile((snaps / SnapshotName(day++)).string(), bytes);
  testing_support::WriteFile((snaps / (SnapshotName(day) + ".tmp-Ab12Cd")).string(), "{");

  const std::optional<std::vector<std::string>> listed = ConfigSnapshot::List(data.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::count(listed->begin(), listed->end(), SnapshotName(20)), 0);  // the empty one

  testing_support::WriteFile(data / "config.json", "{}");
  EXPECT_TRUE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 30, 0, 0, 0}));
  const std::vector<std::string> kept = {SnapshotName(2), SnapshotName(3), SnapshotName(4), SnapshotName(5),
                                         SnapshotName(30)};
  EXPECT_EQ(Names(snaps), kept);
  EXPECT_EQ(ConfigSnapshot::List(data.path()), std::vector<std::string>(kept.rbegin(), kept.rend()));
}

// A config.json that the start could not read is kept aside by the Store; a snapshot of it would
// push out one that can be restored.
TEST(ConfigSnapshot, AConfigThatIsNotWholeIsNotTaken) {
  testing_support::TempDir data;
  const fs::path snaps = fs::path(data.path()) / "snapshots";
  fs::create_directories(snaps);
  for (int day = 1; day <= 5; ++day) testing_support::WriteFile((snaps / SnapshotName(day)).string(), "{}");
  testing_support::WriteFile(data / "config.json", R"({"current":0,"profiles":[{"na)");
  EXPECT_FALSE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 9, 0, 0, 0}));
  EXPECT_EQ(Names(snaps).size(), 5u);
  EXPECT_EQ(ConfigSnapshot::Take(data.path(), {2026, 3, 9, 0, 0, 0}), "");
}
