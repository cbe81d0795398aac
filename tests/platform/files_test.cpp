#include "platform/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/files_testing.h"
#include "temp_dir.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(Files, ReplacingWriteAndRead) {
  TempDir dir;
  const std::string path = dir / "config.json";
  ASSERT_TRUE(platform::WriteFileReplacing(path, "first"));
  ASSERT_TRUE(platform::WriteFileReplacing(path, std::string("se\0cond", 7)));
  std::string bytes;
  EXPECT_EQ(platform::ReadWholeFile(path, bytes), platform::ReadResult::Ok);
  EXPECT_EQ(bytes, std::string("se\0cond", 7));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporaries left

  int error = 0;
  EXPECT_EQ(platform::ReadWholeFile(dir / "none", bytes, &error), platform::ReadResult::Missing);
  EXPECT_FALSE(platform::WriteFileReplacing(dir / "no/such/folder/x", "x", &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(platform::ErrorText(error).empty());
}

// Only a regular file is read, its kind and size decided before any byte is read: a pipe would
// block, a device never ends, and a link may lead out of the folder the caller checked.
TEST(Files, ReadRegularFileRefusesOtherKindsAndLargeFiles) {
  TempDir dir;
  WriteFile(dir / "plain", "12345");
  std::filesystem::create_symlink(dir / "plain", dir / "link");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    uint64_t max;
    bool follow;
    platform::ReadResult want;
    const char* bytes;
  };
  const Case cases[] = {
      {dir / "plain", 5, false, platform::ReadResult::Ok, "12345"},
      {dir / "plain", 4, false, platform::ReadResult::TooLarge, ""},
      {dir / "link", 5, true, platform::ReadResult::Ok, "12345"},
      {dir / "link", 5, false, platform::ReadResult::NotRegular, ""},
      {dir / "pipe", 5, true, platform::ReadResult::NotRegular, ""},
      {dir.path(), 5, true, platform::ReadResult::NotRegular, ""},
      {"/dev/zero", 5, true, platform::ReadResult::NotRegular, ""},
      {dir / "none", 5, true, platform::ReadResult::Missing, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(platform::ReadRegularFile(c.path, out, c.max, c.follow), c.want) << c.path << " " << c.follow;
    EXPECT_EQ(out, c.bytes) << c.path;
  }
}

TEST(Files, ACrashBeforeTheRenameLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir / "sequences.json";
  WriteFile(path, "old content");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::testing_hooks::before_rename = [](const std::string&) { _exit(3); };
    platform::WriteFileReplacing(path, "new content that never lands");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(path), "old content");
}

TEST(Files, MakeFoldersCreatesOwnerOnlyParents) {
  TempDir dir;
  const std::string deep = dir / "a/b/c";
  EXPECT_TRUE(platform::MakeFolders(deep));
  EXPECT_TRUE(platform::MakeFolders(deep));  // already there
  struct stat st {};
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(platform::MakeFolders(dir / "file"));
}

// A pipe in a data file's place hung the start-up: every whole-file read opens without waiting
// and reads regular files only. The read runs in a child with an alarm, so a read that waits
// fails the test instead of hanging it.
TEST(Files, ReadWholeFileNeverWaitsOnAPipe) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "config.json").c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(5);
    std::string bytes;
    _exit(platform::ReadWholeFile(dir / "config.json", bytes) == platform::ReadResult::NotRegular ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the read waited on the pipe";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A data file that is a link to a file elsewhere stays a link, and the file it leads to gets the
// new content; a link that leads nowhere is replaced by the file.
TEST(Files, ReplacingWriteGoesThroughALink) {
  TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  WriteFile(dir / "elsewhere/config.json", "old");
  std::filesystem::create_symlink(dir / "elsewhere/config.json", dir / "config.json");
  ASSERT_TRUE(platform::WriteFileReplacing(dir / "config.json", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.json"));
  EXPECT_EQ(ReadFile(dir / "elsewhere/config.json"), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "elsewhere"), {}), 1);

  std::filesystem::create_symlink(dir / "gone", dir / "stats.json");
  ASSERT_TRUE(platform::WriteFileReplacing(dir / "stats.json", "{}"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "stats.json"));
  EXPECT_EQ(ReadFile(dir / "stats.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}
