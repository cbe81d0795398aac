/*
 * Tests SeqLibrary on its own: reading sequences.json in its accepted and broken shapes, creating
 * and copying entries, replacing the list, and saving it. The version number runs through most of
 * the tests: it must rise by one for a change and stay put when a call changes nothing. Each test
 * has its own temporary data folder, and the fake platform's clock stands at 2026-03-14 09:05:03,
 * which makes ids and the names of kept copies predictable. The diagnostic log lies beside the
 * data folder, so clearing that folder leaves the log alone.
 */
#include "store/seq_library.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/diag_log.h"
#include "platform/fake/fake_platform.h"
#include "temp_dir.h"

using nlohmann::json;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

class SeqLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    platform::fake::FolderPaths().data = data.path() + "/Tavrin";
    platform::fake::FolderPaths().runtime = data.path();
    DiagLog::Reset();
    // Takes the list back to empty and the version back to 1. LoadFileShapes calls SetUp again for
    // each case and relies on this to expect exactly version 2.
    lib.Reset();
  }
  void TearDown() override { DiagLog::Reset(); }
  std::string File() const { return data.path() + "/Tavrin/sequences.json"; }
  void WriteSequences(const std::string& text) {
    std::filesystem::create_directories(data.path() + "/Tavrin");
    WriteFile(File(), text);
  }
  // The data folder must exist, because directory_iterator throws on a missing path.
  std::vector<std::string> KeptCopies() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data.path() + "/Tavrin")) {
      const std::string name = e.path().filename().string();
      // With a start position of 0, rfind can match only at the beginning, so this is a prefix
      // test.
      if (name.rfind("sequences.json.unreadable-", 0) == 0) out.push_back(name);
    }
    return out;
  }
  std::string DiagText() const { return ReadFile(data.path() + "/Tavrin_diagnostic.log"); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Sequence& s : lib.CopyAll()) out.push_back(s.name);
    return out;
  }

  testing_support::TempDir data;
  SeqLibrary lib;
};

// Only the first sequence has a step and a trigger key. The text is a bare array, so a test can
// wrap it in an object or add text behind it.
constexpr const char* kTwo = R"([{"id":"A","name":"Farm","trigger_key":65,"actions":[{"type":"KeyPress","vk":65}]},)"
                             R"( {"id":"B","name":"Mine"}])";

}  // namespace

TEST_F(SeqLibraryTest, LoadFileShapes) {
  lib.LoadFile();  // no file: empty, version unchanged
  EXPECT_EQ(lib.Count(), 0u);
  EXPECT_EQ(lib.Version(), 1u);

  struct Case {
    std::string text;
    std::vector<std::string> names;
    bool kept;
  };
  // A copy is kept as soon as a single entry is lost, since a later save would write only the
  // entries that were read. Valid JSON of the wrong shape, such as 5 or null, counts as unreadable
  // too, while an empty array is a proper empty list.
  const Case kCases[] = {
      {kTwo, {"Farm", "Mine"}, false},
      {std::string(R"({"sequences":)") + kTwo + "}", {"Farm", "Mine"}, false},
      {std::string(kTwo) + " trailing text is ignored", {"Farm", "Mine"}, false},
      {"[]", {}, false},
      {R"([{"name":"One"}, 5, {"name":"Three"}])", {"One", "Three"}, true},
      {R"([{"name":"One"}, {"name":7}])", {"One"}, true},
      {"not json", {}, true},
      {"5", {}, true},
      {"null", {}, true},
      {R"({"sequences": {}})", {}, true},
  };
  for (const Case& c : kCases) {
    SetUp();
    // The temporary folder stays the same for all cases, so copies kept by an earlier case would
    // be counted again without this.
    std::filesystem::remove_all(data.path() + "/Tavrin");
    WriteSequences(c.text);
    lib.LoadFile();
    EXPECT_EQ(Names(), c.names) << c.text;
    // An existing file raises the version from 1 to 2 even when nothing in it could be read.
    EXPECT_EQ(lib.Version(), 2u) << c.text;
    EXPECT_EQ(KeptCopies().size(), c.kept ? 1u : 0u) << c.text;
    if (c.kept) {
      // The copy holds the original text unchanged, including the parts that were read.
      EXPECT_EQ(ReadFile(data.path() + "/Tavrin/" + KeptCopies()[0]), c.text);
      EXPECT_NE(DiagText().find("Kept unreadable sequences.json as sequences.json.unreadable-20260314-090503: "),
                std::string::npos);
    }
  }
}

TEST_F(SeqLibraryTest, CreateDuplicateAndIds) {
  const std::string a = lib.Create();
  const std::string b = lib.Create();
  // The id is "s", the clock's date and time, and a counter of five digits: 20260314, 090503,
  // 00000. The next one in the same second ends in 00001.
  EXPECT_EQ(a, "s2026031409050300000");
  EXPECT_EQ(b, "s2026031409050300001");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Sequence 1", "Sequence 2"}));

  // This is a copy. The edits below reach the list only through ReplaceById, which finds the entry
  // by its id.
  Sequence farm = *lib.FindById(a);
  farm.name = "Farm";
  farm.trigger_key = 70;
  farm.trigger_modifier = 2;
  farm.trigger_key_name = "F";
  lib.ReplaceById(farm);
  const uint64_t v = lib.Version();
  const std::string copy = lib.Duplicate(a);
  EXPECT_EQ(lib.Version(), v + 1);
  const Sequence c = *lib.FindById(copy);
  EXPECT_EQ(c.name, "Farm (copy)");
  // The duplicate gives up the trigger: 70, 2 and "F" become 0, 0 and "None", so the original and
  // its copy do not share a hotkey.
  EXPECT_EQ(c.trigger_key, 0u);
  EXPECT_EQ(c.trigger_modifier, 0u);
  EXPECT_EQ(c.trigger_key_name, "None");
  EXPECT_EQ(lib.CopyAll().back().id, copy);

  // Ids restart with every run; one that is already in the list is passed over.
  SeqLibrary::id_counter.store(0);
  const std::string fresh = lib.Create();
  // The counter starts at 0 again, but the ids ending in 00000, 00001 and 00002 are in the list,
  // so the first free one ends in 00003.
  EXPECT_EQ(fresh, "s2026031409050300003");
  EXPECT_EQ(Names().back(), "Sequence 4");

  // Unknown ids change nothing.
  const uint64_t before = lib.Version();
  EXPECT_EQ(lib.Duplicate("nope"), "");
  lib.RemoveById("nope");
  Sequence ghost;
  ghost.id = "nope";
  // ReplaceById never adds: an entry whose id is not in the list is dropped.
  lib.ReplaceById(ghost);
  EXPECT_FALSE(lib.FindById("nope"));
  EXPECT_EQ(lib.Version(), before);
  lib.RemoveById(b);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Farm", "Farm (copy)", "Sequence 4"}));
}

TEST_F(SeqLibraryTest, ReplaceFromJsonKeepsTheListWhenNothingCanBeRead) {
  lib.Create();
  const uint64_t v = lib.Version();
  EXPECT_FALSE(lib.ReplaceFromJson(json::object()));
  // An array with entries of which none can be read is refused like a value that is no array, and
  // the old list and version stay.
  EXPECT_FALSE(lib.ReplaceFromJson(json::parse(R"([1, "x"])")));
  EXPECT_EQ(lib.Count(), 1u);
  EXPECT_EQ(lib.Version(), v);
  EXPECT_TRUE(lib.ReplaceFromJson(json::parse(kTwo)));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Farm", "Mine"}));
  // An empty array is a valid wish for an empty list, so it clears the library. It is the second
  // accepted call, hence v + 2 below.
  EXPECT_TRUE(lib.ReplaceFromJson(json::array()));
  EXPECT_EQ(lib.Count(), 0u);
  EXPECT_EQ(lib.Version(), v + 2);
}

TEST_F(SeqLibraryTest, SaveWritesThePrettyArrayAndLoadsBack) {
  EXPECT_TRUE(lib.Save());  // creates the data folder
  EXPECT_EQ(ReadFile(File()), "[]");
  struct stat st {};
  ASSERT_EQ(stat((data.path() + "/Tavrin").c_str(), &st), 0);
  // The folder and the file are open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  lib.ReplaceFromJson(json::parse(kTwo));
  ASSERT_TRUE(lib.Save());
  const std::string text = ReadFile(File());
  // Pins the layout: an indent of two spaces and, by the next check, no line break at the end.
  EXPECT_EQ(text.rfind("[\n  {\n    \"", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text, lib.ToJson().dump(2));
  const auto saved = lib.CopyAll();
  SeqLibrary other;
  // Both libraries use the same fake platform folder, so this one reads the file that lib has just
  // written.
  other.LoadFile();
  ASSERT_EQ(other.Count(), 2u);
  EXPECT_EQ(other.ToJson(), lib.ToJson());
  EXPECT_EQ(other.CopyAll()[0].id, "A");
}

TEST_F(SeqLibraryTest, SummariesFollowTheList) {
  lib.ReplaceFromJson(json::parse(kTwo));
  const auto s = lib.Summaries();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, "A");
  EXPECT_EQ(s[0].trigger_key, 65);
  // The step count is the number of actions: one for "Farm", none for "Mine", which has no actions
  // key.
  EXPECT_EQ(s[0].step_count, 1u);
  EXPECT_EQ(s[1].name, "Mine");
  EXPECT_EQ(s[1].step_count, 0u);
}
