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
