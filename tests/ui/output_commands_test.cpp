/*
 * Drives the output commands as the page would: raw JSON text enters through the bridge, and the
 * tests then read what came of it in the stored profile, the save thread, the state push request,
 * the engine, the log and the toasts. The store, the services and the engine's state are shared by
 * the whole process, so the fixture builds them anew, and loops over cases call Restart to give
 * each case the same two outputs. Most commands are covered by tables of message and expected
 * result. The last test calls the number list parser directly and needs no fixture.
 */
#include "ui/output_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/click_engine.h"
#include "engine/live_cfg.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "store/profile_switch.h"
#include "store/store.h"
#include "store/store_services.h"
#include "temp_dir.h"
#include "ui/command_dispatch.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

using nlohmann::json;

// Texts the bridge hands to the page. It stands outside the fixture so that the web_view hook can
// fill it without capturing a test object; SetUp empties it.
std::vector<std::string> s_posted;

// The active profile holds two outputs, "A" and "B"; B carries values off the defaults so that a
// field kept after a failed conversion can be told from one written with a default.
class OutputCommandsTest : public testing::Test {
 protected:
  // The order matters: the fakes and hooks are in place before the store is created and filled,
  // and the signals that tests watch are cleared last, so that the setup's own work is not taken
  // for the effect of a command.
  void SetUp() override {
    platform::fake::Reset();
    platform::fake::FolderPaths().data = dir.path() + "/Tavrin";
    GlobalConfig::Reset();
    g_global_config.show_notifications = true;
    StateMessage::ResetForTesting();
    g_activity_log.Clear();
    g_toast_manager.Clear();
    s_posted.clear();
    // Reads the engine's live copy of the switch and not g_global_config, so a test that changes
    // the setting has to call ClickEngine::ApplyProfile before it sends a command.
    g_model_services.notifications_on = [] { return LiveCfg::show_notifications.load(); };
    g_store_services.apply_profile = [] {
      ClickEngine::ApplyProfile();
      ClickEngine::Wake();
    };
    // Records the request without building a state message. That keeps s_posted empty after a
    // setter and lets Notified read the request from the flag.
    g_store_services.request_state_push = [] { StateMessage::push_requested = true; };
    // The test thread plays the UI thread, so messages can be handed to the bridge straight from
    // the test body.
    WebView2Bridge::ui_thread = std::this_thread::get_id();
    WebView2Bridge::web_view = [](const std::string& text) { s_posted.push_back(text); };
    WebView2Bridge::ready = true;

    Store::instance = std::make_unique<Store>();
    Profile profile = Store::instance->CopyCurrentProfile();
    profile.cfg.outputs = {OutputA(), OutputB()};
    Store::instance->UpdateCurrentProfile(profile);
    ClickEngine::ApplyProfile();
    // From here on a raised flag or a higher generation comes from the command under test. Both
    // lines must stay after the setup's UpdateCurrentProfile and ApplyProfile, or Notified could
    // report the setup itself.
    StateMessage::push_requested = false;
    generation_ = ClickEngine::ConfigGeneration.load();
  }
  // The save thread is stopped while its store still exists, and the hooks are dropped only after
  // the store is gone. The check for a null instance lets a test end without a store.
  void TearDown() override {
    if (Store::instance && Store::instance->SaveThreadStarted()) Store::instance->StopSaveThread();
    Store::instance.reset();
    g_store_services = {};
    WebView2Bridge::Reset();
  }
  // Gives the next case of a loop a new store, empty log, empty toast queue and new baseline
  // generation. The fixture object itself lives on, so the temporary folder stays the same one.
  void Restart() {
    TearDown();
    SetUp();
  }

  // Activation key 0 is the one the setter table names "Global", so A has no key of its own that
  // could be confused with B's.
  static Output OutputA() {
    Output a;
    a.name = a.display_name = "A";
    a.activation_key = 0;
    return a;
  }
  static Output OutputB() {
    Output b;
    b.name = b.display_name = "B";
    b.SetKey(1);
    b.SetActivationKey(69);  // E
    b.drift_percent = 7;
    b.offset_ms = 5;
    b.jitter_percent = 9;
    b.burst_count = 40;
    b.burst_key = 70;
    b.burst_key_name = "F";
    b.boost_cps = 45;
    // Chosen to tell two outcomes apart: a count of "many" keeps this 50, while an empty count
    // writes 1000.
    b.auto_stop_count = 50;
    b.rhythm_clicks = 4;
    b.rhythm_pause_ms = 200;
    b.warmup_delay_ms = 20;
    b.micro_drift_pixels = 2;
    // The switch, then x, y, w and h. A guard sent with x "abc" and y "-2" ends with x still 11
    // and y at -2, which shows that one unreadable field does not hold back the others.
    b.region_guard = {false, 11, 12, 13, 14};
    b.idle_trigger.delay_ms = 6000;
    b.clipboard_cycle.snippets = {"old"};
    b.clipboard_cycle.counter = 7;
    b.sequence_cps_list = {5};
    b.sequence_step = 2;
    return b;
  }

  // Enters where the page's own text arrives, so reading the JSON and finding the command are
  // tested along with the command.
  static void Send(const std::string& text) { WebView2Bridge::HandleRawMessage(text); }
  static std::vector<Output> Outputs() { return Store::instance->CopyCurrentProfile().cfg.outputs; }
  static json Stored() { return Store::instance->CopyCurrentProfile().ToJson(); }
  // The thread's start stands for a requested save. This works once per store: after a first
  // commit the answer stays true, so a test that expects no save needs a store that has not been
  // changed by a command.
  static bool SaveRequested() { return Store::instance->SaveThreadStarted(); }
  // Asks for both effects of a commit: the page is to get a new state, and the engine has moved
  // past the generation noted at the end of SetUp.
  bool Notified() const {
    return StateMessage::push_requested.load() && ClickEngine::ConfigGeneration.load() > generation_;
  }
  static json Toasts() { return json::parse(DrainToJson(g_toast_manager)); }
  // The newest entry as category and message, for example "CONFIG Output deleted: A". An empty log
  // gives an empty string instead of reading back() of an empty array.
  static std::string LastLog() {
    const json log = json::parse(g_activity_log.ToJson());
    return log.empty() ? std::string()
                       : log.back()["cat"].get<std::string>() + " " + log.back()["msg"].get<std::string>();
  }

  testing_support::TempDir dir;
  // The engine's generation at the end of SetUp, the baseline for Notified and for the tests that
  // expect no change.
  uint64_t generation_ = 0;
};

// Every listed value of `expected` (sub-records by their own keys) equals the output's.
void ExpectFields(const Output& output, const json& expected, const std::string& context) {
  const json actual = output.ToJson();
  for (const auto& [key, value] : expected.items()) {
    // A fatal check leaves this helper only, not the test that called it. It also stops a missing
    // key from being looked up in the const object below.
    ASSERT_TRUE(actual.contains(key)) << key;
    // Numbers, strings and arrays are compared whole, so an expected list must match in length and
    // order. Only sub-records are compared key by key, which lets a row name just delay_ms of
    // idle_trigger.
    if (!value.is_object()) {
      EXPECT_EQ(actual[key], value) << context << " at " << key;
      continue;
    }
    for (const auto& [inner, inner_value] : value.items()) {
      // A key absent from the sub-record reads as null and fails the comparison, where plain
      // access would not give a usable value.
      EXPECT_EQ(actual[key].value(inner, json()), inner_value) << context << " at " << key << "." << inner;
    }
  }
}

// The message is the inside of a JSON object without its braces; the test adds them together with
// the index. The expected text names only the fields of interest, so what it leaves out is not
// checked by that row.
struct SetterCase {
  const char* message;   // sent with "index":"1", the output B
  const char* expected;  // B's fields after the command
};

// The stored values are those after the commit, whose repair applies the record's own limits on
// top of each command's clamp (drift at most 50, offset within 200, hold max at least hold min).
const SetterCase kSetterCases[] = {
    {R"("action":"setOutputEnabled","value":"false")", R"({"enabled":false})"},
    {R"("action":"setOutputEnabled","value":"TRUE")", R"({"enabled":false})"},
    {R"("action":"setOutputEnabled","value":true)", R"({"enabled":true})"},
    {R"("action":"setOutputCPS","value":"0.5")", R"({"cps":1})"},
    {R"("action":"setOutputCPS","value":"12.9")", R"({"cps":12})"},
    {R"("action":"setOutputCPS","value":" -3")", R"({"cps":1})"},
    {R"("action":"setOutputCPS","value":250)", R"({"cps":250})"},
    {R"("action":"setOutputCPS","value":"3e9")", R"({"cps":1000000})"},
    {R"("action":"setOutputName","value":"")", R"({"name":"","display_name":""})"},
    {R"("action":"setOutputName","value":" Jump \u00e9\n")",
     R"({"name":" Jump \u00e9\n","display_name":" Jump \u00e9\n"})"},
    {R"("action":"setOutputDotColor","value":"#ff0000")", R"({"dot_color":"#ff0000"})"},
    {R"("action":"setOutputGroup","value":"PvP")", R"({"group":"PvP"})"},
    {R"("action":"setOutputKey","value":"65")", R"({"vk":65,"key_name":"A","kind":1})"},
    {R"("action":"setOutputKey","value":"2px")", R"({"vk":2,"kind":0})"},
    {R"("action":"setOutputLockKey","value":"20")", R"({"lock_key":20})"},
    {R"("action":"setOutputLockKey","value":"-1")", R"({"lock_key":4294967295})"},
    {R"("action":"setOutputActivationKey","value":"0")", R"({"activation_key":0,"activation_key_name":"Global"})"},
    {R"("action":"setOutputActivationKey","value":"71")", R"({"activation_key":71,"activation_key_name":"G"})"},
    {R"("action":"setOutputHoldMode","value":"false")", R"({"hold_mode":false})"},
    {R"("action":"setOutputClickMode","value":"258")", R"({"click_mode":2})"},
    {R"("action":"setOutputClickMode","value":"3")", R"({"click_mode":0})"},
    {R"("action":"setOutputBurst","enabled":"true","count":"20","cps":"500","burstKey":"")",
     R"({"burst_enabled":true,"burst_count":20,"burst_cps":500,"burst_key":70,"burst_key_name":"F"})"},
    {R"("action":"setOutputBurst","enabled":"true","count":"x","cps":"500","burstKey":"0")",
     R"({"burst_enabled":true,"burst_count":40,"burst_cps":500,"burst_key":0,"burst_key_name":"None"})"},
    {R"("action":"setOutputBurst","count":"9","burstKey":"abc")",
     R"({"burst_enabled":false,"burst_count":9,"burst_key":70,"burst_key_name":"F"})"},
    {R"("action":"setOutputBurst","burstKey":"72")", R"({"burst_key":72,"burst_key_name":"H"})"},
    {R"("action":"setOutputBoost","key":"71","enabled":"true","cps":"x")",
     R"({"boost_enabled":true,"boost_key":71,"boost_key_name":"G","boost_cps":45})"},
    {R"("action":"setOutputBoost","key":"0","cps":"60")",
     R"({"boost_enabled":false,"boost_key":0,"boost_key_name":"None","boost_cps":60})"},
    {R"("action":"setOutputJitter","enabled":"true","value":"20")", R"({"enable_jitter":true,"jitter_percent":20})"},
    {R"("action":"setOutputJitter","enabled":"true","value":"")", R"({"enable_jitter":true,"jitter_percent":9})"},
    {R"("action":"setOutputAutoStop","enabled":"true","count":"")",
     R"({"auto_stop_enabled":true,"auto_stop_count":1000})"},
    {R"("action":"setOutputAutoStop","count":"123456789012")",
     R"({"auto_stop_enabled":false,"auto_stop_count":123456789012})"},
    {R"("action":"setOutputAutoStop","count":"many")", R"({"auto_stop_count":50})"},
    {R"("action":"setOutputStagger","value":"250")", R"({"stagger_delay_ms":250})"},
    {R"("action":"setOutputHumanization","value":"true")", R"({"enable_humanization":true})"},
    {R"("action":"setOutputDrift","value":"true")", R"({"enable_cps_drift":true})"},
    {R"("action":"setOutputCPSSequence","enabled":"true","cps":"[10,20,30]","delay":"[]")",
     R"({"sequence_enabled":true,"sequence_cps_list":[10,20,30],"sequence_delay_list":[],"sequence_step":0})"},
    {R"("action":"setOutputCPSSequence")", R"({"sequence_enabled":false,"sequence_cps_list":[],"sequence_step":0})"},
    // Rates as the clicker runs them (0 as 1, past 1,000,000 as 1,000,000); pauses as sent.
    {R"("action":"setOutputCPSSequence","cps":"[0,5,2000000]","delay":"[0,4294967295]")",
     R"({"sequence_cps_list":[1,5,1000000],"sequence_delay_list":[0,4294967295]})"},
    {R"("action":"setOutputMouseDownOnly","value":"true")", R"({"mouse_down_only":true})"},
    {R"("action":"setOutputDragClick","value":"true")", R"({"drag_click_mode":true})"},
    {R"("action":"setOutputButterfly","value":"true")", R"({"butterfly_mode":true})"},
    {R"("action":"setOutputCursorLock","value":"true")", R"({"cursor_lock":true})"},
    {R"("action":"setOutputScrollAmount","value":"0")", R"({"scroll_amount":1})"},
    {R"("action":"setOutputScrollAmount","value":"300")", R"({"scroll_amount":10})"},
    {R"("action":"setOutputScrollAmount","value":"4")", R"({"scroll_amount":4})"},
    {R"("action":"setOutputRegionGuard","enabled":"true","x":"abc","y":"-2","w":"0","h":"-5")",
     R"({"region_guard":{"enabled":true,"x":11,"y":-2,"w":1,"h":1}})"},
    {R"("action":"setOutputIdleTrigger","enabled":"true","stop_on_move":"false","reset_on_resume":"true","delay_ms":"100")",
     R"({"idle_trigger":{"enabled":true,"stop_on_move":false,"reset_on_resume":true,"delay_ms":500}})"},
    {R"("action":"setOutputIdleTrigger","delay_ms":"9999999")", R"({"idle_trigger":{"delay_ms":300000}})"},
    {R"("action":"setOutputIdleTrigger","delay_ms":"")", R"({"idle_trigger":{"delay_ms":6000}})"},
    {R"("action":"setOutputClipboard","enabled":"true","paste":"false","snippets":"a\n\nb")",
     R"({"clipboard_cycle":{"enabled":true,"paste":false,"snippets":["a","b"],"counter":7}})"},
    {R"("action":"setOutputClipboard","snippets":"x\r\ny\n")", R"({"clipboard_cycle":{"snippets":["x\r","y"]}})"},
    {R"("action":"setOutputClipboard")", R"({"clipboard_cycle":{"snippets":[],"counter":7}})"},
    {R"("action":"setOutputWarmup","enabled":"true","ms":"")", R"({"enable_warmup_delay":true,"warmup_delay_ms":0})"},
    {R"("action":"setOutputWarmup","ms":"500")", R"({"warmup_delay_ms":500})"},
    {R"("action":"setOutputWarmup","ms":"soon")", R"({"warmup_delay_ms":20})"},
    {R"("action":"setOutputRhythm","enabled":"true","clicks":"","pauseMs":"")",
     R"({"enable_rhythm":true,"rhythm_clicks":3,"rhythm_pause_ms":100})"},
    {R"("action":"setOutputRhythm","clicks":"8","pauseMs":"x")", R"({"rhythm_clicks":8,"rhythm_pause_ms":200})"},
    {R"("action":"setOutputDriftPercent","value":"abc")", R"({"drift_percent":7})"},
    {R"("action":"setOutputDriftPercent","value":"30")", R"({"drift_percent":30})"},
    {R"("action":"setOutputDriftPercent","value":"-5")", R"({"drift_percent":0})"},
    {R"("action":"setOutputDriftPercent","value":"80")", R"({"drift_percent":50})"},
    {R"("action":"setOutputPatternRandom","value":"true")", R"({"enable_pattern_randomization":true})"},
    {R"("action":"setOutputMultiClickGap","value":"-1")", R"({"multi_click_gap_us":0})"},
    {R"("action":"setOutputMultiClickGap","value":"600000")", R"({"multi_click_gap_us":500000})"},
    {R"("action":"setOutputDragReinject","value":"5")", R"({"drag_reinject_us":100})"},
    {R"("action":"setOutputDragReinject","value":"200000")", R"({"drag_reinject_us":100000})"},
    {R"("action":"setOutputOffsetMs","value":"-150")", R"({"offset_ms":-150})"},
    {R"("action":"setOutputOffsetMs","value":"-5000")", R"({"offset_ms":-200})"},
    {R"("action":"setOutputChordModifier","value":"4")", R"({"chord_modifier":3})"},
    {R"("action":"setOutputChordModifier","value":"-2")", R"({"chord_modifier":0})"},
    {R"("action":"setOutputMicroDrift","enabled":"true","pixels":"0")",
     R"({"enable_micro_drift":true,"micro_drift_pixels":1})"},
    {R"("action":"setOutputMicroDrift","pixels":"9")", R"({"micro_drift_pixels":5})"},
    {R"("action":"setOutputMicroDrift","pixels":"")", R"({"micro_drift_pixels":2})"},
    {R"("action":"setOutputVariableHold","enabled":"true","minUs":"50","maxUs":"200000")",
     R"({"enable_variable_hold":true,"hold_duration_min_us":100,"hold_duration_max_us":100000})"},
    {R"("action":"setOutputVariableHold","minUs":"9000","maxUs":"5000")",
     R"({"hold_duration_min_us":9000,"hold_duration_max_us":9000})"},
    {R"("action":"setOutputAdaptiveCPS","enabled":"true","min":"0","max":"40")",
     R"({"adaptive_cps_enabled":true,"adaptive_cps_min":1,"adaptive_cps_max":40})"},
    {R"("action":"setOutputAdaptiveCPS","min":"x","max":"-4")", R"({"adaptive_cps_min":10,"adaptive_cps_max":10})"},
};

// Runs the table against B. Some results need two steps: hold times of 9000 and 5000 both pass the
// command's clamp, then the repair lifts the maximum to 9000. Others show the conversion: a CPS of
// "12.9" is cut to 12, a lock key of "-1" wraps to 4294967295, and click mode "258" ends as 2, its
// low byte, while "3" falls back to 0.
TEST_F(OutputCommandsTest, SettersWriteTheirFieldsWithTheirClamps) {
  for (const SetterCase& c : kSetterCases) {
    // Rows with unreadable values expect B's starting values, such as a burst count of 40, so no
    // row may see what an earlier one wrote.
    Restart();
    const json a_before = Outputs()[0].ToJson();
    Send(std::string("{") + c.message + R"(,"index":"1"})");
    const std::vector<Output> outputs = Outputs();
    ASSERT_EQ(outputs.size(), 2u) << c.message;
    ExpectFields(outputs[1], json::parse(c.expected), c.message);
    // A setter that wrote to the wrong index, or to both outputs, would show here.
    EXPECT_EQ(outputs[0].ToJson(), a_before) << c.message;
    EXPECT_TRUE(SaveRequested()) << c.message;
    EXPECT_TRUE(Notified()) << c.message;
    // Setters answer through the next state message only.
    EXPECT_TRUE(s_posted.empty()) << c.message;
    EXPECT_TRUE(Toasts().empty()) << c.message;
    EXPECT_EQ(g_activity_log.Size(), 0u) << c.message;
  }
}

TEST_F(OutputCommandsTest, FieldsOnlyChangeTheirOwnSetting) {
  // A setter rewrites the whole output; everything it does not name must come back as it was.
  const json before = Outputs()[1].ToJson();
  // The index is sent as a bare number here and as a string in the table; both forms must be read.
  Send(R"({"action":"setOutputRegionGuard","index":1,"enabled":"true","x":"1","y":"2","w":"3","h":"4"})");
  json after = Outputs()[1].ToJson();
  // Puts the old guard back over the new one, so the comparison covers all the remaining fields,
  // including those added to the record later.
  after["region_guard"] = before["region_guard"];
  EXPECT_EQ(after, before);
}

// A dropped command must not even commit unchanged values, so the save, push and generation
// signals are checked beside the stored profile. The first field decides: boost with an empty key
// is dropped whole, while in the setter table a boost with a good key and a cps of "x" still
// writes the key and keeps the old rate.
TEST_F(OutputCommandsTest, DroppedCommandsChangeNothing) {
  const char* const kDropped[] = {
      // Index missing, unreadable, negative or past the end.
      R"({"action":"setOutputEnabled","value":"false"})",
      R"({"action":"setOutputEnabled","index":"abc","value":"false"})",
      R"({"action":"setOutputEnabled","index":"-1","value":"false"})",
      R"({"action":"setOutputEnabled","index":"99999999999","value":"false"})",
      R"({"action":"setOutputEnabled","index":null,"value":"false"})",
      // A first field that does not convert.
      R"({"action":"setOutputCPS","index":"1","value":"abc"})",
      R"({"action":"setOutputCPS","index":"1","value":""})",
      R"({"action":"setOutputCPS","index":"1","value":"nan"})",
      R"({"action":"setOutputCPS","index":"1","value":"1e99"})",
      R"({"action":"setOutputCPS","index":"1","value":"inf"})",
      R"({"action":"setOutputKey","index":"1","value":""})",
      R"({"action":"setOutputLockKey","index":"1","value":"x"})",
      R"({"action":"setOutputActivationKey","index":"1"})",
      R"({"action":"setOutputClickMode","index":"1","value":"double"})",
      R"({"action":"setOutputBoost","index":"1","key":"","enabled":"true","cps":"60"})",
  };
  for (const char* text : kDropped) {
    Restart();
    const json before = Stored();
    Send(text);
    EXPECT_EQ(Stored(), before) << text;
    EXPECT_FALSE(SaveRequested()) << text;
    EXPECT_FALSE(StateMessage::push_requested.load()) << text;
    // Stricter than a false Notified, which would already hold if just one of its two signals were
    // missing.
    EXPECT_EQ(ClickEngine::ConfigGeneration.load(), generation_) << text;
  }
}

// Takes the commands from the program's own list, so a newly added output command is tested here
// without being named. Index 2 is the first one past the end, as the profile holds outputs 0 and
// 1.
TEST_F(OutputCommandsTest, EveryOutputCommandIgnoresAnIndexPastTheEnd) {
  size_t count = 0;
  for (const CommandName& command : Commands()) {
    // addOutput is left out because it appends and reads no index, so it would rightly change the
    // profile.
    if (command.family != CommandFamily::kOutput || command.name == "addOutput") continue;
    ++count;
    Restart();
    const json before = Stored();
    // Every field any of them reads, each with a value it accepts.
    Send(R"({"action":")" + std::string(command.name) +
         R"(","index":"2","value":"3","enabled":"true","count":"3","cps":"3","burstKey":"3","key":"3",)"
         R"("kind":"scrollup","x":"3","y":"3","w":"3","h":"3","delay_ms":"3","ms":"3","clicks":"3","pauseMs":"3",)"
         R"("pixels":"3","minUs":"3","maxUs":"3","min":"3","max":"3","snippets":"3","delay":"3"})");
    EXPECT_EQ(Stored(), before) << command.name;
    EXPECT_FALSE(SaveRequested()) << command.name;
    EXPECT_FALSE(StateMessage::push_requested.load()) << command.name;
    EXPECT_EQ(g_activity_log.Size(), 0u) << command.name;
    EXPECT_TRUE(Toasts().empty()) << command.name;
  }
  // Guards against a loop that passes because it found few commands or none. Adding or removing an
  // indexed output command means changing this number.
  EXPECT_EQ(count, 40u);
}

// In the expected records kind 0 is a mouse button, 1 a key, 2 the wheel up and 3 the wheel down.
TEST_F(OutputCommandsTest, ScrollKindMovesBetweenWheelAndKeys) {
  struct Case {
    uint32_t start_vk;
    const char* kinds;  // sent one after the other
    const char* expected;
  };
  // Moving to the wheel clears the key to 0, so a later "none" cannot bring 65 back and gives the
  // left button, vk 1. Sent to an output that is not on the wheel, "none" changes nothing: 65
  // stays a key. An empty kind likewise leaves button 2 as it was.
  const Case kCases[] = {
      {1, "scrollup", R"({"kind":2,"vk":0,"key_name":"Scroll Up"})"},
      {65, "scrolldown", R"({"kind":3,"vk":0,"key_name":"Scroll Down"})"},
      {65, "scrollup,none", R"({"kind":0,"vk":1,"key_name":"Left Mouse"})"},
      {65, "none", R"({"kind":1,"vk":65,"key_name":"A"})"},
      {2, "", R"({"kind":0,"vk":2})"},
  };
  for (const Case& c : kCases) {
    Restart();
    Send(R"({"action":"setOutputKey","index":"1","value":")" + std::to_string(c.start_vk) + R"("})");
    std::string kinds = c.kinds;
    size_t start = 0;
    // The body runs before the test so that an empty list still sends one command, with an empty
    // kind.
    do {
      // Without a further comma find() gives npos, and min() turns that into the end of the text.
      // For "scrollup,none", 13 characters long, the pieces are 0 to 8 and 9 to 13; start then
      // becomes 14 and the loop ends.
      const size_t comma = std::min(kinds.find(',', start), kinds.size());
      Send(R"({"action":"setOutputScrollKind","index":"1","kind":")" + kinds.substr(start, comma - start) + R"("})");
      start = comma + 1;
    } while (start <= kinds.size());
    ExpectFields(Outputs()[1], json::parse(c.expected), c.kinds);
  }
  // A wheel output keeps its kind when its key changes.
  Restart();
  Send(R"({"action":"setOutputScrollKind","index":"1","kind":"scrollup"})");
  Send(R"({"action":"setOutputKey","index":"1","value":"65"})");
  // On a mouse output the same key 65 would set kind 1, as the setter table shows; here kind 2
  // must survive.
  ExpectFields(Outputs()[1], json::parse(R"({"kind":2,"vk":65,"key_name":"A"})"), "key on wheel");
}

// Checks the mask the engine uses, not the stored profile: a commit has to reach the engine at
// once.
TEST_F(OutputCommandsTest, TheEngineFollowsActivationKeysAndSwitches) {
  EXPECT_TRUE(ClickEngine::ActivationMask.Test(69));
  Send(R"({"action":"setOutputActivationKey","index":"1","value":"81"})");
  EXPECT_TRUE(ClickEngine::ActivationMask.Test(81));
  // The old key must go as the new one comes, so adding bits to the existing mask would not be
  // enough.
  EXPECT_FALSE(ClickEngine::ActivationMask.Test(69));
  Send(R"({"action":"setOutputEnabled","index":"1","value":"false"})");
  // A switched-off output keeps its activation key in the profile but no longer takes part in the
  // mask.
  EXPECT_FALSE(ClickEngine::ActivationMask.Test(81));
}

TEST_F(OutputCommandsTest, AddOutputFillsItsDefaults) {
  struct Case {
    const char* fields;
    const char* expected;
  };
  // Each fields text starts with a comma because it is put right after the action. Missing,
  // unreadable and empty fields alike take the default, unlike in the setters, where an unreadable
  // first field drops the command. The default name counts the new output in: two outputs plus one
  // gives "Output 3". A readable cps of 0 is raised to 1 and not replaced by 12.
  const Case kCases[] = {
      {"",
       R"({"name":"Output 3","display_name":"Output 3","vk":1,"key_name":"Mouse1","kind":0,"cps":12,"enabled":true,"click_mode":0})"},
      {R"(,"vk":"abc","cps":"x","clickMode":"y")", R"({"name":"Output 3","vk":1,"kind":0,"cps":12,"click_mode":0})"},
      {R"(,"vk":"65","name":"Jump","cps":"30","clickMode":"2")",
       R"({"name":"Jump","display_name":"Jump","vk":65,"key_name":"A","kind":1,"cps":30,"click_mode":2})"},
      {R"(,"vk":"","name":"","cps":"","clickMode":"")", R"({"name":"Output 3","vk":1,"cps":12})"},
      {R"(,"cps":"0")", R"({"cps":1})"},
  };
  for (const Case& c : kCases) {
    Restart();
    Send(std::string(R"({"action":"addOutput")") + c.fields + "}");
    const std::vector<Output> outputs = Outputs();
    ASSERT_EQ(outputs.size(), 3u) << c.fields;
    ExpectFields(outputs[2], json::parse(c.expected), c.fields);
    EXPECT_TRUE(SaveRequested());
    EXPECT_TRUE(Notified());
    EXPECT_EQ(LastLog(), "CONFIG Output added: " + outputs[2].name) << c.fields;
    EXPECT_EQ(Toasts(), json::parse(R"([{"msg":"Output added","type":"success","alpha":1.0}])")) << c.fields;
  }
}

// The default name follows the number of outputs in the list, so with none it is "Output 1".
TEST_F(OutputCommandsTest, AddOutputToAProfileWithoutOutputsIsTheFirst) {
  Store::instance = std::make_unique<Store>();  // a new Store's live list is empty
  Send(R"({"action":"addOutput"})");
  const std::vector<Output> outputs = Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "Output 1");
}

// The copy goes to the end of the list, not next to its source.
TEST_F(OutputCommandsTest, DuplicateCopiesTheWholeOutput) {
  Send(R"({"action":"outputDuplicate","index":"1"})");
  const std::vector<Output> outputs = Outputs();
  ASSERT_EQ(outputs.size(), 3u);
  json copy = outputs[2].ToJson();
  EXPECT_EQ(copy["name"], "B (copy)");
  EXPECT_EQ(copy["display_name"], "B (copy)");
  // With both names set back, the copy must equal B in its whole JSON, so a field forgotten by the
  // duplication shows up without being listed here.
  copy["name"] = copy["display_name"] = "B";
  EXPECT_EQ(copy, outputs[1].ToJson());
  EXPECT_EQ(LastLog(), "CONFIG Output duplicated");
  EXPECT_EQ(Toasts(), json::parse(R"([{"msg":"Output duplicated","type":"success","alpha":1.0}])"));
  EXPECT_TRUE(SaveRequested());
  EXPECT_TRUE(Notified());
}

// The log names the deleted output, so its name has to be read before it is taken out of the list.
TEST_F(OutputCommandsTest, DeleteRemovesAndReportsTheOutput) {
  Send(R"({"action":"deleteOutput","index":"0"})");
  std::vector<Output> outputs = Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "B");
  EXPECT_EQ(LastLog(), "CONFIG Output deleted: A");
  EXPECT_EQ(Toasts(), json::parse(R"([{"msg":"Output deleted","type":"info","alpha":1.0}])"));
  EXPECT_TRUE(SaveRequested());
  EXPECT_TRUE(Notified());

  // The last output cannot go: the commit's repair puts a default one in its place.
  Send(R"({"action":"deleteOutput","index":"0"})");
  outputs = Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  // After a commit the profile therefore has at least one output. The log still names B, the
  // output that was deleted, and not its replacement.
  EXPECT_EQ(outputs[0].name, "Default Click");
  EXPECT_EQ(LastLog(), "CONFIG Output deleted: B");
}

// The answer to the user's own click does not wait for the notifications switch.
TEST_F(OutputCommandsTest, DeleteToastIsShownWithNotificationsOff) {
  g_global_config.show_notifications = false;
  // Carries the changed switch into the live copy that the notifications_on hook reads; without it
  // the command would still run with notifications on.
  ClickEngine::ApplyProfile();
  Send(R"({"action":"deleteOutput","index":"1"})");
  EXPECT_EQ(Outputs().size(), 1u);
  EXPECT_EQ(LastLog(), "CONFIG Output deleted: B");
  EXPECT_EQ(Toasts(), json::parse(R"([{"msg":"Output deleted","type":"info","alpha":1.0}])"));
}

TEST_F(OutputCommandsTest, DuplicateAndDeleteOutOfRangeDoNothing) {
  for (const char* action : {"outputDuplicate", "deleteOutput"}) {
    // Each text is placed in the message as raw JSON, so strings, a number and null are all tried.
    // 4294967296 is 2 to the 32nd: cut to 32 bits it would become 0 and hit output A, so it has to
    // be refused before any narrowing.
    for (const char* index : {R"("2")", R"("-1")", R"("abc")", R"("")", "4294967296", "null"}) {
      Restart();
      const json before = Stored();
      Send(std::string(R"({"action":")") + action + R"(","index":)" + index + "}");
      EXPECT_EQ(Stored(), before) << action << index;
      EXPECT_FALSE(SaveRequested()) << action << index;
      EXPECT_FALSE(StateMessage::push_requested.load()) << action << index;
      EXPECT_EQ(g_activity_log.Size(), 0u) << action << index;
      EXPECT_TRUE(Toasts().empty()) << action << index;
    }
  }
}

// A plain TEST, since the parser works on its argument alone and needs no store or bridge set up.
TEST(ParseUIntListTest, ReadsDigitRuns) {
  struct Case {
    const char* text;
    std::vector<uint32_t> expected;
  };
  // Whatever is not a digit only separates numbers: the minus of -40 is lost, and "1.5" gives 1
  // and 5. A run above 4294967295 is left out whole, neither wrapped nor clamped, and reading goes
  // on after it, so "4294967295,4294967296,5" gives the first and the last. The run of 29 digits
  // checks that the sum does not wrap back into range on the way.
  const Case kCases[] = {
      {"[250, -40,x7]", {250, 40, 7}},
      {"", {}},
      {"[]", {}},
      {"none", {}},
      {"007 1.5", {7, 1, 5}},
      {"4294967295,4294967296,5", {4294967295u, 5}},
      {"99999999999999999999999999999,8", {8}},
      {"12", {12}},
  };
  for (const Case& c : kCases) EXPECT_EQ(WebView2Bridge::ParseUIntList(c.text), c.expected) << c.text;
}

}  // namespace
