/*
 * Gives each sequence command test a clean set of global services and a way to watch what a
 * command causes. SetUp resets the globals and plugs test hooks into the bridge and the store
 * services, so a message passed to Send goes through the bridge's handler and its effects can be
 * read from posted(), pushes(), the log, the toasts and the library. TearDown unplugs the hooks
 * again. A derived fixture that overrides SetUp or TearDown has to call these versions itself.
 */
#pragma once
// The sequence commands on the fake desktop: a fresh Store, library, undo history, logs and run
// table; the page's messages caught as the web view would receive them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/input_sender.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/seq_undo_history.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_screen.h"
#include "platform/window.h"
#include "sequence/click_pick.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "sequence/seq_record.h"
#include "sequence/sequence_hotkeys.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"
#include "ui/background.h"
#include "ui/shell_services.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace testing_support {

class SeqCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // Playback has to be at rest before the globals below are reset under it; the ASSERT leaves
    // SetUp at once if it is not.
    ASSERT_TRUE(SeqPlay::QuiesceForTesting());
    platform::fake::Reset();
    ScreenCapture::Reset();
    StateMessage::ResetForTesting();
    GlobalConfig::Reset();
    g_seq_library.Reset();
    g_seq_undo_history.Clear();
    g_activity_log.Clear();
    g_toast_manager.Clear();
    WebView2Bridge::Reset();
    Background::Reset();
    SeqHotkeys::ResetPoll();
    SeqRecord::Reset();
    ClickPick::Reset();
    g_model_services.notifications_on = [] { return true; };
    Store::instance = std::make_unique<Store>();
    posted().clear();
    pushes() = 0;
    // Counts the push requests instead of carrying them out. The counter is a static that outlives
    // a single test, hence the reset to 0 just above.
    g_store_services.request_state_push = [] { ++pushes(); };
    WebView2Bridge::ui_thread = std::this_thread::get_id();
    WebView2Bridge::web_view = [](const std::string& json) { posted().push_back(json); };
    WebView2Bridge::ready = true;
  }

  void TearDown() override {
    EXPECT_TRUE(SeqPlay::QuiesceForTesting());
    SeqRecord::Reset();
    ClickPick::Reset();
    g_shell_services.region_pick = nullptr;
    WebView2Bridge::Reset();
    // The Store first: its save thread reads the services until the Store stops it.
    Store::instance.reset();
    g_store_services = {};
    g_model_services.notifications_on = nullptr;
  }

  // A function-local static, so the hook set in SetUp and the static helpers reach the same list
  // without a fixture object. It has no lock, so it has to be filled and read on one thread, and
  // it keeps its texts until a test clears it.
  static std::vector<std::string>& posted() {
    static std::vector<std::string> texts;
    return texts;
  }
  static std::atomic<int>& pushes() {
    static std::atomic<int> count{0};
    return count;
  }

  static void Send(const std::string& text) { WebView2Bridge::HandleRawMessage(text); }

  // Posted messages of one type, in order.
  static std::vector<std::string> PostedOfType(const std::string& type) {
    std::vector<std::string> out;
    for (const std::string& text : posted()) {
      // Compares the start of the text, so the type has to be the first key and written without
      // spaces.
      if (text.find("{\"type\":\"" + type + "\"") == 0) out.push_back(text);
    }
    return out;
  }

  static std::string AddSequence(Sequence s) {
    const std::string id = s.id;
    g_seq_library.Append(std::move(s));
    return id;
  }

  // The snapshot an undo brings back, as the library's JSON array; null when there is none.
  static nlohmann::json UndoneJson() {
    // Each call takes one step off the history, so a second call shows whether more than one was
    // stored. The snapshot is only turned into JSON; the library keeps its present content.
    const std::optional<SeqSnapshot> snapshot = g_seq_undo_history.Undo(g_seq_library.Snapshot());
    if (!snapshot) return nullptr;
    nlohmann::json list = nlohmann::json::array();
    for (const StoredSequencePtr& s : **snapshot) list.push_back(s->ToJson());
    return list;
  }

  static Sequence Stored(const std::string& id) {
    std::optional<Sequence> s = g_seq_library.FindById(id);
    EXPECT_TRUE(s.has_value()) << id;
    // A failed EXPECT does not end the test, so a missing id yields a default Sequence instead of
    // reading an empty optional.
    return s.value_or(Sequence{});
  }

  // The toasts waiting for the page as "text / kind", oldest first; the queue is emptied.
  static std::vector<std::string> ToastTexts() {
    std::vector<std::string> texts;
    for (const auto& toast : nlohmann::json::parse(DrainToJson(g_toast_manager))) {
      texts.push_back(toast.at("msg").get<std::string>() + " / " + toast.at("type").get<std::string>());
    }
    return texts;
  }

  static bool LogHas(const std::string& text) { return g_activity_log.ToJson().find(text) != std::string::npos; }

  // The visible main window of the fake desktop.
  static platform::WindowId ShowMainWindow() {
    EXPECT_TRUE(platform::InitUi());
    platform::MainWindowOptions options;
    options.title = "Tavrin";
    const platform::WindowId window = platform::CreateMainWindow(options);
    platform::ShowWindow(window, platform::ShowCommand::kShow);
    InputSender::SetOwnWindow(window);
    // Drops the calls made by creating and showing the window, so WindowCalls starts with what the
    // test itself causes.
    platform::fake::UiCalls().clear();
    return window;
  }

  static std::vector<std::string> WindowCalls() { return platform::fake::UiCalls(); }

  // Waits in real time for another thread.
  static bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is checked before the deadline, so one that already holds returns true without
    // sleeping.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

inline SeqAction Step(SeqActionType type) {
  SeqAction a;
  a.type = type;
  return a;
}

inline Sequence MakeSequence(const std::string& id, std::vector<SeqAction> steps, bool enabled = true) {
  Sequence s;
  s.id = id;
  s.name = "Name of " + id;
  s.enabled = enabled;
  s.actions = std::move(steps);
  return s;
}

}  // namespace testing_support
