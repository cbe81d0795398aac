/*
 * Tests how the global sequence library and the active profile trade contents when profiles are
 * switched, deleted, committed, exported or given imported sequences. The library works as the
 * live copy: leaving a profile stores the library into it, and entering one replaces the library
 * with that profile's sequences. The tests share Store::instance and the g_ objects, which
 * StoreTest resets before each test, and its applied and pushes counters record calls to the two
 * services. Outcomes are read back from the store, the library, the logs, the toasts and the data
 * folder. Saved files are read only after an explicit Save.
 */
#include "store/seq_import.h"
#include "store_fixture.h"

using nlohmann::json;

namespace {

// Derives each id from the name, so Seqs({"b1"}) gives [{"id":"id-b1","name":"b1"}] and two
// different names never share an id.
json Seqs(std::initializer_list<const char*> names) {
  json out = json::array();
  for (const char* n : names) out.push_back(json{{"id", std::string("id-") + n}, {"name", n}});
  return out;
}

std::vector<std::string> LibraryNames() {
  std::vector<std::string> out;
  for (const Sequence& s : g_seq_library.CopyAll()) out.push_back(s.name);
  return out;
}

}  // namespace

TEST_F(StoreTest, SwitchProfileCarriesTheLibraryAcross) {
  Store& s = *Store::instance;
  Profile b = Named("B");
  b.sequences = Seqs({"b1", "b2"});
  s.AddProfile(b);
  // Changes only the library. Profile 0 is active and does not hold a1 yet, so finding one
  // sequence in it later proves that the switch stored it there.
  g_seq_library.ReplaceFromJson(Seqs({"a1"}));
  // One entry has to be on the undo stack before the switch, or the depth of 0 checked below would
  // prove nothing.
  g_seq_undo_history.Push(MakeSnapshot({}));

  SwitchProfile(1);
  EXPECT_EQ(s.CurrentIndex(), 1u);
  EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(s.CopyProfiles()[0].sequences.size(), 1u);  // the library went into the profile left
  s.Save();                                             // sequences.json follows config.json on the save thread
  EXPECT_EQ(json::parse(ReadData("sequences.json")).size(), 2u);
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u);  // another profile's snapshots are gone
  EXPECT_EQ(applied, 1);

  SwitchProfile(9);  // out of range: stays, still stores, reloads and applies
  EXPECT_EQ(s.CurrentIndex(), 1u);
  EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(applied, 2);
}

TEST_F(StoreTest, SequencesNeverLeakIntoAnotherProfile) {
  Store& s = *Store::instance;
  Profile empty = Named("Empty");
  empty.sequences = json();  // null
  s.AddProfile(empty);
  Profile broken = Named("Broken");
  // Neither element can be read: 5 is not an object and the second has a number for its name. Both
  // still count in the message checked below, which says 2.
  broken.sequences = json::parse(R"([5, {"name": 7}])");
  s.AddProfile(broken);
  g_seq_library.ReplaceFromJson(Seqs({"a1"}));

  SwitchProfile(1);
  EXPECT_TRUE(LibraryNames().empty());
  s.Save();  // sequences.json follows config.json on the save thread
  EXPECT_EQ(ReadData("sequences.json"), "[]");

  // "Empty" is still active here, so the next switch stores x into it. The check after the
  // deletion at the end depends on that.
  g_seq_library.ReplaceFromJson(Seqs({"x"}));
  SwitchProfile(2);  // nothing readable: empty, not the previous profile's sequences
  EXPECT_TRUE(LibraryNames().empty());
  EXPECT_NE(Diag().find("None of the 2 sequence(s) of profile \"Broken\" could be read"), std::string::npos);

  // Deleting the active profile loads the sequences of the profile that takes its place.
  SwitchProfile(0);
  // Profile 0 got a1 when it was first left. The library has since been empty, then held x, so a1
  // can only come from the profile.
  EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"a1"}));
  g_seq_undo_history.Push(MakeSnapshot({}));
  // Removes the active profile at index 0. "Empty" moves from index 1 to 0 and becomes the current
  // one.
  DeleteProfileAt(0);
  EXPECT_EQ(s.CopyCurrentProfile().name, "Empty");
  EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"x"}));  // stored into "Empty" when it was left
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u);
}

TEST_F(StoreTest, CommitAndSyncCheckTheirCounts) {
  Profile p;
  p.cfg.outputs.clear();
  CommitCurrentProfile(p, 0);  // the repair adds one output
  EXPECT_NE(g_activity_log.DumpText().find(
                "[ERROR] Output save mismatch: expected 0 output(s) in the active profile, found 1 after saving"),
            std::string::npos);
  g_activity_log.Clear();
  // The copy already holds the output that the repair added, so 1 expected meets 1 found and
  // nothing is logged.
  CommitCurrentProfile(Store::instance->CopyCurrentProfile(), 1);
  EXPECT_EQ(g_activity_log.Size(), 0u);

  g_seq_library.ReplaceFromJson(Seqs({"s1", "s2"}));
  SyncSequencesToProfile();
  EXPECT_EQ(Store::instance->CopyCurrentProfile().sequences.size(), 2u);
  EXPECT_EQ(g_activity_log.Size(), 0u);
  Store::instance->Save();  // sequences.json follows config.json on the save thread
  EXPECT_EQ(json::parse(ReadData("sequences.json")).size(), 2u);

  // Both counters are compared with exactly 1, so this also shows that the commit and the sync
  // above called neither service.
  NotifyConfigChanged();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(pushes, 1);
}

TEST_F(StoreTest, ProfileExportAddsTheBackgroundOnlyForImages) {
  g_global_config.embedded_bgs["pic.png"] = "EMBEDDED";
  struct Case {
    const char* kind;
    const char* path;
    const char* data;
    const char* expect;
  };
  // Order of choice: the profile's own data wins, then the embedded image stored under the same
  // path, and with neither the key is left out. "Image" shows that the kind is compared with case,
  // and the last row that an empty path drops even the profile's own data.
  constexpr Case kCases[] = {
      {"image", "pic.png", "OWN", "OWN"},   {"image", "pic.png", "", "EMBEDDED"}, {"image", "other.png", "", nullptr},
      {"Image", "pic.png", "OWN", nullptr}, {"none", "pic.png", "OWN", nullptr},  {"image", "", "OWN", nullptr},
  };
  for (const Case& c : kCases) {
    Profile p;
    p.cfg.bg_anim_type = c.kind;
    p.cfg.bg_image_path = c.path;
    p.cfg.bg_image_data = c.data;
    json array = json::array();
    AppendProfileExport({p}, 0, array);
    ASSERT_EQ(array.size(), 1u);
    const json& cfg = array[0]["cfg"];
    // A null expect means the key must be missing altogether; an empty string in the export would
    // fail the case.
    if (c.expect) EXPECT_EQ(cfg.value("bg_image_data", ""), c.expect) << c.kind << c.path;
    else EXPECT_FALSE(cfg.contains("bg_image_data")) << c.kind << c.path;
  }
}

namespace {

std::string ToastsJson() { return DrainToJson(g_toast_manager); }

}  // namespace

// The library already holds an id "B" and the file brings its own "B". Steps inside the file must
// end up at the file's sequence, not at the older one with the same id.
TEST_F(StoreTest, ImportGivesNewIdsAndRepointsRunSteps) {
  g_seq_library.ReplaceFromJson(json::parse(R"([{"id":"B","name":"Old B"}])"));
  const json file = json::parse(R"([
    {"id":"A","name":"First","on_finish_seq_id":"B","actions":[
      {"type":"RunSequence","play_seq_id":"B","play_seq_name":"stale"},
      {"type":"StopSequence","play_seq_id":"Z","play_seq_name":"elsewhere"}]},
    {"id":"B","name":"Second"}])");
  ImportSequences(file);
  const auto all = g_seq_library.CopyAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "B");  // older sequences keep their ids
  // Imported sequences go behind the existing ones in file order, so index 1 is "First" and index
  // 2 is "Second".
  const Sequence& first = all[1];
  const Sequence& second = all[2];
  EXPECT_NE(first.id, "A");
  EXPECT_EQ(first.name, "First");
  // The step names a sequence that comes later in the file, so its target can only be set once the
  // new ids of the whole file are known.
  EXPECT_EQ(first.actions[0].play_seq_id, second.id);
  // The name is refreshed along with the id: the file said "stale", the target is called "Second".
  EXPECT_EQ(first.actions[0].play_seq_name, "Second");
  // No sequence in the file has the id "Z", so the step keeps both its id and its name.
  EXPECT_EQ(first.actions[1].play_seq_id, "Z");
  EXPECT_EQ(first.actions[1].play_seq_name, "elsewhere");
  EXPECT_EQ(first.on_finish_seq_id, "B");
  EXPECT_NE(g_activity_log.DumpText().find("[CONFIG] Imported 2 sequence(s)"), std::string::npos);
  EXPECT_NE(ToastsJson().find("Imported 2 sequence(s)"), std::string::npos);
  EXPECT_EQ(Store::instance->CopyCurrentProfile().sequences.size(), 3u);
  EXPECT_EQ(pushes, 1);

  // One undo restores the library as it was.
  const auto snapshot = g_seq_undo_history.Undo(g_seq_library.Snapshot());
  // The import left an undo entry holding the library from before it, so restoring that takes the
  // count from 3 back to 1.
  ASSERT_TRUE(snapshot);
  g_seq_library.ReplaceFromSnapshot(*snapshot);
  EXPECT_EQ(g_seq_library.Count(), 1u);
}

TEST_F(StoreTest, ImportAcceptedShapesAndReports) {
  struct Case {
    const char* name;
    std::string file;
    std::string log;
  };
  // When "sequences" is not an array, the object itself is read as one sequence. Entries that are
  // not objects are skipped, and the import fails if none remain. A wrong type inside an object
  // fails the whole import: "ok" is not kept although it could be read.
  const Case kCases[] = {
      {"single", R"({"name":"Solo"})", "[CONFIG] Imported 1 sequence(s)"},
      {"bundle", R"({"sequences":[{"name":"a"},{"name":"b"},{"name":"c"}]})", "[CONFIG] Imported 3 sequence(s)"},
      {"sequences not an array", R"({"sequences":5,"name":"Named"})", "[CONFIG] Imported 1 sequence(s)"},
      {"nothing readable", R"([1, "a", null])", "[ERROR] Failed to import sequences: no sequences found in file"},
      {"string", R"("text")", "[ERROR] Failed to import sequences: not a valid sequence file"},
      {"number", "5", "[ERROR] Failed to import sequences: not a valid sequence file"},
      {"bad name", R"([{"name":"ok"},{"name":7}])",
       "[ERROR] Failed to import sequences: [json.exception.type_error.302] type must be string, but is number"},
  };
  for (const Case& c : kCases) {
    // Each case needs an empty library, log and undo history and counters at 0, since the checks
    // below are exact counts.
    Restart();
    ImportSequences(json::parse(c.file));
    EXPECT_NE(g_activity_log.DumpText().find(c.log), std::string::npos) << c.name << "\n" << g_activity_log.DumpText();
    const bool failed = c.log.find("[ERROR]") != std::string::npos;
    if (failed) {
      EXPECT_EQ(g_seq_library.Count(), 0u) << c.name;
      EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u) << c.name;
      // Takes the text behind the first ": " of the log line. For the unreadable list that is "no
      // sequences found in file", of which the toast has to contain the first 20 characters, "no
      // sequences found i".
      const std::string reason = c.log.substr(c.log.find(": ") + 2);
      EXPECT_NE(ToastsJson().find("Import failed: " + reason.substr(0, 20)), std::string::npos) << c.name;
    }
    EXPECT_EQ(pushes, 1) << c.name;  // notified after failures too
  }
  Restart();
  ImportSequences(json::parse(R"({"name":"Named","sequences":5})"));
  EXPECT_EQ(g_seq_library.CopyAll()[0].name, "Named");
}

TEST_F(StoreTest, ImportWarnsOnceAboutSharedHotkeysAndCountsSkippedSteps) {
  // The old sequence, n1 and n2 are enabled and share key 70 with modifier 1, while "off" has the
  // same keys but is disabled. One warning has to cover the whole clash.
  g_seq_library.ReplaceFromJson(json::parse(R"([{"name":"old","trigger_key":70,"trigger_modifier":1}])"));
  ImportSequences(json::parse(R"([
    {"name":"n1","trigger_key":70,"trigger_modifier":1,"actions":[{"type":"Nope"},{"type":"Nope2"}]},
    {"name":"n2","trigger_key":70,"trigger_modifier":1,"actions":[{"type":"Bad"}]},
    {"name":"off","trigger_key":70,"trigger_modifier":1,"enabled":false}])"));
  const std::string toasts = ToastsJson();
  size_t shared = 0;
  // Counts the occurrences, because a plain find could not tell one warning from several.
  for (size_t at = toasts.find("share the same hotkey"); at != std::string::npos;
       at = toasts.find("share the same hotkey", at + 1)) {
    ++shared;
  }
  EXPECT_EQ(shared, 1u);
  // The count runs over the whole file: two steps in n1 and one in n2 make 3.
  EXPECT_NE(toasts.find("3 step(s) had an unrecognized type and were skipped during import."), std::string::npos);
  EXPECT_NE(g_activity_log.DumpText().find("[ERROR] Import: 3 step(s) had an unrecognized type and were skipped"),
            std::string::npos);
}
