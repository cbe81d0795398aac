/*
 * Runs the data folder move, the leftover cleanup and the autostart code against real temporary
 * directories and checks what remains on disk. The folder tests build a starting tree, make one
 * migration call and compare the result. The entry test first points the fake config folder at a
 * temporary directory, because the autostart calls take no path. The Exec quoting is tested on
 * strings alone.
 */
#include "app/migration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/autostart.h"
#include "platform/autostart.h"
#include "platform/fake/fake_platform.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(Migration, MovesTheFormerFolderOnlyWhenTheNewOneIsMissing) {
  struct Case {
    const char* name;
    bool old_exists, new_exists, stale_temp, fifo;
    bool moved;
  };
  constexpr Case kCases[] = {
      {"old only", true, false, false, false, true},
      {"old only, stale temporary folder", true, false, true, false, true},
      {"both", true, true, false, false, false},
      {"neither", false, false, false, false, false},
      {"copy fails", true, false, false, true, false},
  };
  for (const Case& c : kCases) {
    TempDir base;
    const fs::path old_dir = fs::path(base.path()) / "QuennelMacro";
    const fs::path new_dir = fs::path(base.path()) / "Tavrin";
    if (c.old_exists) {
      fs::create_directories(old_dir / "snapshots");
      WriteFile(old_dir / "config.json", "{\"old\":1}");
      WriteFile(old_dir / "snapshots/config-1.json", "s");
      if (c.fifo) {
        // A named pipe is no regular file, so it makes the copy fail; the former folder must then
        // stay and no new one may appear.
        ASSERT_EQ(mkfifo((old_dir / "pipe").c_str(), 0600), 0);
      }
    }
    if (c.new_exists) {
      fs::create_directories(new_dir);
      WriteFile(new_dir / "config.json", "{\"new\":1}");
    }
    // The junk inside shows whether old temporary content gets mixed into the moved folder.
    if (c.stale_temp) fs::create_directories(fs::path(base.path()) / "Tavrin_migrating_tmp/junk");

    Migration::MoveLegacyDataDir(base.path());

    EXPECT_FALSE(fs::exists(fs::path(base.path()) / "Tavrin_migrating_tmp")) << c.name;
    if (c.moved) {
      EXPECT_EQ(ReadFile(new_dir / "config.json"), "{\"old\":1}") << c.name;
      EXPECT_EQ(ReadFile(new_dir / "snapshots/config-1.json"), "s") << c.name;
      EXPECT_FALSE(fs::exists(old_dir)) << c.name;
      EXPECT_FALSE(fs::exists(new_dir / "junk")) << c.name;
    } else {
      // Without a move the former folder stays as it was, and with "both" the new config keeps its
      // own content.
      EXPECT_EQ(fs::exists(old_dir), c.old_exists) << c.name;
      if (c.new_exists) EXPECT_EQ(ReadFile(new_dir / "config.json"), "{\"new\":1}") << c.name;
      else EXPECT_FALSE(fs::exists(new_dir)) << c.name;
    }
  }
}

TEST(Migration, LeftoversGoOnlyWhenOursAndLinksAreNotFollowed) {
  TempDir tmp, shared, elsewhere;
  WriteFile(tmp / "QuennelMacro_diagnostic.log", "old log");
  fs::create_directories(fs::path(elsewhere.path()) / "keep");
  WriteFile(elsewhere / "keep/file", "precious");
  fs::create_directory_symlink(fs::path(elsewhere.path()) / "keep", fs::path(shared.path()) / "QuennelMacro");

  Migration::RemoveLegacyLeftovers(tmp.path(), shared.path());
  EXPECT_FALSE(fs::exists(tmp / "QuennelMacro_diagnostic.log"));
  // symlink_status looks at the link itself, so even a dangling link would be noticed here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(shared.path()) / "QuennelMacro")));
  EXPECT_EQ(ReadFile(elsewhere / "keep/file"), "precious");  // the link went, not its target
}

TEST(Autostart, EntryIsWrittenRemovedAndMigrated) {
  platform::fake::Reset();
  TempDir config;
  platform::fake::FolderPaths().config = config.path();
  EXPECT_TRUE(Autostart::Set(true));
  const std::string entry = ReadFile(config / "autostart/tavrin.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\""), std::string::npos);
  EXPECT_TRUE(Autostart::Set(false));
  EXPECT_FALSE(fs::exists(config / "autostart/tavrin.desktop"));
  EXPECT_TRUE(Autostart::Set(false));  // already gone is fine

  // Autostart is off at this point, so the new entry found below can only come from the migration.
  WriteFile(config / "autostart/QuennelsMacro.desktop", "[Desktop Entry]\nExec=old\n");
  Migration::MigrateAutostart();
  EXPECT_TRUE(fs::exists(config / "autostart/tavrin.desktop"));
  EXPECT_FALSE(fs::exists(config / "autostart/QuennelsMacro.desktop"));
}

TEST(Autostart, ExecValueCannotAddArgumentsOrExpand) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping are expected: a backslash goes before a double quote, dollar sign,
  // backtick or backslash, then each backslash is doubled. So $HOME becomes \\$HOME, and a single
  // backslash becomes four. A percent sign is doubled because Exec treats it as the start of a
  // field code.
  constexpr Case kCases[] = {
      {"/usr/bin/tavrin", "\"/usr/bin/tavrin\""},
      {"/opt/my apps/tavrin", "\"/opt/my apps/tavrin\""},
      {"/x/a\"b", "\"/x/a\\\\\"b\""},
      {"/x/$HOME/`id`", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%/t", "\"/x/100%%/t\""},
  };
  for (const Case& c : kCases) EXPECT_EQ(platform::DesktopExecValue(c.path), c.exec) << c.path;
}
