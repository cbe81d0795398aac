/*
 * Checks the diagnostic log's line format, its escaping, its size rule, its choice of folder and
 * the cases where it must write nothing. The logger is static and keeps state between calls, so
 * the fixture resets it around each test after pointing the fake folders into a temporary
 * directory and fixing the clock. A test prepares its files before the first write that follows a
 * reset, since that is when the existing file is judged.
 */
#include "model/diag_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fake/fake_platform.h"
#include "temp_dir.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class DiagLogTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    platform::fake::SetLocalTime({2026, 3, 4, 9, 5, 3, 0, 3}, 0);
    auto& f = platform::fake::FolderPaths();
    f.runtime = dir / "runtime";
    f.state = dir / "state";
    // Only the runtime folder is made. The state folder stays absent, so its test shows that the
    // logger creates it.
    std::filesystem::create_directories(f.runtime);
    DiagLog::Reset();
  }
  void TearDown() override { DiagLog::Reset(); }
  std::string RuntimeLog() const { return dir / "runtime/Tavrin_diagnostic.log"; }
  TempDir dir;
};

}  // namespace

TEST_F(DiagLogTest, LineFormatAndLevels) {
  DiagLog::Write(0, "Application starting");
  DiagLog::Write(1, "slow");
  // Levels above 2 also read as ERROR.
  DiagLog::WriteFlush(7, "bad");
  DiagLog::WriteFlush(0, "page line");
  EXPECT_EQ(ReadFile(RuntimeLog()),
            "[Wed Mar 04 09:05:03 2026] [INFO] Application starting\n"
            "[Wed Mar 04 09:05:03 2026] [WARNING] slow\n"
            "[Wed Mar 04 09:05:03 2026] [ERROR] bad\n"
            "[Wed Mar 04 09:05:03 2026] [INFO] page line\n");
  struct stat st {};
  ASSERT_EQ(stat(RuntimeLog().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagLogTest, TextCannotStartOrForgeALine) {
  struct Case {
    std::string text;
    std::string line;
  };
  // A tab is the one control character here that passes. The explicit length of 9 carries the text
  // past its NUL.
  const Case kCases[] = {
      {"a\nb", "a\\nb"},
      {"a\r\n[Wed Mar 04 09:05:03 2026] [ERROR] forged", "a\\r\\n[Wed Mar 04 09:05:03 2026] [ERROR] forged"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0\x1b[31m", 9), "nul\\u0000\\u001b[31m"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : kCases) EXPECT_EQ(DiagLog::EscapeLine(c.text), c.line);
  DiagLog::Write(0, "one\ntwo");
  EXPECT_EQ(ReadFile(RuntimeLog()), "[Wed Mar 04 09:05:03 2026] [INFO] one\\ntwo\n");
}

TEST_F(DiagLogTest, FiveMegabyteRuleAtFirstUse) {
  // Exactly 5 x 1024 x 1024 bytes is still appended to; one byte more, below, starts the file
  // afresh.
  WriteFile(RuntimeLog(), std::string(5242880, 'x'));
  DiagLog::Write(0, "kept");
  EXPECT_EQ(std::filesystem::file_size(RuntimeLog()),
            5242880u + std::string("[Wed Mar 04 09:05:03 2026] [INFO] kept\n").size());

  // Without the reset the second file's size would not be looked at as a first use.
  DiagLog::Reset();
  WriteFile(RuntimeLog(), std::string(5242881, 'x'));
  DiagLog::Write(0, "fresh");
  EXPECT_EQ(ReadFile(RuntimeLog()), "[Wed Mar 04 09:05:03 2026] [INFO] fresh\n");
}

TEST_F(DiagLogTest, StateFolderWhenThereIsNoRuntimeFolder) {
  platform::fake::FolderPaths().runtime.clear();
  DiagLog::Write(2, "x");
  const std::string folder = dir / "state/Tavrin";
  EXPECT_EQ(ReadFile(folder + "/Tavrin_diagnostic.log"), "[Wed Mar 04 09:05:03 2026] [ERROR] x\n");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DiagLogTest, WritesNothingThroughALinkOrAfterClosing) {
  const std::string target = dir / "elsewhere";
  // The target exists, so a write that followed the link would show up in it.
  WriteFile(target, "");
  ASSERT_EQ(symlink(target.c_str(), RuntimeLog().c_str()), 0);
  DiagLog::Write(2, "must not land");
  EXPECT_EQ(ReadFile(target), "");

  DiagLog::Reset();
  // With the link gone, only the closed state can account for the missing file.
  unlink(RuntimeLog().c_str());
  DiagLog::Close();
  DiagLog::Write(2, "late");
  DiagLog::WriteFlush(0, "late");
  EXPECT_FALSE(std::filesystem::exists(RuntimeLog()));
}
