/*
 * Checks how running instances find each other through small status files in a shared folder. The
 * tests cover the label made from a login name, the file's text written and parsed back, the
 * reading of other instances' files, and the life of our own file from Start to Stop. PUBLIC
 * points at a temporary folder and the fake clock stands still, so file ages are exact.
 * SessionLink keeps its state in static members; peers and own_status are read here under its
 * mutex, because Start publishes from the background.
 */
#include "app/session_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/fake/fake_platform.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The fake clock's time in seconds. Ages are measured against it, so kNow - 12 is exactly 12 s
// old.
constexpr int64_t kNow = 1'800'000'000;

class SessionLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    platform::fake::SetLocalTime({}, kNow);
    SessionLink::Reset();
    // Copied before setenv, which may invalidate the pointer from getenv. The optional tells an
    // unset variable from an empty one, so TearDown can restore either.
    const char* public_folder = std::getenv("PUBLIC");
    saved_public = public_folder ? std::optional<std::string>(public_folder) : std::nullopt;
    setenv("PUBLIC", dir.path().c_str(), 1);
  }
  void TearDown() override {
    SessionLink::Reset();
    if (saved_public) setenv("PUBLIC", saved_public->c_str(), 1);
    else unsetenv("PUBLIC");
  }

  // Builds the text with the program's own writer, so these files differ from real ones only where
  // a test changes them.
  std::string PeerFile(const std::string& id, int64_t updated_at) const {
    SessionLink::Status s;
    s.id = id;
    s.label = "peer";
    s.updatedAt = updated_at;
    return SessionLink::FormatStatus(s);
  }

  // Polls for up to 5 s, then asks one last time.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  TempDir dir;
  std::optional<std::string> saved_public;
};

}  // namespace

TEST_F(SessionLinkTest, LabelsAndSanitising) {
  struct Case {
    std::string name;
    std::string label;
  };
  const Case kCases[] = {
      {"alice", "alice"},
      {"Zo\xC3\xAB", "Zo_"},                         // one character outside ASCII, one "_"
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},            // two characters, two "_"
      {"a=b\tc\x01", "abc"},                         // "=" and control characters go
      {std::string(50, 'a'), std::string(40, 'a')},  // cut to 40
      {"", "Session 3"},                             // no login name
      {"\x01=", "Session 3"},                        // nothing left
  };
  for (const Case& c : kCases) EXPECT_EQ(SessionLink::LabelFor(c.name, 3), c.label) << c.name;
  // Sanitising keeps bytes of 128 and more.
  EXPECT_EQ(SessionLink::SanitizeValue("\xC3\xA9=\n"), "\xC3\xA9");
  // The label depends on who runs the test, so only its presence can be checked.
  EXPECT_FALSE(SessionLink::MakeLabel().empty());
}

TEST_F(SessionLinkTest, StatusFileTextBothWays) {
  SessionLink::Status s;
  s.id = "s1000_p42";
  // The "=" and the control character are dropped on writing. A line break kept in a value would
  // start a line of its own and could be read as another field.
  s.label = "bob=\x02";
  s.updatedAt = kNow;
  EXPECT_EQ(SessionLink::FormatStatus(s),
            "id=s1000_p42\nlabel=bob\nwins=-1\nwinsValid=0\npaceWins=0\npaceSecs=0\nclientCount=0\nmasterOn=0\n"
            "farmOn=0\nport=0\ntoken=\nviewToken=\nupdatedAt=1800000000\n");

  // Line ends of both kinds, an empty line, a line without "=" and an unknown key are all
  // tolerated. A number must be valid as a whole: "12abc" gives 0, not 12. 99999999999 is too
  // large for port but fits paceSecs.
  const SessionLink::Status read = SessionLink::ParseStatus(
      "id=s7_p9\r\nlabel=a=b\r\n\r\nno equals sign\nwinsValid=1\nmasterOn=true\nfarmOn=1\npaceWins=12abc\n"
      "clientCount=-4\nport=99999999999\npaceSecs=99999999999\ntoken=t\nviewToken=v=w\nunknown=5\n"
      "updatedAt=-\n");
  EXPECT_EQ(read.id, "s7_p9");
  EXPECT_EQ(read.label, "a=b");  // split at the first "="
  EXPECT_EQ(read.wins, -1);      // missing keeps its start value
  EXPECT_TRUE(read.winsValid);
  EXPECT_FALSE(read.masterOn);  // only "1" is true
  EXPECT_TRUE(read.farmOn);
  EXPECT_EQ(read.paceWins, 0);  // not a number
  EXPECT_EQ(read.clientCount, -4);
  EXPECT_EQ(read.port, 0);  // outside the field's range
  EXPECT_EQ(read.paceSecs, 99999999999);
  EXPECT_EQ(read.token, "t");
  EXPECT_EQ(read.viewToken, "v=w");
  EXPECT_EQ(read.updatedAt, 0);
}

TEST_F(SessionLinkTest, ReadPeersSkipsHostileFilesAndDeletesStaleOnes) {
  const std::string link = dir / "link";
  fs::create_directories(link);
  // Set by hand in place of Start, so no background work touches the folder while the test fills
  // it.
  SessionLink::folder = link;
  SessionLink::own_id = "s5_p1";
  // 12 s is the oldest age here that still counts as present; at 13 s the file is stale and gets
  // deleted.
  WriteFile(link + "/s6_p1.qm", PeerFile("s6_p1", kNow - 12));
  WriteFile(link + "/s6_p2.qm", PeerFile("s6_p2", kNow - 13));
  WriteFile(link + "/s5_p1.qm", PeerFile("s5_p1", kNow - 100));  // our own id, left by an earlier process
  WriteFile(dir / "elsewhere.qm", PeerFile("s6_p3", kNow));
  // The target is a fresh, valid status, so only its being a link keeps s6_p3 out of the peers.
  fs::create_symlink(dir / "elsewhere.qm", link + "/s6_p3.qm");
  // The start of this file is valid too; the 5000 extra bytes are what rule it out.
  WriteFile(link + "/s6_p4.qm", PeerFile("s6_p4", kNow) + std::string(5000, '#'));
  WriteFile(link + "/s6_p5.txt", PeerFile("s6_p5", kNow));
  // Long out of date, yet kept: without an id the file is skipped, not deleted as stale.
  WriteFile(link + "/noid.qm", "label=x\nupdatedAt=1\n");
  fs::create_directories(link + "/s6_p6.qm");

  SessionLink::ReadPeers();

  {
    std::lock_guard lock(SessionLink::mutex);
    ASSERT_EQ(SessionLink::peers.size(), 1u);
    EXPECT_EQ(SessionLink::peers[0].id, "s6_p1");
    EXPECT_EQ(SessionLink::peers[0].label, "peer");
    EXPECT_FALSE(SessionLink::peers[0].self);
  }
  EXPECT_FALSE(fs::exists(link + "/s6_p2.qm"));
  // symlink_status looks at the link itself, so s6_p3.qm counts as kept only if the link is still
  // there.
  for (const char* kept : {"s6_p1.qm", "s5_p1.qm", "s6_p3.qm", "s6_p4.qm", "noid.qm"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(link + "/" + kept))) << kept;
  }
  EXPECT_EQ(ReadFile(dir / "elsewhere.qm"), PeerFile("s6_p3", kNow));
}

TEST_F(SessionLinkTest, StartPublishesAndStopRemoves) {
  // With mask 022 a folder created with mode 0777 ends up as 0755, so the 01777 checked below has
  // to be set explicitly. The mask belongs to the whole process and is put back at once.
  const mode_t old_mask = umask(022);
  SessionLink::Start();
  umask(old_mask);
  const std::string id = "s" + std::to_string(getuid()) + "_p" + std::to_string(platform::CurrentProcessId());
  EXPECT_EQ(SessionLink::own_id, id);
  const std::string file = dir / ("TavrinShared/link/" + id + ".qm");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(file); }));
  const SessionLink::Status written = SessionLink::ParseStatus(ReadFile(file));
  EXPECT_EQ(written.id, id);
  EXPECT_EQ(written.updatedAt, kNow);
  EXPECT_EQ(written.token, "");
  for (const std::string& folder : {dir / "TavrinShared", dir / "TavrinShared/link"}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // 07777 drops the file type and keeps the permission bits. 01777 lets every user add files,
    // while the sticky bit stops them from removing each other's.
    EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
  }
  {
    std::lock_guard lock(SessionLink::mutex);
    EXPECT_TRUE(SessionLink::own_status.self);
  }
  SessionLink::Start();  // already running: nothing happens

  SessionLink::Stop();
  EXPECT_FALSE(SessionLink::running.load());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_TRUE(fs::is_empty(dir / "TavrinShared/link"));  // no temporary file left behind
}

TEST_F(SessionLinkTest, AFolderPutThereAsALinkIsNotUsed) {
  fs::create_directories(dir / "trap");
  fs::create_directory_symlink(dir / "trap", dir / "TavrinShared");
  SessionLink::Start();
  // Nothing is expected to appear, so there is no condition to wait for; the pause gives
  // background work time to write into the linked folder if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SessionLink::Stop();
  EXPECT_TRUE(fs::is_empty(dir / "trap"));
  EXPECT_EQ(SessionLink::file_path, "");
}
