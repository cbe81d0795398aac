/*
 * Drives the page's window and application commands as the page would, by handing JSON text to
 * WebView2Bridge::HandleRawMessage, and checks the effect on a fake platform that records window
 * calls, clipboard writes, opened addresses and sent input. The fixture creates one main window
 * and registers it with InputSender; setting that to 0 is how tests play out a missing window.
 * Engine, bridge, log and service hooks are global to the process, so set-up resets them. Window
 * buttons take effect only once the platform loop is pumped.
 */
#include "ui/window_app_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/click_engine.h"
#include "engine/engine_services.h"
#include "engine/input_sender.h"
#include "model/activity_log.h"
#include "model/diag_log.h"
#include "platform/fake/fake_platform.h"
#include "store/profile_switch.h"
#include "store/store.h"
#include "store/store_services.h"
#include "temp_dir.h"
#include "ui/shell_services.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

namespace fake = platform::fake;
using platform::Rect;
using platform::WindowEdge;

// Filled by the window_request hook that SetUp installs. It outlives a test, so SetUp empties it.
std::vector<WebView2Bridge::WindowRequest> s_requests;

class WindowAppCommandsTest : public testing::Test {
 protected:
  // The resets come before the hooks and the window, so nothing of an earlier test is left in
  // them. The fake's call list is cleared last: creating and placing the window are calls too, and
  // tests compare that list exactly.
  void SetUp() override {
    fake::Reset();
    ASSERT_TRUE(platform::InitUi());
    Store::instance = std::make_unique<Store>();
    g_activity_log.Clear();
    ClickEngine::Reset();
    StateMessage::ResetForTesting();
    InputSender::Reset();
    WebView2Bridge::Reset();
    s_requests.clear();
    g_shell_services.window_request = [](WebView2Bridge::WindowRequest r) { s_requests.push_back(r); };
    g_engine_services.request_state_push = [] { StateMessage::push_requested = true; };
    platform::MainWindowOptions options;
    options.title = "Tavrin";
    window_ = platform::CreateMainWindow(options);
    ASSERT_NE(window_, 0u);
    // The rectangle is left, top, right, bottom, so the window is 800 x 600.
    platform::MoveResizeWindow(window_, {100, 100, 900, 700});
    InputSender::SetOwnWindow(window_);
    fake::UiCalls().clear();
  }
  // The hooks point into this file's state and are dropped here, so that later code does not call
  // them.
  void TearDown() override {
    WebView2Bridge::Reset();
    g_shell_services = {};
    g_engine_services = {};
    ClickEngine::Reset();
    InputSender::Reset();
    Store::instance.reset();
  }

  // Takes the text as it stands, which also allows malformed JSON. SendJson leaves the escaping to
  // dump() and so can send valid JSON only.
  static void Send(const std::string& text) { WebView2Bridge::HandleRawMessage(text); }
  static void SendJson(const nlohmann::json& message) { WebView2Bridge::HandleRawMessage(message.dump()); }

  // Returns a copy of the window's state at this moment. Call it again after each command; a
  // stored copy does not follow the window.
  fake::FakeWindow Window() const { return *fake::GetFakeWindow(window_); }

  platform::WindowId window_ = 0;
};

// Flattens each entry of the activity log to "category message", in the order ToJson gives, so
// that a test can compare the whole log at once.
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  for (const auto& entry : nlohmann::json::parse(g_activity_log.ToJson())) {
    lines.push_back(entry["cat"].get<std::string>() + " " + entry["msg"].get<std::string>());
  }
  return lines;
}

TEST_F(WindowAppCommandsTest, StartAndStopSwitchTheClickerAndEveryToggledOutput) {
  Send(R"({"action":"start"})");
  EXPECT_TRUE(ClickEngine::running);
  // exchange(false) reads the flag and lowers it in one step, so the same check after the stop
  // proves a request of its own.
  EXPECT_TRUE(StateMessage::push_requested.exchange(false));

  // Three toggled outputs are on, bits 0, 1 and 3; one stop has to clear them all.
  ClickEngine::toggle_mask = 0b1011;
  Send(R"({"action":"stop"})");
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_EQ(ClickEngine::toggle_mask, 0u);
  EXPECT_TRUE(StateMessage::push_requested.exchange(false));

  // Stopping when nothing runs is still logged, hence the second "Macro stopped" below.
  Send(R"({"action":"stop"})");
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"SESSION Macro started", "SESSION Macro stopped", "SESSION Macro stopped"}));
}

// The flag counts as on for the JSON value true or the exact text "true"; other spellings and a
// missing field switch it off. The order of the cases matters, since the state carries over: the
// last case follows an "on", so a command that ignored the missing field would be caught.
TEST_F(WindowAppCommandsTest, StatsPadFocusFollowsTheFlag) {
  const struct {
    const char* message;
    bool focus;
  } kCases[] = {
      {R"({"action":"statsPadFocus","on":"true"})", true},
      {R"({"action":"statsPadFocus","on":"false"})", false},
      {R"({"action":"statsPadFocus","on":true})", true},
      {R"({"action":"statsPadFocus","on":"True"})", false},
      {R"({"action":"statsPadFocus","on":"1"})", false},
      {R"({"action":"statsPadFocus","on":true})", true},
      {R"({"action":"statsPadFocus"})", false},
  };
  for (const auto& c : kCases) {
    Send(c.message);
    EXPECT_EQ(InputSender::StatsPadFocus(), c.focus) << c.message;
  }
}

TEST_F(WindowAppCommandsTest, DiagLogWritesOneFlushedLineThatPageTextCannotForge) {
  // A fixed local time makes the stamp at the start of each line predictable, so the file can be
  // compared byte for byte.
  fake::SetLocalTime({2026, 3, 4, 9, 5, 3, 0, 3}, 0);
  std::filesystem::create_directories(fake::FolderPaths().runtime);
  DiagLog::Reset();
  const std::string path = DiagLog::Path();

  Send(R"({"action":"diagLog","msg":""})");
  Send(R"({"action":"diagLog"})");
  EXPECT_FALSE(std::filesystem::exists(path)) << "an empty message writes nothing";

  // Each control character turns into one space: the line break gives one, "\r\t" gives two. The
  // forged stamp therefore stays inside the first line and cannot pass for an entry of its own.
  SendJson(
      nlohmann::json{{"action", "diagLog"}, {"msg", "page: ok\n[Mon Jan  1 00:00:00 2026] [ERROR] forged\r\tend"}});
  // 4,095 bytes and then a two-byte character: the cut keeps whole characters only.
  SendJson(nlohmann::json{{"action", "diagLog"}, {"msg", std::string(4095, 'a') + "\xC3\xA9" + "tail"}});
  // Written at once, not left to the system's pace.
  EXPECT_EQ(testing_support::ReadFile(path),
            "[Wed Mar 04 09:05:03 2026] [INFO] page: ok [Mon Jan  1 00:00:00 2026] [ERROR] forged  end\n"
            "[Wed Mar 04 09:05:03 2026] [INFO] " +
                std::string(4095, 'a') + "\n");
  DiagLog::Reset();
}

TEST_F(WindowAppCommandsTest, WindowButtonsReachTheMainWindowAfterTheCommand) {
  Send(R"({"action":"close"})");
  Send(R"({"action":"minimize"})");
  Send(R"({"action":"maximize"})");
  EXPECT_TRUE(s_requests.empty()) << "never inside the page's message callback";
  // Runs what the commands left for the loop. All three requests arrive together, in the order
  // they were sent.
  platform::WaitAndPump(0);
  using R = WebView2Bridge::WindowRequest;
  EXPECT_EQ(s_requests, (std::vector<R>{R::kClose, R::kMinimize, R::kMaximize}));

  // Without a main window, or when it went away before the request ran, nothing happens.
  s_requests.clear();
  Send(R"({"action":"minimize"})");
  // Minimize was sent while the window existed and close after it was gone. One pump then shows
  // both ways of dropping a request: when it is due to run, and when it is made.
  InputSender::SetOwnWindow(0);
  Send(R"({"action":"close"})");
  platform::WaitAndPump(0);
  EXPECT_TRUE(s_requests.empty());
}

TEST_F(WindowAppCommandsTest, SnapWindowCutsTheNearestWorkArea) {
  // Two monitors; the window sits on the second, whose work area is 1921 x 1041 at (1920, 40).
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}, {"DP-2", 1920, 0, 3841, 1081, false}});
  // The second area starts 40 below the top of its monitor, so a result measured from the monitor
  // instead of the work area would be off.
  fake::SetWorkAreas({{0, 0, 1920, 1080}, {1920, 40, 3841, 1081}});
  const int x0 = 1920, y0 = 40;
  struct Case {
    const char* layout;
    Rect rect;  // relative to the work area's corner: left, top, right, bottom
  };
  // The odd size shows the rounding. Cuts are rounded down: 1921 / 2 gives 960, 1921 / 3 gives
  // 640, two thirds give 1280 and 1041 / 2 gives 520. Neighbours share the same cut, so they meet
  // without a gap, and the right or lower part takes the remainder, as 961 beside 960. Names match
  // exactly; an unknown one, even "Left-Half", fills the whole area.
  const Case kCases[] = {
      {"left-half", {0, 0, 960, 1041}},
      {"right-half", {960, 0, 1921, 1041}},
      {"left-two-thirds", {0, 0, 1280, 1041}},
      {"right-third", {1280, 0, 1921, 1041}},
      {"left-third", {0, 0, 640, 1041}},
      {"right-two-thirds", {640, 0, 1921, 1041}},
      {"left-third-3", {0, 0, 640, 1041}},
      {"mid-third", {640, 0, 1280, 1041}},
      {"right-third-3", {1280, 0, 1921, 1041}},
      {"top-left", {0, 0, 960, 520}},
      {"top-right", {960, 0, 1921, 520}},
      {"bot-left", {0, 520, 960, 1041}},
      {"bot-right", {960, 520, 1921, 1041}},
      {"left-tall", {0, 0, 960, 1041}},
      {"right-top", {960, 0, 1921, 520}},
      {"right-bot", {960, 520, 1921, 1041}},
      {"", {0, 0, 1921, 1041}},
      {"Left-Half", {0, 0, 1921, 1041}},
      {"maximize", {0, 0, 1921, 1041}},
  };
  for (const Case& c : kCases) {
    // Puts the window back on the second monitor at a place no layout produces, so a case cannot
    // pass on the result of the one before.
    platform::MoveResizeWindow(window_, {2000, 100, 2800, 700});
    SendJson(nlohmann::json{{"action", "snapWindow"}, {"layout", c.layout}});
    // For "left-third" this gives 1920 + 0, 40 + 0, 1920 + 640 and 40 + 1041, that is {1920, 40,
    // 2560, 1081}.
    const Rect want{x0 + c.rect.left, y0 + c.rect.top, x0 + c.rect.right, y0 + c.rect.bottom};
    EXPECT_EQ(Window().rect, want) << c.layout << ": " << Window().rect.left << "," << Window().rect.top << " "
                                   << Window().rect.Width() << "x" << Window().rect.Height();
  }
  // A missing layout field is the empty text.
  Send(R"({"action":"snapWindow"})");
  EXPECT_EQ(Window().rect, (Rect{x0, y0, x0 + 1921, y0 + 1041}));
}

TEST_F(WindowAppCommandsTest, SnapWindowRestoresFirstAndNeedsAMonitor) {
  for (const platform::ShowCommand from : {platform::ShowCommand::kMinimize, platform::ShowCommand::kMaximize}) {
    // Brings the window back to its plain state first, so that each pass starts from just the one
    // state under test.
    platform::ShowWindow(window_, platform::ShowCommand::kShow);
    platform::ShowWindow(window_, from);
    Send(R"({"action":"snapWindow","layout":"left-half"})");
    EXPECT_FALSE(Window().state.minimized);
    EXPECT_FALSE(Window().state.maximized);
    // No monitors are set in this test, so this is the left half of the fake's own 1920 x 1080
    // screen.
    EXPECT_EQ(Window().rect, (Rect{0, 0, 960, 1080}));
  }

  fake::SetMonitors({});
  // Cleared before the test's own move, so the single entry expected below is that move and the
  // snap added none.
  fake::UiCalls().clear();
  platform::MoveResizeWindow(window_, {100, 100, 900, 700});
  Send(R"({"action":"snapWindow","layout":"left-half"})");
  EXPECT_EQ(Window().rect, (Rect{100, 100, 900, 700}));
  EXPECT_EQ(fake::UiCalls(), (std::vector<std::string>{"MoveResizeWindow 1"}));

  // Now the monitor is back and the window is the missing part, so each condition is tested by
  // itself.
  InputSender::SetOwnWindow(0);
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}});
  Send(R"({"action":"snapWindow","layout":"left-half"})");
  EXPECT_EQ(Window().rect, (Rect{100, 100, 900, 700}));
}

TEST_F(WindowAppCommandsTest, StartDragHandsTheHeldPressToTheWindowManager) {
  // The message carries no position, so the press handed over has to take it from the cursor.
  fake::SetCursor(321, 54);
  Send(R"({"action":"startDrag"})");
  const fake::FakeWindow w = Window();
  ASSERT_TRUE(w.move_drag);
  ASSERT_TRUE(w.drag_press);
  EXPECT_EQ(w.drag_press->button, 1);
  EXPECT_EQ(w.drag_press->root_x, 321);
  EXPECT_EQ(w.drag_press->root_y, 54);
  EXPECT_EQ(w.drag_press->time, 0u) << "the current time";
}

TEST_F(WindowAppCommandsTest, StartResizeMapsThePageHandlesToEdges) {
  // An edge of nullopt means that no drag may start. The direction may be a JSON number or a text,
  // and a text is read as a leading integer: " 6px" counts as 6. Values outside 1 to 8, texts
  // without a number and numbers too large for 32 bits are ignored.
  const struct {
    nlohmann::json dir;
    std::optional<WindowEdge> edge;
  } kCases[] = {
      {"1", WindowEdge::kLeft},
      {"2", WindowEdge::kRight},
      {"3", WindowEdge::kTop},
      {"4", WindowEdge::kTopLeft},
      {"5", WindowEdge::kTopRight},
      {"6", WindowEdge::kBottom},
      {"7", WindowEdge::kBottomLeft},
      {"8", WindowEdge::kBottomRight},
      {8, WindowEdge::kBottomRight},
      {" 6px", WindowEdge::kBottom},
      {"0", std::nullopt},
      {"9", std::nullopt},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"99999999999", std::nullopt},
  };
  fake::SetCursor(500, 400);
  for (const auto& c : kCases) {
    // The window keeps its last drag from case to case, so the cleared call list is what shows
    // whether this command started one.
    fake::UiCalls().clear();
    SendJson(nlohmann::json{{"action", "startResize"}, {"dir", c.dir}});
    if (!c.edge) {
      EXPECT_TRUE(fake::UiCalls().empty()) << c.dir;
      continue;
    }
    EXPECT_EQ(fake::UiCalls(), (std::vector<std::string>{"BeginResizeDrag 1"})) << c.dir;
    EXPECT_EQ(Window().resize_drag, c.edge) << c.dir;
    EXPECT_EQ(Window().drag_press->button, 1);
    EXPECT_EQ(Window().drag_press->root_x, 500);
    EXPECT_EQ(Window().drag_press->root_y, 400);
  }

  // Without a main window neither drag starts.
  InputSender::SetOwnWindow(0);
  fake::UiCalls().clear();
  Send(R"({"action":"startResize","dir":"2"})");
  Send(R"({"action":"startDrag"})");
  EXPECT_TRUE(fake::UiCalls().empty());
}

TEST_F(WindowAppCommandsTest, CopyToClipboardSetsTheTextUnlessEmpty) {
  Send(R"({"action":"copyToClipboard","text":""})");
  Send(R"({"action":"copyToClipboard"})");
  EXPECT_TRUE(fake::ClipboardWrites().empty());

  Send(R"({"action":"copyToClipboard","text":"Tavrin \u00e9 \ud83d\udcac"})");
  Send(R"({"action":"copyToClipboard","text":12})");
  // The explicit length keeps the zero byte and what follows in the string, 5 + 1 + 4 = 10 bytes.
  // The clipboard text ends at that byte, leaving "up to".
  SendJson(nlohmann::json{{"action", "copyToClipboard"}, {"text", std::string("up to\0here", 10)}});
  // A text that is not valid JSON is no command at all.
  Send("{\"action\":\"copyToClipboard\",\"text\":\"bad \xFF byte\"}");
  EXPECT_EQ(fake::ClipboardWrites(), (std::vector<std::string>{"Tavrin \xC3\xA9 \xF0\x9F\x92\xAC", "12", "up to"}));
}

TEST_F(WindowAppCommandsTest, CopyToClipboardReplacesIllFormedBytes) {
  // Built by hand: the JSON parser itself refuses such text, but a field may still carry it
  // once FieldText has passed it on.
  nlohmann::json message = {{"action", "copyToClipboard"}, {"text", std::string("bad \xFF byte")}};
  // Calls the handler directly, because dump() throws on ill-formed UTF-8 and SendJson could not
  // send this. The one bad byte comes out as U+FFFD, the three bytes EF BF BD.
  HandleWindowAppCommand("copyToClipboard", message);
  EXPECT_EQ(fake::ClipboardWrites(), (std::vector<std::string>{"bad \xEF\xBF\xBD byte"}));
}

TEST_F(WindowAppCommandsTest, OpenLogFolderOpensTheConfigurationFoldersTavrin) {
  Send(R"({"action":"openLogFolder"})");
  EXPECT_EQ(fake::ShellOpens(), (std::vector<std::string>{"folder " + fake::FolderPaths().config + "/Tavrin"}));

  // An empty configuration path must stop the command before it opens anything; otherwise it would
  // ask for "/Tavrin" at the root.
  fake::FolderPaths().config.clear();
  Send(R"({"action":"openLogFolder"})");
  EXPECT_EQ(fake::ShellOpens().size(), 1u) << "nothing without the folder";
}

TEST_F(WindowAppCommandsTest, OpenExternalOpensOnlyPlainHttpsAddresses) {
  const std::string prefix = "https://";
  const struct {
    std::string url;
    bool opened;
  } kCases[] = {
      {"https://example.com/page?q=1", true},
      {prefix + "a", true},                         // 9 bytes, the shortest
      {prefix + std::string(2047 - 8, 'a'), true},  // 2,047 bytes, the longest
      {prefix, false},                              // the prefix alone
      {prefix + std::string(2048 - 8, 'a'), false},
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {"https:/example.com/x", false},
      {"https://exa mple.com", false},
      {"https://example.com/\ttab", false},
      {"https://example.com/\r\nHost: x", false},
      {"file:///etc/passwd", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    // The list of opens grows over the cases, so each one is judged by the difference it makes.
    const size_t before = fake::ShellOpens().size();
    SendJson(nlohmann::json{{"action", "openExternal"}, {"url", c.url}});
    const std::vector<std::string> opens = fake::ShellOpens();
    if (c.opened) {
      ASSERT_EQ(opens.size(), before + 1) << c.url.substr(0, 40);
      EXPECT_EQ(opens.back(), "uri " + c.url);
    } else {
      EXPECT_EQ(opens.size(), before) << c.url.substr(0, 40);
    }
  }
}

// Without a program of the desktop to open it, the folder or the address goes to the page to copy;
// opened, nothing is said.
TEST_F(WindowAppCommandsTest, WhatTheDesktopCannotOpenIsShownToCopy) {
  // Static, so the lambda can use it without a capture; it would survive a repeated run of the
  // test, hence the clear.
  static std::vector<std::string> posted;
  posted.clear();
  WebView2Bridge::ui_thread = std::this_thread::get_id();
  WebView2Bridge::web_view = [](const std::string& json) { posted.push_back(json); };
  WebView2Bridge::ready = true;
  // The quotes in the path, and those in the address, show that the target is escaped properly in
  // the message.
  fake::FolderPaths().config = "/home/\"me\"/.config";
  const std::string address = "https://example.com/keys?a=1&b=\"2\"";
  // Success comes first and must post nothing, so the two messages expected belong to the failing
  // round. The fake records failed attempts as well, which makes four opens.
  for (const bool opens : {true, false}) {
    fake::SetShellOpenResult(opens);
    Send(R"({"action":"openLogFolder"})");
    SendJson(nlohmann::json{{"action", "openExternal"}, {"url", address}});
  }
  EXPECT_EQ(fake::ShellOpens().size(), 4u);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(posted[0]),
            (nlohmann::json{{"type", "openFailed"}, {"what", "folder"}, {"target", "/home/\"me\"/.config/Tavrin"}}));
  EXPECT_EQ(nlohmann::json::parse(posted[1]),
            (nlohmann::json{{"type", "openFailed"}, {"what", "address"}, {"target", address}}));
  // An address it refuses to open is not offered either.
  SendJson(nlohmann::json{{"action", "openExternal"}, {"url", "http://example.com"}});
  EXPECT_EQ(posted.size(), 2u);
}

TEST_F(WindowAppCommandsTest, NudgeMouseSendsOneRelativeMove) {
  // A dx of nullopt means nothing is sent, which holds for a real zero only. Text without a
  // number, an empty text, a number too large for 32 bits and null fall back to a move of 1.
  const struct {
    nlohmann::json px;
    std::optional<int32_t> dx;
  } kCases[] = {
      {"0", std::nullopt}, {0, std::nullopt}, {"-5", -5},         {"3", 3},     {7, 7},
      {"abc", 1},          {"", 1},           {"99999999999", 1}, {nullptr, 1},
  };
  for (const auto& c : kCases) {
    fake::ClearSentInputs();
    SendJson(nlohmann::json{{"action", "nudgeMouse"}, {"px", c.px}});
    const std::vector<platform::Input> sent = fake::SentInputs();
    if (!c.dx) {
      EXPECT_TRUE(sent.empty()) << c.px;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.px;
    EXPECT_EQ(sent[0].type, platform::INPUT_MOUSE);
    EXPECT_EQ(sent[0].mi.flags, platform::MOUSEEVENTF_MOVE) << "relative, no button, no wheel";
    EXPECT_EQ(sent[0].mi.dx, *c.dx) << c.px;
    EXPECT_EQ(sent[0].mi.dy, 0);
    EXPECT_EQ(sent[0].mi.mouse_data, 0u);
    EXPECT_EQ(sent[0].mi.extra_info, 0u);
  }
}

TEST_F(WindowAppCommandsTest, ShowCpuInfoAppliesAndAsksForAState) {
  // Static so that the hook can count without a capture, and set back to 0 in case the test is
  // repeated.
  static int applied = 0;
  applied = 0;
  g_store_services.apply_profile = [] { ++applied; };
  g_store_services.request_state_push = [] { StateMessage::push_requested = true; };
  Send(R"({"action":"showCpuInfo"})");
  // TearDown clears the shell and engine services but not the store's, so these two hooks are
  // removed here.
  g_store_services.apply_profile = nullptr;
  g_store_services.request_state_push = nullptr;
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(StateMessage::push_requested);
}

// The command is accepted with any values, or none, and has no effect. The loop is pumped before
// the checks so that a deferred request would show as well.
TEST_F(WindowAppCommandsTest, SetMaximizeBtnRectChangesNothing) {
  Send(R"({"action":"setMaximizeBtnRect","x":"10","y":"abc","w":"","h":99999999999})");
  Send(R"({"action":"setMaximizeBtnRect"})");
  platform::WaitAndPump(0);
  EXPECT_TRUE(fake::UiCalls().empty());
  EXPECT_TRUE(s_requests.empty());
  EXPECT_FALSE(StateMessage::push_requested);
}

TEST_F(WindowAppCommandsTest, RunLatencyProfilePostsFromItsOwnThread) {
  // The fake's sleeps move its clock by exactly 1 ms: samples of 0 and 99 x 1000 us give a
  // mean of 990 and a population deviation of sqrt(9900) = 99.499.
  (void)g_ui_queue.TakeAll();
  WebView2Bridge::ui_thread = std::this_thread::get_id();
  // The view does nothing but must be set: a post without a web view is dropped instead of queued.
  WebView2Bridge::web_view = [](const std::string&) {};
  WebView2Bridge::ready = true;
  Send(R"({"action":"runLatencyProfile"})");
  std::deque<std::string> queued;
  // The profile's sleeps run on the fake clock, but its thread needs real time to finish. This
  // waits up to 1000 x 10 ms, 10 seconds, and ends as soon as something is queued.
  for (int i = 0; i < 1000 && queued.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queued = g_ui_queue.TakeAll();
  }
  ASSERT_EQ(queued.size(), 1u) << "queued for the main loop, since it comes from another thread";
  // The variance is (990² + 99 x 10²) / 100 = 9900; its root, 99.499, is printed with two decimals
  // as 99.50.
  EXPECT_EQ(queued[0], R"({"type":"latencyProfileResult","avgUs":990.00,"jitterUs":99.50})");
}

}  // namespace
