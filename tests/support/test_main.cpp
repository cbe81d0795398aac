// Every test binary runs with its own data, home and XDG folders, so nothing reaches the real
// home folder.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::TempDir root;
  const std::string r = root.path();
  for (const char* sub : {"/data", "/home", "/config", "/share", "/state", "/runtime", "/tmp", "/public"}) {
    std::filesystem::create_directories(r + sub);
  }
  std::filesystem::permissions(r + "/runtime", std::filesystem::perms::owner_all);
  setenv("TAVRIN_DATA_DIR", (r + "/data").c_str(), 1);
  setenv("HOME", (r + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (r + "/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (r + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (r + "/runtime").c_str(), 1);
  setenv("TMPDIR", (r + "/tmp").c_str(), 1);
  // The instance link's machine-wide folder.
  setenv("PUBLIC", (r + "/public").c_str(), 1);
  return RUN_ALL_TESTS();
}
