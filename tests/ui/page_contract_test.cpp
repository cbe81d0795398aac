// The page contract from the program's side. The messages the program sends are built from the
// rich profile in tests/contract/config.json and compared byte for byte with the files beside it,
// which the page's own tests read; a change to a message shows here first, and
// TAVRIN_UPDATE_CONTRACT=1 rewrites the files (see tests/contract/README.md). The page's command
// table comes the other way, in tests/contract/commands.json, and goes through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/key_capture.h"
#include "engine/key_state.h"
#include "engine/tick_clock.h"
#include "model/key_names.h"
#include "model/seq_action_fields.h"
#include "model/seq_action_types.h"
#include "model/setting_limits.h"
#include "model/shared_helpers.h"
#include "platform/timing.h"
#include "seq_command_fixture.h"
#include "sequence/click_pick.h"
#include "sequence/seq_play_testing.h"
#include "sequence/sequence_services.h"
#include "store/data_files.h"
#include "temp_dir.h"
#include "ui/background.h"
#include "ui/command_dispatch.h"
#include "ui/command_frame.h"
#include "ui/field_read_testing.h"
#include "ui/latency_profile.h"
#include "ui/stats_log_commands.h"
#include "ui/step_edit_commands.h"
#include "ui/trigger_commands.h"
#include "ui/ui_files.h"

namespace {

using namespace testing_support;
namespace fake = platform::fake;

std::string ContractPath(const std::string& name) { return std::string(TAVRIN_CONTRACT_DIR) + "/" + name; }

// Compares a produced text with its committed file, or rewrites the file when asked to.
void ExpectMatchesContractFile(const std::string& name, const std::string& produced) {
  const std::string path = ContractPath(name);
  if (const char* update = std::getenv("TAVRIN_UPDATE_CONTRACT"); update && *update) {
    WriteFile(path, produced);
    return;
  }
  const std::string committed = ReadFile(path);
  if (committed == produced) return;
  size_t at = 0;
  while (at < committed.size() && at < produced.size() && committed[at] == produced[at]) ++at;
  const size_t from = at > 80 ? at - 80 : 0;
  ADD_FAILURE() << name << " differs from what the program sends, first at byte " << at << "\n  committed: ..."
                << committed.substr(from, 160) << "\n  produced:  ..." << produced.substr(from, 160)
                << "\nWhen the change is meant, rewrite the file with TAVRIN_UPDATE_CONTRACT=1 "
                   "(tests/contract/README.md) and commit it.";
}

class PageContractTest : public SeqCommandTest {
 protected:
  static constexpr uint64_t kHz = 1'000'000;
  static constexpr uint32_t kBoostKey = 70;  // the first output's boost key in config.json

  void SetUp() override {
    SeqCommandTest::SetUp();
    LoadRichProfile();
    ClickEngine::running = true;
    KeyState::Activation[kBoostKey] = 1;
    fake::AdvanceNanos(2'000'000'000);
    g_latency_stats.Clear();
    for (const int64_t error_us : {120, -80, 900, 30, -450}) g_latency_stats.Add(error_us);
    StartClickStats();
  }

  void TearDown() override {
    ClickEngine::running = false;
    KeyState::Activation[kBoostKey] = 0;
    g_latency_stats.Clear();
    g_click_stats.Reset();
    g_tick_clock.tsc_hz = TickClock::kDefaultTscHz;
    KeyCapture::Reset();
    std::remove(DataFiles::PathOf(Store::kFileName).c_str());
    // The side files and pictures the commands stored.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(GetDataDir(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("bg") || name == UiFiles::kUiPrefsFile || name == UiFiles::kCustomFontFile ||
          name == WebView2Bridge::kStatsFile || name == WebView2Bridge::kTriggersFile) {
        std::filesystem::remove(entry.path(), ec);
      }
    }
    SeqCommandTest::TearDown();
  }

  // The rich profile, read the way the program reads its configuration at start.
  static void LoadRichProfile() {
    // Loading writes g_global_config, which a save thread reads: as at start, none may run.
    Store::instance.reset();
    WriteFile(DataFiles::PathOf(Store::kFileName), ReadFile(ContractPath("config.json")));
    Store::instance = Store::Load();
    g_seq_library.ReplaceFromJson(Store::instance->CopyCurrentProfile().sequences.ToJson());
  }

  // A session of 1 h 2 min 5 s whose last seconds hold clicks of the first two outputs, some late.
  static void StartClickStats() {
    fake::SetTsc(10 * kHz);
    g_tick_clock.tsc_hz = kHz;
    g_click_stats.output_count = 3;
    g_click_stats.Reset();
    fake::AdvanceTsc(3720 * kHz);
    for (int i = 0; i < 50; ++i) {
      g_click_stats.RecordClick(0);
      if (i % 5 == 0) g_click_stats.RecordClick(1);
      g_click_stats.Trace(i % 4 != 0);
      fake::AdvanceTsc(kHz / 10);
    }
  }

  // Waits for the answer of a command that may reply from a thread of its own, so that the thread
  // is done before the next command runs. A reply from the UI thread is posted at once; one from
  // another thread waits in the queue.
  static void AwaitReply(const std::string& type) {
    const std::string head = "{\"type\":\"" + type + "\"";
    const auto is_reply = [&](const std::string& text) { return text.rfind(head, 0) == 0; };
    for (int i = 0; i < 1000; ++i) {
      if (std::any_of(posted().begin(), posted().end(), is_reply)) return;
      const std::deque<std::string> queued = g_ui_queue.TakeAll();
      if (std::any_of(queued.begin(), queued.end(), is_reply)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no " << type;
  }

  // The state message as the page receives it, with the one figure of the machine that runs the
  // test (its processor count) set to the value the file holds.
  static std::string StateText() {
    const std::vector<std::string> states = PostedOfType("state");
    EXPECT_EQ(states.size(), 1u);
    std::string text = states.empty() ? std::string() : states.front();
    const std::string cores = "\"cores\":" + std::to_string(std::thread::hardware_concurrency()) + ",";
    if (const size_t at = text.find(cores); at != std::string::npos) text.replace(at, cores.size(), "\"cores\":4,");
    return text;
  }
};

TEST_F(PageContractTest, StateMessageOfTheRichProfile) {
  g_activity_log.Add(LogLevel::Session, "Session started");
  g_activity_log.Add(LogLevel::Error, "Could not read \"stats.json\"");
  ToastQueue::Success("Profile saved");
  ToastQueue::Error("Webhook failed:\n404");

  StateMessage::Send(true);
  ExpectMatchesContractFile("state_message.json", StateText() + "\n");
}

// The step keys the two step commands read, and for each step type the keys an edit of it reads,
// for the page's step editor: its forms may show only keys that the edit takes.
TEST(PageContractSteps, StepKeysOfEveryType) {
  const auto quoted = [](const std::vector<std::string_view>& keys) {
    std::string out = "[";
    for (size_t i = 0; i < keys.size(); ++i) out += (i ? ",\"" : "\"") + std::string(keys[i]) + "\"";
    return out + "]";
  };
  std::string file = "{\"keys\":" + quoted(StepEditKeys()) + ",\n\"types\":[\n";
  for (int type = 0; type < kSeqActionTypeCount; ++type) {
    file += quoted(StepEditKeysOfType(static_cast<uint8_t>(type))) + (type + 1 < kSeqActionTypeCount ? ",\n" : "\n");
  }
  file += "]}\n";
  ExpectMatchesContractFile("step_keys.json", file);
}

// The table of step types and the bounds of the step keys, as the program holds them: for each type
// its name, icon, the keys an edit reads after the common ones and the keys the state message
// carries after the head; for each bounded key the bounds of the reader and of the step commands.
TEST(PageContractSteps, StepTypesAndKeyBounds) {
  const auto keys = [](std::string_view list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    SeqActionTypes::ForEachKey(list, [&](std::string_view key) { out.push_back(key); });
    return out;
  };
  const auto bound = [](int64_t value, int64_t none) {
    return value == none ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
  };
  const auto range = [&](const SeqActionFields::Range& r) {
    return nlohmann::ordered_json::array(
        {bound(r.min, SeqActionFields::Range{}.min), bound(r.max, SeqActionFields::Range{}.max)});
  };
  std::string file = "{\"types\":[\n";
  for (const SeqActionTypes::Row& row : SeqActionTypes::kRows) {
    const nlohmann::ordered_json entry = {{"code", static_cast<int>(row.type)},
                                          {"name", row.name},
                                          {"icon", row.icon},
                                          {"edit", keys(row.edit_keys)},
                                          {"state", keys(row.state_keys)}};
    file += entry.dump() + (&row != std::end(SeqActionTypes::kRows) - 1 ? ",\n" : "\n");
  }
  file += "],\n\"limits\":[\n";
  for (const SeqActionFields::Limits& limits : SeqActionFields::kLimits) {
    const nlohmann::ordered_json entry = {
        {"key", limits.key}, {"reader", range(limits.reader)}, {"edit", range(limits.edit)}};
    file += entry.dump() + (&limits != std::end(SeqActionFields::kLimits) - 1 ? ",\n" : "\n");
  }
  file += "]}\n";
  ExpectMatchesContractFile("step_types.json", file);
}

// The bounds of the numbers of an output and of the settings, for the page's fields: each row with
// its key, the name the state message gives it, and the ranges of its type, of the reader and of
// the command that sets it.
TEST(PageContractSettings, SettingLimitsTable) {
  const auto end = [](double value) {
    if (value == SettingLimits::kNone || value == -SettingLimits::kNone) return nlohmann::ordered_json();
    const auto whole = static_cast<int64_t>(value);
    return static_cast<double>(whole) == value ? nlohmann::ordered_json(whole) : nlohmann::ordered_json(value);
  };
  const auto range = [&](const SettingLimits::Range& r) { return nlohmann::ordered_json::array({end(r.min), end(r.max)}); };
  const auto rows = [&](std::span<const SettingLimits::Limit> table) {
    std::string out;
    for (const SettingLimits::Limit& row : table) {
      nlohmann::ordered_json entry = {{"key", row.key},
                                      {"wire", row.wire},
                                      {"field", range(row.field)},
                                      {"reader", range(row.reader)},
                                      {"setter", range(row.setter)}};
      if (!row.at_least.empty()) entry["atLeast"] = row.at_least;
      out += entry.dump() + (&row != &table.back() ? ",\n" : "\n");
    }
    return out;
  };
  const std::string file = "{\"outputs\":[\n" + rows(SettingLimits::kOutputLimits) + "],\n\"settings\":[\n" +
                           rows(SettingLimits::kSettingLimits) + "],\n\"lists\":[\n" +
                           rows(SettingLimits::kListLimits) + "]}\n";
  ExpectMatchesContractFile("setting_limits.json", file);
}

// Every named key code with its name and scan code, for the page's key names.
TEST(PageContractKeys, KeyNamesTable) {
  const std::vector<KeyNames::Row> rows = KeyNames::Table();
  std::string file = "{\"keys\":[\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::ordered_json entry = {{"vk", rows[i].vk}, {"name", rows[i].name}, {"scan", rows[i].scan}};
    file += entry.dump() + (i + 1 < rows.size() ? ",\n" : "\n");
  }
  file += "]}\n";
  ExpectMatchesContractFile("key_names.json", file);
}

// One message of every kind the program sends besides "state", each on its own line of one JSON
// array, so that the page's tests can read the file as it is.
TEST_F(PageContractTest, OutboundMessagesOfEveryKind) {
  KeyCapture::Push(119, "F8");
  StateMessage::Send(true);
  std::vector<std::string> messages;
  for (const char* type : {"latencyStats", "keyCaptured"}) {
    const std::vector<std::string> sent = PostedOfType(type);
    ASSERT_EQ(sent.size(), 1u) << type;
    messages.push_back(sent.front());
  }
  messages.push_back(LatencyProfile::ResultMessage(1012.345, 37.5));

  // The detection tests answer a step they cannot test with their failure message.
  posted().clear();
  for (const char* command : {R"({"action":"seqColorTest","id":"missing","idx":"0"})",
                              R"({"action":"seqImageTest","id":"missing","idx":"0"})",
                              R"({"action":"seqOcrTest","x":"0","y":"0","w":"100000","h":"100000"})"}) {
    Send(command);
  }
  ASSERT_EQ(posted().size(), 3u);
  messages.insert(messages.end(), posted().begin(), posted().end());

  // The picks and captures: a position pick as the hook reports it, a region through a stand-in
  // overlay that closes at once, a template of the (black) screen and a stored template.
  messages.push_back(ClickPick::CommitMessage("pickColorCommit", 640, 360, 0xAB3412));
  g_shell_services.region_pick = [](const platform::Rect&,
                                    std::function<void(const WebView2Bridge::RegionPickOutcome&)> done) {
    done({120, 80, 20, 30, false});
    return true;
  };
  posted().clear();
  for (const char* command :
       {R"({"action":"startRegionPick"})", R"({"action":"seqCaptureImageTemplate","x":"10","y":"20","w":"2","h":"1"})",
        R"({"action":"seqGetActionPixels","id":"s20260314090503000001","idx":"15"})"}) {
    Send(command);
  }
  g_shell_services.region_pick = nullptr;
  ASSERT_EQ(posted().size(), 3u);
  messages.insert(messages.end(), posted().begin(), posted().end());

  // A run's thread signals a delay step's countdown; its message waits in the queue for the UI
  // thread. (The signal is limited per thread, so a fresh thread always sends one.)
  g_sequence_services.post_json = &WebView2Bridge::PostJson;
  std::thread([] { SeqPlay::SignalDelayCountdown(1500); }).join();
  g_sequence_services.post_json = nullptr;
  const std::deque<std::string> queued = g_ui_queue.TakeAll();
  ASSERT_EQ(queued.size(), 1u);
  messages.push_back(queued.front());

  // The side files and the background: the picture once as a file, once sliced (a data URL a few
  // characters past two slices, so that the last slice is short), then the library and a thumbnail.
  posted().clear();
  UiFiles::SetCustomFont("data:font/woff2;base64,d09GMgABAAAA");
  UiFiles::SendCustomFont();
  UiFiles::SaveUiPrefs(R"({"accent":"#3366FF","density":"compact"})");
  UiFiles::SendUiPrefs();
  Profile profile = Store::instance->CopyCurrentProfile();
  profile.cfg.bg_anim_type = "image";
  profile.cfg.bg_image_opacity = 0.75f;
  Store::instance->UpdateCurrentProfile(profile);
  WebView2Bridge::host_mapped = true;
  Background::SetActive("iVBORw0KGgo=", "png");
  Background::LibAdd("iVBORw0KGgo=", "png");
  Background::SendImage(false);
  const std::string long_picture(2 * Background::kSliceChars + 10 - Background::DataUrl("png", "").size(), 'A');
  Background::SetActive(long_picture, "png");
  Background::SendImage(true);
  Background::SendLibrary();
  Send(R"({"action":"bgLibThumb","id":")" + Background::HashId("iVBORw0KGgo=") + R"("})");
  for (const char* type : {"fontReady", "uiPrefsReady", "bgImageReady", "bgImageChunkBegin", "bgImageChunkData",
                           "bgImageChunkEnd", "bgLibrary", "bgLibThumb"}) {
    const std::vector<std::string> sent = PostedOfType(type);
    ASSERT_FALSE(sent.empty()) << type;
    messages.push_back(sent.back());
  }
  EXPECT_EQ(PostedOfType("bgImageChunkData").back().size(),
            std::string(R"({"type":"bgImageChunkData","data":"AAAAAAAAAA"})").size());

  // The configuration snapshots the main loop keeps.
  const std::string snapshots = GetDataDir() + "/snapshots";
  std::filesystem::create_directories(snapshots);
  WriteFile(snapshots + "/config-20260314-090503.json", "{}");
  WriteFile(snapshots + "/config-20260315-101112.json", "{}");
  posted().clear();
  Send(R"({"action":"getConfigSnapshots"})");
  std::filesystem::remove_all(snapshots);
  ASSERT_EQ(posted().size(), 1u);
  messages.push_back(posted().front());
  // The answers of the settings, statistics and trigger commands.
  posted().clear();
  fake::SetLastInputTick(static_cast<uint32_t>(platform::TickCountMs()) - 12'000);
  fake::AddWindow({.id = 7, .title = "Notes"});
  fake::SetForegroundWindow(7);
  for (
      const char* command :
      {R"({"action":"getMonitors"})", R"({"action":"getSeqActivityOsd"})",
       R"({"action":"saveStats","allTimeClicks":"120","todayClicks":"12","yesterdayClicks":"3","todayDate":"2026-12-14",)"
       R"("week":"0,0,0,0,0,3,12","weekStart":"2026-12-08","sessions":"2","sessionClicksAccum":"15","lastWeekTotal":"0",)"
       R"("peakSession":"12","totalActiveSeconds":"64","byDate":"2026-12-13=3;2026-12-14=12"})",
       R"({"action":"loadStats"})", R"({"action":"evalTriggers","pixels":"1,2"})",
       R"({"action":"saveTriggers","b64":"W3sia2luZCI6ImlkbGUifV0="})", R"({"action":"getTriggers"})"}) {
    Send(command);
  }
  ASSERT_EQ(posted().size(), 5u);
  messages.insert(messages.end(), posted().begin(), posted().end());
  // A folder the desktop had no program to open.
  posted().clear();
  fake::SetShellOpenResult(false);
  fake::FolderPaths().config = "/home/user/.config";
  Send(R"({"action":"openLogFolder"})");
  fake::SetShellOpenResult(true);
  ASSERT_EQ(posted().size(), 1u);
  messages.push_back(posted().front());

  std::string file = "[\n";
  for (size_t i = 0; i < messages.size(); ++i) file += messages[i] + (i + 1 < messages.size() ? ",\n" : "\n");
  file += "]\n";
  ExpectMatchesContractFile("outbound_messages.json", file);
}

// What the commands' fields hold: values under which every built handler goes on to read all of
// its fields (an index, a step and a sequence that exist, numbers that convert).
std::string SampleValue(std::string_view field) {
  if (field == "id") return "s20260314090503000001";  // the sequence with every step in config.json
  if (field == "idx") return "14";                    // its ColorDetect step
  if (field == "index") return "0";
  if (field == "enabled") return "true";
  return "1";
}

std::set<std::string>& s_fields_read = *new std::set<std::string>;

// Commands of built families that read none of the fields the page sends: the place of the page's
// maximise button is no longer used.
// A command leaves this list when its handler reads its fields.
const std::set<std::string> kReadsNothing = {"setMaximizeBtnRect"};

// Every command the page can send (tests/contract/commands.json, written by the page's tests from
// its command table) is one the dispatcher knows, once. A command whose family is
// built reads exactly the fields that the page sends with it: a field the program reads under
// another name, or one the page sends for nothing, fails here. Families not built yet read
// nothing; they are held to the same rule once they have a handler.
TEST_F(PageContractTest, EveryPageCommandReadsTheFieldsThePageSends) {
  const nlohmann::json table = nlohmann::json::parse(ReadFile(ContractPath("commands.json")))["commands"];
  std::vector<std::string> page_names, program_names;
  for (const auto& command : table) page_names.push_back(command["action"]);
  for (const CommandName& command : Commands()) program_names.emplace_back(command.name);
  // Each name the page sends has exactly one row in the families' tables, and every row answers a
  // name the page sends. The rows go family by family, the page's list as its form reads.
  std::ranges::sort(page_names);
  std::ranges::sort(program_names);
  EXPECT_EQ(page_names, program_names);

  WebView2Bridge::testing_hooks::field_read_observer = [](std::string_view key) {
    if (key != "action") s_fields_read.emplace(key);
  };
  size_t built = 0;
  for (const auto& command : table) {
    const std::string action = command["action"];
    const std::optional<CommandFamily> family = FamilyOf(action);
    ASSERT_TRUE(family.has_value()) << action;

    std::set<std::string> expected;
    for (const auto& group : {command["fields"], command["optional"]}) {
      for (const std::string field : group) expected.insert(field);
    }
    // The step commands read the keys of the step's type: they are sent once with each type, and
    // all the types together read every step key.
    const bool step_fields = command["stepFields"].get<bool>();
    if (step_fields) {
      for (const std::string_view key : StepEditKeys()) expected.emplace(key);
    }
    nlohmann::json message = {{"action", action}};
    for (const std::string& field : expected) message[field] = SampleValue(field);

    s_fields_read.clear();
    for (int type = 0; type < (step_fields ? kSeqActionTypeCount : 1); ++type) {
      if (step_fields) message["type"] = std::to_string(type);
      LoadRichProfile();
      posted().clear();
      WebView2Bridge::HandleRawMessage(message.dump());
      ASSERT_TRUE(SeqPlay::QuiesceForTesting()) << action;
      if (action == "runLatencyProfile") AwaitReply("latencyProfileResult");
      if (action == "seqOcrTest") AwaitReply("ocrTestResult");
    }
    // The click delay after a smooth move is the one key a new step never takes.
    if (action == "seqAddAction") expected.erase("smooth_click_delay_ms");

    if (!GetCommandHandler(*family) || kReadsNothing.contains(action)) {
      EXPECT_TRUE(s_fields_read.empty()) << action;
      continue;
    }
    ++built;
    EXPECT_EQ(s_fields_read, expected) << action;
  }
  WebView2Bridge::testing_hooks::field_read_observer = nullptr;
  EXPECT_GT(built, 0u);
}

}  // namespace
