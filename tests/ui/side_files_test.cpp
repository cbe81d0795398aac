// The files the page keeps through the program (its triggers, statistics and preferences): one
// that cannot be read is kept aside for the user, named in a notice, and never overwritten by
// what the page saves next.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/shared_helpers.h"
#include "ordinary_user.h"
#include "platform/fake/fake_platform.h"
#include "platform/webview.h"
#include "seq_command_fixture.h"
#include "store/data_files.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "temp_dir.h"
#include "ui/state_message.h"
#include "ui/stats_log_commands.h"
#include "ui/trigger_commands.h"
#include "ui/ui_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

std::string B64(std::string_view text) { return Base64Encode(std::vector<uint8_t>(text.begin(), text.end())); }

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct SideFile {
  const char* name;
  nlohmann::json get;   // the page's request for the stored content
  nlohmann::json save;  // what the page saves next
  std::string valid;    // content the page can read
  uint64_t limit;
  bool object;     // an object at the root, else a list
  bool cut_shows;  // a copy cut short can be told from a whole one (else it reads, as a font does)
  // What the page was sent for the request: "" when the stored content reached it.
  std::function<std::string(const std::vector<std::string>& posted)> nothing_sent;
};

std::vector<SideFile> SideFiles() {
  const auto none_of = [](const char* type) {
    return [type](const std::vector<std::string>& posted) {
      for (const std::string& text : posted) {
        if (text.starts_with(std::string(R"({"type":")") + type + '"'))
          return "the page was sent " + text.substr(0, 80);
      }
      return std::string();
    };
  };
  nlohmann::json stats = {{"action", "saveStats"},     {"allTimeClicks", "5"},      {"todayClicks", "5"},
                          {"yesterdayClicks", "0"},    {"todayDate", "2026-03-14"}, {"week", "0,0,0,0,0,5,0"},
                          {"weekStart", "2026-03-09"}, {"sessions", "1"},           {"sessionClicksAccum", "5"},
                          {"lastWeekTotal", "0"},      {"peakSession", "5"},        {"totalActiveSeconds", "9"},
                          {"byDate", "2026-03-14=5"}};
  return {
      {"triggers.json",
       {{"action", "getTriggers"}},
       {{"action", "saveTriggers"}, {"b64", B64("[]")}},
       R"([{"id":"t1","kind":"idle","seqId":"s1","idleSec":60}])",
       WebView2Bridge::kMaxTriggersBytes,
       false,
       true,
       [](const std::vector<std::string>& posted) {
         return posted == std::vector<std::string>{R"({"type":"triggersData","b64":""})"}
                    ? std::string()
                    : "the page was sent " + (posted.empty() ? std::string("nothing") : posted[0].substr(0, 80));
       }},
      {"stats.json",
       {{"action", "loadStats"}},
       stats,
       R"({"allTimeClicks":900,"todayClicks":4,"todayDate":"2026-03-14","week":"1,2,3,4,5,6,7"})",
       WebView2Bridge::kMaxStatsBytes,
       true,
       true,
       none_of("statsData")},
      {"ui_prefs.json",
       {{"action", "getUiPrefs"}},
       {{"action", "saveUiPrefs"}, {"data", B64(R"({"theme":"dusk"})")}},
       R"({"theme":"midnight","fontSize":14})",
       UiFiles::kMaxUiPrefsBytes,
       true,
       true,
       none_of("uiPrefsReady")},
      {"custom_font.dat",
       {{"action", "getCustomFont"}},
       {{"action", "setCustomFont"}, {"data", "data:font/woff2;base64,AAAA"}},
       "data:font/woff2;base64,d09GMgABAAAAAA==",
       UiFiles::kMaxFontBytes,
       false,
       false,
       none_of("fontReady")},
  };
}

struct Damage {
  const char* kind;
  std::function<std::string(const SideFile&)> bytes;
  bool unreadable_by_mode = false;
  bool other_owner = false;
};

const Damage kDamages[] = {
    {"truncated", [](const SideFile& f) { return f.valid.substr(0, f.valid.size() / 2); }},
    {"garbage", [](const SideFile&) { return std::string("\x01\xfe not json \x00 at all", 20); }},
    {"nested 100000 deep",
     [](const SideFile& f) { return f.object ? R"({"theme":)" + Nested(100000) + "}" : "[" + Nested(100000) + "]"; }},
    {"NaN", [](const SideFile& f) { return f.object ? R"({"allTimeClicks":NaN})" : R"([{"id":"t","idleSec":NaN}])"; }},
    {"wrong types",
     [](const SideFile& f) {
       if (std::string(f.name) == "stats.json") return std::string(R"({"allTimeClicks":"many","todayDate":7})");
       return f.object ? std::string(R"(["midnight"])") : std::string(R"([1,"two",{"id":"t3","kind":"idle"}])");
     }},
    {"too large", [](const SideFile& f) { return f.valid + std::string(f.limit, ' '); }},
    // The JSON reader ends a text at a zero byte: the rest went unseen, and the page refused it.
    {"a zero byte inside", [](const SideFile& f) { return f.valid + std::string(1, '\0') + f.valid; }},
    {"mode 000", [](const SideFile& f) { return f.valid; }, true},
    {"another user's file", [](const SideFile& f) { return f.valid; }, true, true},
};

class SideFilesTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    platform::fake::FolderPaths().data = dir.path() + "/Tavrin";
    platform::fake::FolderPaths().runtime = dir.path();
    fs::create_directories(dir.path() + "/Tavrin");
    DataFiles::Reset();
  }
  void TearDown() override {
    SeqCommandTest::TearDown();
    DataFiles::Reset();
  }

  static std::vector<std::string> Kept(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(GetDataDir())) {
      const std::string entry = e.path().filename().string();
      if (entry.starts_with(name + ".unreadable-")) out.push_back(entry);
    }
    return out;
  }

  // The page's request for the file and what it led to: "" when the page got nothing and the user
  // was told of a copy, else what went wrong.
  static std::string RequestAndCheck(const SideFile& f) {
    posted().clear();
    Send(f.get.dump());
    if (std::string sent = f.nothing_sent(posted()); !sent.empty()) return sent;
    const std::vector<std::string> kept = Kept(f.name);
    if (kept.size() != 1) return std::to_string(kept.size()) + " copies kept";
    if (fs::exists(fs::symlink_status(DataFiles::PathOf(f.name)))) return "the file is still in its place";
    const std::vector<DataFiles::KeptNotice> notices = DataFiles::TakeKeptNotices();
    if (notices.size() != 1 || !notices[0].error || notices[0].text.find(kept[0]) == std::string::npos) {
      return "no error notice names the copy";
    }
    return {};
  }

  TempDir dir;
};

TEST_F(SideFilesTest, AnUnreadableSideFileIsKeptAsideAndNotOverwritten) {
  for (const SideFile& f : SideFiles()) {
    for (const Damage& d : kDamages) {
      const std::string label = std::string(f.name) + ", " + d.kind;
      if (!f.cut_shows && std::string(d.kind) == "truncated") continue;
      fs::remove_all(GetDataDir());
      fs::create_directories(GetDataDir());
      DataFiles::TakeKeptNotices();
      const std::string bytes = d.bytes(f);
      WriteFile(DataFiles::PathOf(f.name), bytes);

      // The request, then the page saves what it has; the copy stays as it was.
      if (d.unreadable_by_mode) {
        if (d.other_owner && geteuid() != 0) continue;  // only root can give a file away
        if (d.other_owner) {
          ASSERT_EQ(chown(DataFiles::PathOf(f.name).c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(chmod(DataFiles::PathOf(f.name).c_str(), d.other_owner ? 0600 : 0), 0);
        HandToOrdinaryUser(GetDataDir(), dir.path());
        EXPECT_EQ(RunAsOrdinaryUser([&] {
                    if (!RequestAndCheck(f).empty()) _exit(1);
                    Send(f.save.dump());
                  }),
                  0)
            << label;
      } else {
        EXPECT_EQ(RequestAndCheck(f), "") << label;
        Send(f.save.dump());
      }
      const std::vector<std::string> kept = Kept(f.name);
      ASSERT_EQ(kept.size(), 1u) << label;
      ASSERT_EQ(chmod(DataFiles::PathOf(kept[0]).c_str(), 0600), 0);
      EXPECT_EQ(ReadFile(DataFiles::PathOf(kept[0])), bytes) << label;
      EXPECT_TRUE(fs::is_regular_file(DataFiles::PathOf(f.name))) << label;
    }
  }
}

TEST_F(SideFilesTest, ReadableSideFilesReachThePageAndStayInPlace) {
  for (const SideFile& f : SideFiles()) {
    WriteFile(DataFiles::PathOf(f.name), f.valid);
    posted().clear();
    Send(f.get.dump());
    EXPECT_NE(f.nothing_sent(posted()), "") << f.name;
    EXPECT_TRUE(Kept(f.name).empty()) << f.name;
    EXPECT_EQ(ReadFile(DataFiles::PathOf(f.name)), f.valid) << f.name;
  }
  EXPECT_TRUE(DataFiles::TakeKeptNotices().empty());
}

// What the page makes of a message carrying a side file's content: the text it parses (decoded
// from base64, or the value as the message holds it).
std::string ContentOf(const std::string& message) {
  const nlohmann::json m = nlohmann::json::parse(message);
  if (m.contains("b64")) {
    const std::vector<uint8_t> bytes = Base64Decode(m["b64"].get<std::string>());
    return std::string(bytes.begin(), bytes.end());
  }
  if (m.contains("stats")) return m["stats"].dump();
  return m.value("data", "");
}

// A crash while a file is written can leave zeros at its end. A statistics file of 123,456 clicks
// followed by twelve zero bytes passed the program's check (the JSON reader stops at a zero byte),
// went to the page with its zeros, and was dropped there as no JSON: the page saved its own zero
// figures over it. The zeros are not part of the content, and the content reaches the page.
TEST_F(SideFilesTest, ZerosAtTheEndOfASideFileAreLeftOut) {
  for (SideFile f : SideFiles()) {
    if (std::string(f.name) == "stats.json") {
      f.valid = R"({"allTimeClicks":123456,"todayClicks":12,"yesterdayClicks":3,"todayDate":"2026-12-14"})";
    }
    WriteFile(DataFiles::PathOf(f.name), f.valid + std::string(12, '\0'));
    posted().clear();
    Send(f.get.dump());
    ASSERT_NE(f.nothing_sent(posted()), "") << f.name;
    for (const std::string& text : posted()) EXPECT_EQ(platform::CheckWebMessage(text), 0) << text.substr(0, 80);
    const std::string expected = std::string(f.name) == "stats.json" ? nlohmann::json::parse(f.valid).dump() : f.valid;
    EXPECT_EQ(ContentOf(posted().front()), expected) << f.name;
    EXPECT_TRUE(Kept(f.name).empty()) << f.name;
  }
  EXPECT_TRUE(DataFiles::TakeKeptNotices().empty());
}

// A side file that could not be read and could not be moved aside either (in a folder the user
// could not change) used to be saved over by the page's next save once the folder took writes
// again. The saves leave it alone until it is kept, and the user is told that it is not saved.
TEST_F(SideFilesTest, ASideFileThatCannotBeMovedAsideIsNotSavedOver) {
  const std::string damaged = "\x01 damaged";
  for (const SideFile& f : SideFiles()) {
    fs::remove_all(GetDataDir());
    fs::create_directories(GetDataDir());
    WriteFile(DataFiles::PathOf(f.name), damaged);
    HandToOrdinaryUser(GetDataDir(), dir.path());
    const int status = RunAsOrdinaryUser([&] {
      const auto fail = [&f](const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", f.name, what.c_str());
        _exit(1);
      };
      DataFiles::Reset();
      chmod(GetDataDir().c_str(), 0500);
      posted().clear();
      Send(f.get.dump());
      Send(f.save.dump());
      if (const std::string sent = f.nothing_sent(posted()); !sent.empty()) fail(sent);
      if (ReadFile(DataFiles::PathOf(f.name)) != damaged) fail("replaced while no copy of it could be kept");
      const std::vector<DataFiles::KeptNotice> notices = DataFiles::TakeKeptNotices();
      if (notices.size() != 1 || notices[0].text.find("The program is not saving " + std::string(f.name)) ==
                                     std::string::npos) {
        fail("the user was not told: " + (notices.empty() ? std::string("no notice") : notices[0].text));
      }

      chmod(GetDataDir().c_str(), 0700);
      Send(f.save.dump());
      const std::vector<std::string> kept = Kept(f.name);
      if (kept.size() != 1 || ReadFile(DataFiles::PathOf(kept[0])) != damaged) fail("no copy kept");
      if (ReadFile(DataFiles::PathOf(f.name)) == damaged) fail("not saved once a copy was kept");
    });
    EXPECT_EQ(status, 0) << f.name;
  }
}

// A pipe in a side file's place used to hang the page's request; it is not read, not moved, and
// the next save puts a file in its place.
TEST_F(SideFilesTest, APipeInASideFilesPlaceIsNotRead) {
  HandToOrdinaryUser(GetDataDir(), dir.path());
  for (const SideFile& f : SideFiles()) {
    ASSERT_EQ(mkfifo(DataFiles::PathOf(f.name).c_str(), 0600), 0);
    ASSERT_EQ(chown(DataFiles::PathOf(f.name).c_str(), kOrdinaryUser, kOrdinaryUser), geteuid() == 0 ? 0 : -1);
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                alarm(5);
                posted().clear();
                Send(f.get.dump());
                if (!f.nothing_sent(posted()).empty() || !Kept(f.name).empty()) _exit(1);
                Send(f.save.dump());
              }),
              0)
        << f.name;
    EXPECT_TRUE(fs::is_regular_file(DataFiles::PathOf(f.name))) << f.name;
  }
}

// The page could not read every stored trigger (an element it drops, a key it mends): its next
// save asks for the stored list to be kept aside first.
TEST_F(SideFilesTest, APartlyReadTriggerListIsKeptAsideBeforeThePageReplacesIt) {
  const std::string stored = R"([{"id":"t1","kind":"idle","idleSec":"soon"}])";
  WriteFile(DataFiles::PathOf("triggers.json"), stored);
  Send(R"({"action":"getTriggers"})");
  EXPECT_TRUE(Kept("triggers.json").empty());
  Send(nlohmann::json{
      {"action", "saveTriggers"}, {"b64", B64(R"([{"id":"t1","kind":"idle","idleSec":300}])")}, {"setAside", "true"}}
           .dump());
  const std::vector<std::string> kept = Kept("triggers.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(DataFiles::PathOf(kept[0])), stored);
  EXPECT_EQ(ReadFile(DataFiles::PathOf("triggers.json")), R"([{"id":"t1","kind":"idle","idleSec":300}])");
}

// A data file set aside at start used to be told only to the diagnostic log: the user saw the
// defaults and kept working over the only copy. The first state message names the copy in an
// error toast and a line of the Logs, however long after start the page comes up.
TEST_F(SideFilesTest, ADataFileSetAsideAtStartIsNamedInTheFirstStateMessage) {
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
  };
  const Case kCases[] = {
      {"config.json that is not JSON", "config.json", "{\"profiles\":[{\"name\":\"Mine\""},
      {"config.json with a profile of wrong types", "config.json", R"({"profiles":[{"name":"A"},{"name":5}]})"},
      {"config.json nested too deep", "config.json", R"({"global_config":)" + Nested(5000) + "}"},
      {"sequences.json that is not JSON", "sequences.json", "[{\"id\":\"s1\",\"name\":"},
  };
  for (const Case& c : kCases) {
    fs::remove_all(GetDataDir());
    fs::create_directories(GetDataDir());
    DataFiles::Reset();
    g_toast_manager.Clear();
    g_activity_log.Clear();
    StateMessage::ResetForTesting();
    WriteFile(DataFiles::PathOf(c.file), c.bytes);
    testing::internal::CaptureStderr();
    g_seq_library.LoadFile();
    Store::instance = Store::Load();
    TakeProfileSequencesAtStart();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(Kept(c.file).size(), 1u) << c.what;
    const std::string copy = Kept(c.file)[0];

    // The page comes up long after a toast would have expired.
    platform::fake::AdvanceNanos(20'000'000'000);
    posted().clear();
    Send(R"({"action":"pageReady"})");
    const std::vector<std::string> states = PostedOfType("state");
    ASSERT_FALSE(states.empty()) << c.what;
    const nlohmann::json state = nlohmann::json::parse(states.front());
    bool named = false;
    for (const auto& toast : state.at("toasts")) {
      named =
          named || (toast.at("type") == "error" && toast.at("msg").get<std::string>().find(copy) != std::string::npos);
    }
    EXPECT_TRUE(named) << c.what << ": " << state.at("toasts").dump();
    bool logged = false;
    for (const auto& entry : state.at("logs")) {
      logged =
          logged || (entry.at("cat") == "ERROR" && entry.at("msg").get<std::string>().find(copy) != std::string::npos);
    }
    EXPECT_TRUE(logged) << c.what;
    // Told once.
    posted().clear();
    platform::fake::AdvanceNanos(1'000'000'000);
    StateMessage::Send(true);
    EXPECT_EQ(nlohmann::json::parse(PostedOfType("state").front()).at("toasts").dump().find(copy), std::string::npos);
  }
}

}  // namespace
