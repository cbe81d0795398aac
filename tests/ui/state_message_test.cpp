/*
 * Checks the state message that StateMessage sends to the page as JSON: its key order, its
 * validity with awkward texts, and above all when a send goes out and which parts it carries. The
 * fixture swaps the web view for a callback that appends each message to s_posted, and the fake
 * platform's clock moves only when a test advances it. A test changes the global state the message
 * is built from (store, library, click figures, toasts), calls StateMessage::Send, then counts
 * what was posted or parses the newest state message. Order matters throughout: a send depends on
 * when the last one went and what it held, so the steps of a test cannot be shuffled.
 */
#include "ui/state_message.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/input_sender.h"
#include "engine/sys_sampler.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "store/data_files.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "temp_dir.h"
#include "ui/command_dispatch.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

using ordered = nlohmann::ordered_json;

// At namespace scope because the bridge's callback captures nothing and the fixture's static
// helpers read it too. It outlives each test, so SetUp clears it.
std::vector<std::string> s_posted;

// Texts that break careless JSON writers.
const std::vector<std::string> kHostile = {
    "quote \" back \\ slash",           "tab\tcr\rlf\nnul" + std::string(1, '\0') + "bel\x07",
    "line\xE2\x80\xA8para\xE2\x80\xA9", "</script><script>alert(1)</script>",
    "bad \xFF\xFE utf8 \xC3",           "emoji \xF0\x9F\x92\xAC"};

// Gives the keys in the order they stood in the text: ordered_json keeps insertion order, whereas
// plain nlohmann::json sorts its keys and would hide a wrong order.
std::vector<std::string> Keys(const ordered& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Starts each test from a known state with a ready bridge. SetUp names neither ClickEngine,
// SysSampler nor g_model_services, so a test that changes one of those puts it back itself before
// it ends.
class StateMessageTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    s_posted.clear();
    StateMessage::ResetForTesting();
    // The message carries the click figures and follows the latency samples with their own
    // message; a suite before this one may have left an engine's clicks in them.
    g_click_stats.Reset();
    g_latency_stats.Clear();
    GlobalConfig::Reset();
    g_seq_library.Reset();
    g_toast_manager.Clear();
    Store::instance = std::make_unique<Store>();
    WebView2Bridge::ui_thread = std::this_thread::get_id();
    // Keeps a copy of each message in posting order, whatever its type; LastState picks the state
    // messages out.
    WebView2Bridge::web_view = [](const std::string& json) { s_posted.push_back(json); };
    // Without this nothing would arrive: ThrottleLogsAndPageStartCommands shows that even a forced
    // send posts nothing while ready is false.
    WebView2Bridge::ready = true;
  }
  void TearDown() override {
    WebView2Bridge::Reset();
    Store::instance.reset();
  }
  // One send 200 ms after the last, after `before`; whether it posted anything.
  struct Step {
    // Printed when the step fails, since the steps share one EXPECT and its line number alone
    // would not tell them apart.
    const char* what;
    // A plain function pointer: the lambdas in the tables cannot capture, so they work on globals
    // and statics alone.
    void (*before)();
    // True asks for exactly one message, not at least one; false asks for none.
    bool posted;
  };
  // Runs the steps on one continuous timeline: what a step leaves behind is where the next one
  // starts, so one wrong step can make later ones fail too. N is taken from the array, so a table
  // needs no count.
  template <size_t N>
  static void Walk(const Step (&steps)[N]) {
    for (const Step& step : steps) {
      // Counted before the step's action, so a message posted by the action itself would count as
      // well, not just the one from Send.
      const size_t before = s_posted.size();
      platform::fake::AdvanceNanos(200'000'000);
      step.before();
      StateMessage::Send(false);
      EXPECT_EQ(s_posted.size() - before, step.posted ? 1u : 0u) << step.what;
    }
  }
  // The last state message, parsed with its key order kept.
  static ordered LastState() {
    // Searched from the newest back, because a message of another type may follow the state.
    // Parsing with exceptions off turns a broken text into a discarded value that is skipped, and
    // a message without a type is passed over the same way.
    for (auto it = s_posted.rbegin(); it != s_posted.rend(); ++it) {
      ordered parsed = ordered::parse(*it, nullptr, false);
      if (!parsed.is_discarded() && parsed.value("type", "") == "state") return parsed;
    }
    // Marks the test as failed but does not stop it; the caller goes on with a null value.
    ADD_FAILURE() << "no state message";
    return {};
  }
};

// The lists are compared whole, so a key that is added, dropped, renamed or moved fails here and
// the expected list must be changed with the writer. The setup puts an entry into each array whose
// first element is looked at below.
TEST_F(StateMessageTest, KeysComeInTheirOrder) {
  Profile profile = Store::instance->CopyCurrentProfile();
  profile.cfg.outputs = {Output{}};
  profile.cfg.ct_accent = "#fff";
  profile.cfg.text_gradient_enabled = true;
  // The edits above were made on a local copy; this call hands them to the store, from which the
  // message is built.
  Store::instance->UpdateCurrentProfile(profile);
  g_global_config.window_cps_rules.push_back(WindowCpsRule{});
  g_global_config.appearance_presets.push_back(AppearancePreset{});
  g_seq_library.Create();
  ToastQueue::Error("boom");

  // Forced, because an ordinary send may leave out parts the page already holds, and the full key
  // list needs them all.
  StateMessage::Send(true);
  const ordered state = LastState();
  EXPECT_EQ(Keys(state), (std::vector<std::string>{"type",
                                                   "running",
                                                   "cps",
                                                   "successRate",
                                                   "avgCPS",
                                                   "peakCPS",
                                                   "totalClicks",
                                                   "sessionTime",
                                                   "hasLaunchedBefore",
                                                   "seqStep",
                                                   "outputs",
                                                   "profiles",
                                                   "currentProfile",
                                                   "gameProfiles",
                                                   "config",
                                                   "sys",
                                                   "toasts",
                                                   "logs",
                                                   "desktop",
                                                   "seqs",
                                                   "appearancePresets"}));
  const std::vector<std::string> config = Keys(state["config"]);
  const std::vector<std::string> config_expected = {"holdMode",
                                                    "bindVk",
                                                    "toggleHotkey",
                                                    "emergencyStopKey",
                                                    "profileCycleHotkey",
                                                    "showWindowHotkey",
                                                    "seqPlayAllHotkey",
                                                    "seqStopAllHotkey",
                                                    "seqRunSelectedHotkey",
                                                    "seqRecordHotkey",
                                                    "seqPauseHotkey",
                                                    "seqMinimizeOnRun",
                                                    "colorPickPosHotkey",
                                                    "colorPickColorHotkey",
                                                    "osdEnabled",
                                                    "osdShowAlways",
                                                    "osdX",
                                                    "osdY",
                                                    "injectionMethod",
                                                    "hideTray",
                                                    "launchHidden",
                                                    "startMinimized",
                                                    "alwaysOnTop",
                                                    "focusAutoPause",
                                                    "targetWindowProcess",
                                                    "enableSafetyLimit",
                                                    "maxTotalCps",
                                                    "theme",
                                                    "bgImagePath",
                                                    "bgImageOpacity",
                                                    "bgAnimType",
                                                    "uiOpacity",
                                                    "overlayOpacity",
                                                    "useCustomAccent",
                                                    "customAccentR",
                                                    "customAccentG",
                                                    "customAccentB",
                                                    "restoreLastPage",
                                                    "initialPage",
                                                    "startPage",
                                                    "uiFps",
                                                    "uiScale",
                                                    "autoSaveProfiles",
                                                    "autoSaveInterval",
                                                    "rememberWindowPos",
                                                    "useRdtsc",
                                                    "iconOpacity",
                                                    "seqRecording",
                                                    "ct_bg",
                                                    "ct_sb",
                                                    "ct_card",
                                                    "ct_tp",
                                                    "ct_ts",
                                                    "ct_accent",
                                                    "ct_icon",
                                                    "textGradientEnabled",
                                                    "textGradientA",
                                                    "textGradientB",
                                                    "trackStatistics",
                                                    "showNotifications",
                                                    "latencyJitterScore",
                                                    "antiAfkEnabled",
                                                    "antiAfkIntervalMs",
                                                    "antiAfkNudgePx",
                                                    "fpsUnlockEnabled",
                                                    "fpsUnlockTarget",
                                                    "fpsUnlockAuto",
                                                    "latencyOptEnabled",
                                                    "latencyOptAuto",
                                                    "autoRunOnLaunch",
                                                    "startWithWindows",
                                                    "seqUndoDepth",
                                                    "seqRedoDepth",
                                                    "windowCpsRules"};
  EXPECT_EQ(config, config_expected);
  EXPECT_EQ(Keys(state["sys"]),
            (std::vector<std::string>{"cpuPct", "cpuBrand", "cores", "ramUsedMB", "ramTotalMB", "procMemMB",
                                      "tscStable", "globalTheme", "globalBgType", "trackStatistics",
                                      "showNotifications", "latencyJitterScore", "timerResUs", "timerSet",
                                      "prioritySet", "cpuTempC", "gpuTempC"}));
  // No temperature is set in this test, yet the key is present with -1000 instead of being left
  // out.
  EXPECT_EQ(state["sys"]["cpuTempC"], -1000.0);
  EXPECT_FALSE(state["config"]["seqRecording"].get<bool>());
  const std::vector<std::string> output = Keys(state["outputs"][0]);
  // An ASSERT, since the next lines index into the vector and a shorter one would be read past its
  // end. The 73 keys are checked by count and at a few places: a key inserted at position 50, say,
  // breaks the count and moves idleEnabled from 64 to 65.
  ASSERT_EQ(output.size(), 73u);
  EXPECT_EQ(output[44], "boostActive");
  EXPECT_EQ(output[64], "idleEnabled");
  EXPECT_EQ(std::vector<std::string>(output.begin(), output.begin() + 8),
            (std::vector<std::string>{"index", "name", "keyName", "vk", "cps", "enabled", "liveCPS", "clicks"}));
  EXPECT_EQ(output.back(), "clipSnippets");
  EXPECT_EQ(Keys(state["profiles"][0]),
            (std::vector<std::string>{"index", "name", "outputCount", "sequenceCount", "created", "modified",
                                      "safetyEnabled", "safetyMaxCps"}));
  EXPECT_EQ(Keys(state["config"]["windowCpsRules"][0]),
            (std::vector<std::string>{"index", "pattern", "maxCps", "enabled"}));
  EXPECT_EQ(Keys(state["appearancePresets"][0]),
            (std::vector<std::string>{"id", "index", "name", "theme", "bgAnim", "accent"}));
  EXPECT_EQ(Keys(state["desktop"]), (std::vector<std::string>{"w", "h", "monitors", "remote"}));
  // Just the two ends are fixed here: the id comes first and the actions come last.
  const std::vector<std::string> seq = Keys(state["seqs"][0]);
  EXPECT_EQ(seq.front(), "id");
  EXPECT_EQ(seq.back(), "actions");
  EXPECT_EQ(state["toasts"][0]["msg"], "boom");
}

// Puts each awkward text into the text fields the builders write and asks whether the result still
// parses. The parser rejects raw control characters and malformed UTF-8 inside strings, so the
// writer has to escape or replace those bytes.
TEST_F(StateMessageTest, HostileTextsKeepEveryBuilderValid) {
  // The NUL in the second text is joined on as a one-character string, because a literal with \0
  // in its middle would be cut there when it becomes a std::string.
  for (const std::string& text : kHostile) {
    Profile profile = Store::instance->CopyCurrentProfile();
    Output output;
    output.name = output.key_name = output.group = output.dot_color = text;
    output.clipboard_cycle.snippets = {text, text};
    profile.cfg.outputs = {output};
    profile.name = text;
    profile.cfg.target_window_process = profile.cfg.bg_anim_type = profile.cfg.ct_accent = text;
    Store::instance->UpdateCurrentProfile(profile);
    g_global_config.window_cps_rules = {WindowCpsRule{text, 5, true}};
    AppearancePreset preset;
    preset.name = preset.theme = preset.ct_accent = text;
    g_global_config.appearance_presets = {preset};
    g_global_config.global_bg_anim_type = text;
    g_activity_log.Add(LogLevel::Error, text);
    ToastQueue::Error(text);

    // Built by hand and given straight to SequenceJson, so it never enters g_seq_library and the
    // message sent below does not contain it.
    Sequence sequence;
    sequence.id = sequence.name = sequence.group = sequence.on_finish_seq_name = text;
    // One step for each action type, so whatever a type writes of its own is reached. The text
    // fields are all filled whatever the type, so those a type does write hold the awkward text.
    for (int code = 0; code < kSeqActionTypeCount; ++code) {
      SeqAction step;
      step.type = static_cast<SeqActionType>(code);
      step.vk_name = step.text_to_type = step.detect_wh_url = step.ocr_text = step.wh_url = text;
      step.play_seq_name = step.proc_name = step.var_name = step.launch_path = step.tooltip_text = text;
      step.combo_vks = {65};
      step.combo_vk_names = {text};
      sequence.actions.push_back(step);
    }
    const std::string seq_text = StateMessage::SequenceJson(sequence, true, false);
    const ordered parsed = ordered::parse(seq_text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << seq_text;
    // One entry per action type, with the number written out: a new type raises
    // kSeqActionTypeCount and fails here until the 52 is raised too.
    EXPECT_EQ(parsed["actions"].size(), 52u);

    // Drops the messages of the previous text, so a failure below belongs to the text now being
    // tried.
    s_posted.clear();
    StateMessage::Send(true);
    ASSERT_FALSE(s_posted.empty());
    // Goes through all the messages of this send, not just the state, since others may be posted
    // along with it.
    for (const std::string& message : s_posted) {
      EXPECT_FALSE(nlohmann::json::parse(message, nullptr, false).is_discarded()) << message.substr(0, 400);
    }
  }
}

// An entry whose text is too long is not cut: its name gives way to a numbered one and an output
// shrinks to a few keys. The lengths used here lie beyond the limits but do not tell where those
// are.
TEST_F(StateMessageTest, LongEntriesTakeTheirShortForms) {
  Profile profile = Store::instance->CopyCurrentProfile();
  Output output;
  output.name = std::string(9000, 'n');
  output.vk = 7;
  output.clipboard_cycle.snippets = {"a", "b"};
  profile.cfg.outputs = {Output{}, output};
  profile.name = std::string(600, 'p');
  Store::instance->UpdateCurrentProfile(profile);
  g_global_config.window_cps_rules = {WindowCpsRule{std::string(300, 'w'), 5, true}};
  AppearancePreset preset;
  preset.name = std::string(800, 'a');
  g_global_config.appearance_presets = {preset};

  StateMessage::Send(true);
  const ordered state = LastState();
  EXPECT_EQ(state["outputs"][1]["name"], "Output 2");
  EXPECT_EQ(state["outputs"][1]["keyName"], "");
  // The short form still carries real values: the vk survives, and so do the snippets, joined by a
  // line feed.
  EXPECT_EQ(state["outputs"][1]["vk"], 7);
  EXPECT_EQ(state["outputs"][1]["clipSnippets"], "a\nb");
  EXPECT_EQ(Keys(state["outputs"][1]).size(), 7u);
  EXPECT_EQ(state["profiles"][0]["name"], "Profile 1");
  // A rule has no numbered name to fall back on; its pattern becomes empty.
  EXPECT_EQ(state["config"]["windowCpsRules"][0]["pattern"], "");
  EXPECT_EQ(state["appearancePresets"][0]["name"], "Preset 1");
  // The id counts from zero while the name counts from one: the first preset is "ap0" and "Preset
  // 1".
  EXPECT_EQ(state["appearancePresets"][0]["id"], "ap0");
}

TEST_F(StateMessageTest, ThrottleLogsAndPageStartCommands) {
  // Behind other windows and idle: one message per 10 s; forced ones always go.
  StateMessage::Send(false);
  StateMessage::Send(false);
  // No time passed between the two sends, so the second fell to the throttle.
  EXPECT_EQ(s_posted.size(), 1u);
  EXPECT_TRUE(LastState().contains("logs"));  // the first message carries the log
  platform::fake::AdvanceNanos(5'000'000'000);
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 1u);
  // 5 s and 5.1 s make 10.1 s since the only message so far, just past the limit; the send at 5 s
  // posted nothing and did not start the wait anew.
  platform::fake::AdvanceNanos(5'100'000'000);
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 2u);
  EXPECT_FALSE(LastState().contains("logs"));  // unchanged log

  // The state is posted from within this call, with no Send by the test. It has the log again
  // although that did not change, because a page that has just loaded holds nothing yet.
  WebView2Bridge::HandleRawMessage(R"({"action":"pageReady"})");
  EXPECT_EQ(s_posted.size(), 3u);
  EXPECT_TRUE(LastState().contains("logs"));
  // Not forced, but the page waits for the answer to its command: the throttle lets it through.
  WebView2Bridge::HandleRawMessage(R"({"action":"getSequences"})");
  EXPECT_EQ(s_posted.size(), 4u);
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 4u);  // nothing new since: throttled again

  WebView2Bridge::ready = false;
  // Force overrides the throttle but not a bridge that is not ready.
  StateMessage::Send(true);
  EXPECT_EQ(s_posted.size(), 4u);
}

// What went wrong at start is told once the page listens, however long its engine took to load
// it: the messages the main loop sends meanwhile are lost, so they must not carry it.
TEST_F(StateMessageTest, WhatHappensBeforeThePageListensWaitsForIt) {
  // The fake data folder is pointed at a directory of this test's own before DataFiles is reset
  // and used.
  testing_support::TempDir dir;
  platform::fake::FolderPaths().data = dir.path();
  DataFiles::Reset();
  // Has to come before the two troubles below: from here on toasts are held back until pageReady
  // arrives. The bridge itself stays ready, so the messages sent meanwhile still land in s_posted
  // and can be looked into.
  StateMessage::PageLoading();
  // Two different sources are tried: a file that could not be read, reported through DataFiles,
  // and an error put straight into the toast queue. Both have to wait.
  DataFiles::KeepUnreadable("config.json", std::string("{garbage"), "syntax error");
  ToastQueue::Error("Activation keys could not be hooked.");
  for (int i = 0; i < 3; ++i) {
    platform::fake::AdvanceNanos(2'000'000'000);  // six seconds in all: twice a toast's life
    StateMessage::Send(false);
  }
  // Without this the loop below could pass by having no message to look at.
  ASSERT_FALSE(s_posted.empty());
  // Compares with an empty array, not with a missing key: operator[] would give null for an absent
  // "toasts", and that fails as well.
  for (const std::string& text : s_posted) EXPECT_EQ(ordered::parse(text)["toasts"], ordered::array()) << text;

  s_posted.clear();
  WebView2Bridge::HandleRawMessage(R"({"action":"pageReady"})");
  const ordered toasts = LastState()["toasts"];
  ASSERT_EQ(toasts.size(), 2u) << toasts.dump();
  // The file trouble was raised first but is told second, after the toast that already stood in
  // the queue.
  EXPECT_EQ(toasts[0]["msg"], "Activation keys could not be hooked.");
  // Searched for rather than compared, because the name the file is kept under goes on after
  // "config.json." and that rest is not checked here.
  EXPECT_NE(toasts[1]["msg"].get<std::string>().find("config.json could not be read; it is kept as config.json."),
            std::string::npos)
      << toasts[1]["msg"];
  for (const ordered& toast : toasts) {
    EXPECT_EQ(toast["type"], "error");
    EXPECT_EQ(toast["alpha"], 1.0);  // a life that starts when the page can show it
  }
  // Told once: the page's reload asks again and hears nothing of it.
  WebView2Bridge::HandleRawMessage(R"({"action":"pageReady"})");
  // The clock did not move between the two pageReady commands, so the toasts are gone because they
  // were told, not because their life ran out.
  EXPECT_EQ(LastState()["toasts"], ordered::array());
  // SetUp does not reset DataFiles, so what this test left in it is cleared here.
  DataFiles::Reset();
}

// Each part sets up one reason to break the 10 s wait and checks that exactly one message comes of
// it. The notifications switch is off throughout, so none of these toasts depends on it.
TEST_F(StateMessageTest, ToastsAndCommandAnswersReachAPageBehindOtherWindowsAtOnce) {
  g_model_services.notifications_on = [] { return false; };  // as a fresh start has them
  // Idle behind other windows (as after a file dialog): figures wait 10 s, toasts do not.
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 1u);
  platform::fake::AdvanceNanos(1'000'000'000);
  // A changed figure, so that the silence that follows is the throttle's doing and not that of an
  // unchanged state.
  g_click_stats.total_clicks += 1;
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 1u);
  // The clock stands still from the blocked send to the next one, so the toast alone lets it
  // through.
  ToastQueue::Error("Export failed: disk full");
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 2u);
  EXPECT_EQ(LastState()["toasts"][0]["msg"], "Export failed: disk full");
  // A command's answer is shown whatever the notifications switch says, and the main loop's next
  // block sends it (the dispatcher asks for the push), though the window is still behind others.
  platform::fake::AdvanceNanos(1'000'000'000);
  // The command posts nothing itself: it leaves its toast and sets push_requested, and the
  // following Send brings the count from 2 to 3.
  WebView2Bridge::HandleRawMessage(R"({"action":"resetAllSettings"})");
  EXPECT_TRUE(StateMessage::push_requested.load());
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 3u);
  EXPECT_EQ(LastState()["toasts"][0]["msg"], "Settings reset to defaults");
  // A file action's answer the same.
  platform::fake::AdvanceNanos(1'000'000'000);
  testing_support::TempDir dir;
  // The answer has to be queued before the command, which asks for the file name while it is being
  // handled.
  platform::fake::QueueFileDialogAnswer(dir / "logs.txt");
  WebView2Bridge::HandleRawMessage(R"({"action":"downloadLogs"})");
  EXPECT_TRUE(StateMessage::push_requested.load());
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 4u);
  EXPECT_EQ(LastState()["toasts"][0]["msg"], "Logs saved");
  // Then the throttle holds again.
  g_click_stats.total_clicks += 1;
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 4u);
  // SetUp leaves g_model_services alone, so the override is taken out here.
  g_model_services.notifications_on = nullptr;
}

// A change of ClickEngine::running passes both throttles, in either direction. On this timeline
// the messages go out at 0 ms (the first), 0 ms (the start), 200 ms (a figure) and 210 ms (the
// stop).
TEST_F(StateMessageTest, ASwitchOfTheClickerGoesOutWhateverTheThrottle) {
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 1u);
  // A hotkey start behind other windows: sent at once, then at most every 200 ms while on.
  ClickEngine::running = true;
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 2u);
  EXPECT_EQ(LastState()["running"], true);
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 2u);
  platform::fake::AdvanceNanos(200'000'000);
  g_click_stats.total_clicks += 1;  // a figure changed: an unchanged state would wait longer
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 3u);
  // The stop 10 ms later is not held back for 10 s, nor for 200 ms.
  platform::fake::AdvanceNanos(10'000'000);
  ClickEngine::running = false;
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 4u);
  EXPECT_EQ(LastState()["running"], false);
  // Idle again: the 10 s throttle holds.
  platform::fake::AdvanceNanos(1'000'000'000);
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 4u);
}

// Time is taken out of the question: Walk moves the clock by the full 200 ms before each step, so
// whether a step posts depends on what changed or was asked for.
TEST_F(StateMessageTest, AnUnchangedStateGoesOnlyWithNewsOrWhenAskedFor) {
  // Behind other windows with the clicker on: the throttle lets a send through every 200 ms.
  // The first message carries the log and the second does not; from there on they can repeat.
  ClickEngine::running = true;
  StateMessage::Send(false);
  platform::fake::AdvanceNanos(200'000'000);
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 2u);
  // The toast makes two messages: one with it and one without, since its disappearance is a change
  // too. After the first changed figure five quiet steps make up a full second, which shows that
  // an unchanged state is not repeated after a while.
  const Step kSteps[] = {
      {"nothing changed", [] {}, false},
      {"a toast", [] { ToastQueue::Error("boom"); }, true},
      {"the toast went out, and the next lacks it", [] {}, true},
      {"nothing changed since", [] {}, false},
      {"a push was asked for", [] { StateMessage::push_requested = true; }, true},
      {"a figure changed", [] { g_click_stats.total_clicks += 1; }, true},
      {"nothing changed again", [] {}, false},
      {"nothing changed for 200 ms more", [] {}, false},
      {"nothing changed for 200 ms more", [] {}, false},
      {"nothing changed for 200 ms more", [] {}, false},
      {"a second since the last one, nothing changed", [] {}, false},
      {"nothing changed for 200 ms more", [] {}, false},
      {"a page command came in", [] { StateMessage::NotePageCommand(); }, true},
      {"nothing changed since the answer", [] {}, false},
  };
  Walk(kSteps);
  // The send that a push request caused also cleared the request; otherwise each later pass would
  // go out as well.
  EXPECT_FALSE(StateMessage::push_requested.load());
  // A forced send always goes out.
  const size_t before = s_posted.size();
  StateMessage::Send(true);
  EXPECT_EQ(s_posted.size(), before + 1);
  ClickEngine::running = false;
}

// Two kinds of change are told apart here: a click goes out on the next pass, while a system
// figure waits up to 100 ms for a click to travel with.
TEST_F(StateMessageTest, WhileOutputsClickAFigureThatMovesByItselfWaitsForTheNextClick) {
  // In front, clicking: a pass every 40 ms here. The system figures move once a second by
  // themselves; the message that carries them is the next click's, unless no click comes in 100 ms.
  InputSender::SetOwnWindow(42);
  platform::fake::SetForegroundWindow(42);
  ClickEngine::running = true;
  ClickEngine::outputs_active = true;
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 1u);
  struct Case {
    const char* what;
    void (*before)();
    bool posted;
  };
  // The 100 ms run from the pass that first saw the moved figure, not from the last click. After
  // "a click alone" the figure moves 40 ms later; the pass 120 ms after that click is still held,
  // being 80 ms after the move, and the next one, 120 ms after the move, is sent.
  const Case kCases[] = {
      {"the system figures moved between two clicks", [] { SysSampler::results.cpuPct = 12.5f; }, false},
      {"40 ms later, still no click", [] {}, false},
      {"a click: its message carries them", [] { g_click_stats.total_clicks += 1; }, true},
      {"a click alone", [] { g_click_stats.total_clicks += 1; }, true},
      {"the system figures moved again", [] { SysSampler::results.cpuPct = 20.0f; }, false},
      {"40 ms without a click", [] {}, false},
      {"80 ms without a click", [] {}, false},
      {"120 ms without a click: they go alone", [] {}, true},
      {"news goes at once: a toast", [] { ToastQueue::Error("boom"); }, true},
      {"nothing clicks: a figure goes at once",
       [] {
         ClickEngine::outputs_active = false;
         SysSampler::results.cpuPct = 30.0f;
       },
       true},
  };
  // Much like Walk, but with 40 ms between passes, as the 100 ms wait would be over within a
  // single 200 ms step.
  for (const Case& c : kCases) {
    const size_t before = s_posted.size();
    platform::fake::AdvanceNanos(40'000'000);
    c.before();
    StateMessage::Send(false);
    EXPECT_EQ(s_posted.size() - before, c.posted ? 1u : 0u) << c.what;
  }
  // Engine, system figure and own window are put back, since SetUp does not name them.
  ClickEngine::running = false;
  ClickEngine::outputs_active = false;
  SysSampler::results.cpuPct = 0.0f;
  InputSender::SetOwnWindow(0);
}

TEST_F(StateMessageTest, TheStateAfterAPageCommandGoesOutEvenWhenItChangedNothing) {
  // The page's forms wait for the state that follows their command before giving up a value;
  // the command itself asks for no send.
  ClickEngine::running = true;
  StateMessage::Send(false);
  platform::fake::AdvanceNanos(200'000'000);
  StateMessage::Send(false);
  platform::fake::AdvanceNanos(200'000'000);
  StateMessage::Send(false);
  // Three sends but two messages: the third repeated the second and was held back. That shows the
  // state has settled, so the message after the command can be due to the command alone.
  ASSERT_EQ(s_posted.size(), 2u);
  WebView2Bridge::HandleRawMessage(R"({"action":"statsPadFocus","focused":"false"})");
  // Shows that the answer does not come by way of push_requested; that a command came in is
  // remembered separately.
  EXPECT_FALSE(StateMessage::push_requested.load());
  platform::fake::AdvanceNanos(200'000'000);
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 3u);
  ClickEngine::running = false;
}

// A hidden page is spared changes of mere figures, but still gets toasts, log entries, asked-for
// pushes, answers to commands and switches of the clicker.
TEST_F(StateMessageTest, AHiddenPageGetsOnlyNewsAndTheWholeStateWhenItIsBack) {
  // Clicking behind other windows: without the page hidden, a changed figure goes out every
  // 200 ms.
  ClickEngine::running = true;
  StateMessage::Send(false);
  ASSERT_EQ(s_posted.size(), 1u);
  StateMessage::SetPageHidden(true);
  // This table has seven steps that post, which with the first message makes eight. The second
  // step adds a second of its own to Walk's 200 ms, so 1.2 s pass without a message.
  const Step kSteps[] = {
      {"a figure changed", [] { g_click_stats.total_clicks += 1; }, false},
      {"a second without news", [] { platform::fake::AdvanceNanos(1'000'000'000); }, false},
      {"a toast", [] { ToastQueue::Error("boom"); }, true},
      {"a log entry", [] { g_activity_log.Add(LogLevel::Info, "entry"); }, true},
      {"a push was asked for", [] { StateMessage::push_requested = true; }, true},
      {"a page command came in", [] { StateMessage::NotePageCommand(); }, true},
      {"the clicker stopped", [] { ClickEngine::running = false; }, true},
      {"the clicker started", [] { ClickEngine::running = true; }, true},
      {"a figure changed again", [] { g_click_stats.total_clicks += 1; }, false},
      {"another toast", [] { ToastQueue::Error("boom"); }, true},
  };
  Walk(kSteps);
  // Back in sight 10 ms after the toast: the very next send goes out though the 200 ms throttle
  // would hold it, with the figures the page missed; then the throttle holds again.
  StateMessage::SetPageHidden(false);
  platform::fake::AdvanceNanos(10'000'000);
  StateMessage::Send(false);
  // One message at the start, seven from the table and this one.
  ASSERT_EQ(s_posted.size(), 9u);
  EXPECT_EQ(LastState()["totalClicks"], g_click_stats.total_clicks.load());
  platform::fake::AdvanceNanos(10'000'000);
  g_click_stats.total_clicks += 1;
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), 9u);
  ClickEngine::running = false;
}

TEST_F(StateMessageTest, APartThePageHoldsIsLeftOutUntilItChanges) {
  // What the page holds after each message: every message's keys written over the last ones, as
  // the page merges them.
  ordered page = ordered::object();
  // Writes the newest state's keys into `page`, each value replacing the old one whole, and
  // returns that message alone so a case can see which parts were in it.
  const auto take = [&] {
    const ordered state = LastState();
    for (auto it = state.begin(); it != state.end(); ++it) page[it.key()] = it.value();
    return state;
  };
  // The parts that are left out while unchanged. The `held` helper reports them in this list's
  // order, so a case's `sent` must follow that order too.
  const std::vector<std::string> kHeld = {"outputs", "profiles", "gameProfiles", "config",
                                          "sys",     "desktop",  "seqs",         "appearancePresets"};
  const auto held = [&](const ordered& state) {
    std::vector<std::string> keys;
    for (const std::string& key : kHeld) {
      if (state.contains(key)) keys.push_back(key);
    }
    return keys;
  };
  Profile profile = Store::instance->CopyCurrentProfile();
  profile.cfg.outputs = {Output{}, Output{}};
  Store::instance->UpdateCurrentProfile(profile);
  for (int i = 0; i < 3; ++i) g_seq_library.Create();
  ClickEngine::running = true;  // a send every 200 ms behind other windows

  StateMessage::Send(true);
  EXPECT_EQ(held(take()), kHeld);
  struct Case {
    const char* what;
    void (*change)();
    std::vector<std::string> sent;
  };
  // The first case posts although nothing changed: its message lacks the parts and the log of the
  // whole one before it, so it is not a repeat. A new output also brings "profiles", whose entries
  // carry an outputCount.
  const Case kCases[] = {
      {"nothing changed for a second", [] { platform::fake::AdvanceNanos(1'000'000'000); }, {}},
      {"a figure changed", [] { g_click_stats.total_clicks += 1; }, {}},
      {"the system figures changed", [] { SysSampler::results.cpuPct = 42.0f; }, {"sys"}},
      {"a sequence was added", [] { g_seq_library.Create(); }, {"seqs"}},
      {"an output was added",
       [] {
         Profile p = Store::instance->CopyCurrentProfile();
         p.cfg.outputs.push_back(Output{});
         Store::instance->UpdateCurrentProfile(p);
       },
       {"outputs", "profiles"}},
      {"a preset was added",
       [] { g_global_config.appearance_presets.push_back(AppearancePreset{}); },
       {"appearancePresets"}},
  };
  for (const Case& c : kCases) {
    const size_t before = s_posted.size();
    platform::fake::AdvanceNanos(200'000'000);
    c.change();
    StateMessage::Send(false);
    ASSERT_EQ(s_posted.size(), before + 1) << c.what;
    const ordered state = take();
    EXPECT_EQ(held(state), c.sent) << c.what;
    // These two are in each of these messages, changed or not, unlike the parts in kHeld.
    EXPECT_TRUE(state.contains("currentProfile") && state.contains("toasts")) << c.what;
  }
  // A copy of what the page holds does not go, however long nothing changes.
  const size_t before_quiet = s_posted.size();
  platform::fake::AdvanceNanos(1'200'000'000);
  StateMessage::Send(false);
  EXPECT_EQ(s_posted.size(), before_quiet);
  // What the page put together is what a whole message holds; a forced one (a page that loaded
  // anew) carries every part again.
  EXPECT_EQ(page["seqs"].size(), 4u);
  EXPECT_EQ(page["outputs"].size(), 3u);
  StateMessage::Send(true);
  const ordered whole = LastState();
  EXPECT_EQ(held(whole), kHeld);
  // Part by part, what was merged from the partial messages must equal a whole one; a change that
  // failed to send its part would leave an old value in `page` and show up here.
  for (const std::string& key : kHeld) EXPECT_EQ(page[key], whole[key]) << key;
  ClickEngine::running = false;
  SysSampler::Reset();
}

TEST_F(StateMessageTest, HasLaunchedBeforeIsTheNegationOfTheFirstLaunch) {
  // Forced, as the two rounds follow each other with no time between them. The order also leaves
  // the flag false at the end.
  for (const bool first : {true, false}) {
    GlobalState::is_first_launch_this_session = first;
    StateMessage::Send(true);
    EXPECT_EQ(LastState()["hasLaunchedBefore"], !first);
  }
}

// Needs no fixture: these helpers are called with plain values and no setup. Codes 52 and 255,
// beyond the last action type at 51, fall back to "K".
TEST(StateMessageParts, IconsAndArrays) {
  EXPECT_STREQ(StateMessage::StepIcon(0), "T");
  EXPECT_STREQ(StateMessage::StepIcon(24), "\xE2\x86\xBB");
  EXPECT_STREQ(StateMessage::StepIcon(50), "\xF0\x9F\x92\xAC");
  EXPECT_STREQ(StateMessage::StepIcon(52), "K");
  EXPECT_STREQ(StateMessage::StepIcon(255), "K");
  EXPECT_EQ(StateMessage::UIntArrayJson({}), "[]");
  // The largest 32-bit unsigned value must come out as it is; written as a signed number it would
  // become -1.
  EXPECT_EQ(StateMessage::UIntArrayJson({1, 4294967295u}), "[1,4294967295]");
}

}  // namespace

// The figures are rounded, not cut: 12.26 becomes 12.3 and 46.76 becomes 46.8 at one decimal,
// while 6143.6 MB of used memory becomes the whole number 6144.
TEST_F(StateMessageTest, SystemFiguresAreTheSamplersLast) {
  SysSampler::Reset();
  SysSampler::results.cpuPct = 12.26f;
  SysSampler::results.ramUsedMB = 6143.6f;
  SysSampler::results.ramTotalMB = 16384.0f;
  SysSampler::results.procMemMB = 87.5f;
  SysSampler::results.cpuTempC = 46.76f;
  StateMessage::Send(true);
  // The message is already in s_posted, so the sampler can be reset before the checks, and a
  // failing check leaves no figures behind for other tests.
  SysSampler::Reset();
  const ordered sys = LastState()["sys"];
  EXPECT_DOUBLE_EQ(sys["cpuPct"].get<double>(), 12.3);  // one decimal
  EXPECT_DOUBLE_EQ(sys["ramUsedMB"].get<double>(), 6144);
  EXPECT_DOUBLE_EQ(sys["ramTotalMB"].get<double>(), 16384);
  EXPECT_DOUBLE_EQ(sys["procMemMB"].get<double>(), 87.5);
  EXPECT_DOUBLE_EQ(sys["cpuTempC"].get<double>(), 46.8);
  // Never set here, so it shows what a reset sampler reports for a temperature.
  EXPECT_DOUBLE_EQ(sys["gpuTempC"].get<double>(), -1000.0);
}
