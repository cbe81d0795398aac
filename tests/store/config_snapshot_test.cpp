// The copies of config.json kept in the data folder's "snapshots" folder.
#include "store/config_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(ConfigSnapshot, CopiesOnceAndKeepsTheFiveNewest) {
  testing_support::TempDir data;
  const fs::path snaps = fs::path(data.path()) / "snapshots";
  EXPECT_FALSE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 14, 9, 5, 3}));  // no config.json
  fs::create_directories(snaps);
  for (int day = 1; day <= 6; ++day) {
    testing_support::WriteFile((snaps / ("config-2026030" + std::to_string(day) + "-000000.json")).string(), "x");
  }
  testing_support::WriteFile((snaps / "notes.txt").string(), "keep");
  testing_support::WriteFile(data / "config.json", "{\"current\":0}");
  EXPECT_TRUE(ConfigSnapshot::TakeAndPrune(data.path(), {2026, 3, 14, 9, 5, 3}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(snaps)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config-20260303-000000.json", "config-20260304-000000.json",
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
