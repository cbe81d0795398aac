// The program's life on the fake desktop: start-up and shutdown order, the second instance, the
// borderless window's hit test and pointer rules, and the tray menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "app/main_loop.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "app/win_main.h"
#include "engine/click_engine.h"
#include "engine/engine_services.h"
#include "engine/hotkeys.h"
#include "engine/input_sender.h"
#include "engine/live_cfg.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/folders.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "sequence/sequence_services.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"
#include "temp_dir.h"
#include "ui/shell_services.h"
#include "ui/webview2_bridge.h"

namespace fs = std::filesystem;
using platform::fake::UiCalls;

namespace {

// The recorded calls that start with one of the names, in order.
std::vector<std::string> CallsOf(std::initializer_list<std::string> names) {
  std::vector<std::string> out;
  for (const std::string& call : UiCalls()) {
    for (const std::string& name : names) {
      if (call.rfind(name, 0) == 0) out.push_back(call);
    }
  }
  return out;
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(ShellLifecycle, StartsInOrderRefusesASecondInstanceAndShutsDownInOrder) {
  platform::fake::Reset();
  platform::ResetHookLoops();
  MainWindow::Reset();
  MainLoop::Reset();
  g_global_config.auto_run_on_launch = false;
  g_global_config.has_launched_before = false;
  const fs::path data = GetDataDir();
  fs::create_directories(platform::RuntimeFolder());  // where the instance lock lives
  // A run killed while a sequence held Shift and a drag held the left button.
  platform::Input held[2];
  held[0].type = platform::INPUT_KEYBOARD;
  held[0].ki.vk = 0x10;
  held[1].mi.flags = platform::MOUSEEVENTF_LEFTDOWN;
  ASSERT_EQ(platform::SendInput(2, held, platform::kInputSize), 2u);
  ASSERT_EQ(platform::fake::HeldSyntheticInput(), 2u);

  ASSERT_FALSE(App::Startup().has_value());
  EXPECT_EQ(platform::fake::HeldSyntheticInput(), 0u) << "the start-up released what was left held";
  const platform::WindowId window = InputSender::OwnWindow();
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(GlobalState::is_first_launch_this_session);
  // The layers below reach the engine, the page and the recorder.
  EXPECT_TRUE(g_store_services.apply_profile && g_store_services.request_state_push);
  // The program's own chatter follows the active profile's switch from the first step on.
  ASSERT_TRUE(g_model_services.notifications_on);
  LiveCfg::show_notifications = true;
  g_toast_manager.Clear();
  g_toast_manager.PushChatter("loaded", 1);
  EXPECT_EQ(g_toast_manager.Size(), 1u);
  LiveCfg::show_notifications = false;
  g_toast_manager.PushChatter("hidden", 1);
  EXPECT_EQ(g_toast_manager.Size(), 1u);
  g_toast_manager.Clear();
  g_model_services.notifications_on = nullptr;  // the other tests here run without the switch
  EXPECT_TRUE(g_engine_services.mouse_filter) << "the click pick catches the user's press";
  EXPECT_TRUE(g_engine_services.send_state && g_engine_services.request_state_push &&
              g_engine_services.hotkey_key_down);
  EXPECT_TRUE(g_sequence_services.post_json && g_sequence_services.send_state && g_shell_services.window_request);
  EXPECT_TRUE(g_sequence_services.record_active && g_sequence_services.record_start &&
              g_sequence_services.record_stop && g_sequence_services.record_seq_id);
  // The first launch is recorded in config.json by the save thread.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(data / "config.json"); }));
  const std::string w = std::to_string(window);
  EXPECT_EQ(
      CallsOf({"CreateMainWindow", "ShowWindow", "SetAlwaysOnTop"}),
      (std::vector<std::string>{"CreateMainWindow Tavrin", "ShowWindow " + w + " show", "SetAlwaysOnTop " + w + " 0"}));
  const platform::fake::FakeWindow created = *platform::fake::GetFakeWindow(window);
  EXPECT_EQ(created.options.min_width, 800);
  EXPECT_EQ(created.options.min_height, 400);
  EXPECT_EQ(created.options.background_rgb, 0x0E1218u);
  EXPECT_FALSE(created.options.decorated);

  // The lock is held for the life of the process: a second start-up stops at once.
  EXPECT_EQ(App::Startup(), 0);
  ASSERT_FALSE(platform::fake::MessageBoxes().empty());
  EXPECT_EQ(platform::fake::MessageBoxes().back().text, "Tavrin is already running!");
  EXPECT_EQ(platform::fake::MessageBoxes().back().title, "Error");

  // The page's window buttons reach the window through the handler that start-up installed,
  // once the command has returned.
  UiCalls().clear();
  WebView2Bridge::HandleRawMessage(R"({"action":"maximize"})");
  WebView2Bridge::HandleRawMessage(R"({"action":"maximize"})");
  EXPECT_TRUE(CallsOf({"ShowWindow"}).empty());
  platform::WaitAndPump(0);
  EXPECT_EQ(CallsOf({"ShowWindow"}),
            (std::vector<std::string>{"ShowWindow " + w + " maximize", "ShowWindow " + w + " restore"}));

  // A run typed a character the keyboard lacks: its key stays bound until the program ends.
  const std::u16string euro = u"\u20ac";
  platform::PrepareTyping(euro.data(), euro.size());
  ASSERT_EQ(platform::fake::TypingKeysBound(), 1u);

  UiCalls().clear();
  platform::fake::RequestClose(window);
  EXPECT_TRUE(ClickEngine::quit);
  EXPECT_EQ(CallsOf({"DestroyWindow"}), std::vector<std::string>{"DestroyWindow " + w});
  MainLoop::Run();  // returns at the quit the window's end asked for
  App::Shutdown();
  EXPECT_NE(testing_support::ReadFile(data / "config.json").find("\"window_pos_saved\": true"), std::string::npos);
  EXPECT_TRUE(fs::exists(data / "sequences.json"));
  EXPECT_EQ(platform::fake::TypingKeysBound(), 0u) << "the keys bound for typing are given back";
  platform::ResetHookLoops();
}

TEST(MainWindowHitTest, TopStripEdgesAndCorners) {
  struct Case {
    int32_t x, y;
    int expected;
  };
  // A 1000 x 600 window.
  constexpr Case kCases[] = {
      {500, 0, MainWindow::kHtCaption},  {900, 10, MainWindow::kHtClient},     {862, 35, MainWindow::kHtClient},
      {861, 35, MainWindow::kHtCaption}, {0, 10, MainWindow::kHtCaption},      {500, 36, MainWindow::kHtClient},
      {0, 300, MainWindow::kHtLeft},     {7, 300, MainWindow::kHtLeft},        {8, 300, MainWindow::kHtClient},
      {992, 300, MainWindow::kHtRight},  {991, 300, MainWindow::kHtClient},    {500, 592, MainWindow::kHtBottom},
      {500, 591, MainWindow::kHtClient}, {19, 580, MainWindow::kHtBottomLeft}, {980, 580, MainWindow::kHtBottomRight},
      {979, 599, MainWindow::kHtBottom},
  };
  for (const Case& c : kCases) EXPECT_EQ(MainWindow::HitTest(c.x, c.y, 1000, 600), c.expected) << c.x << "," << c.y;
}

TEST(MainWindowPointer, EdgePressesResizeUnlessSomethingRuns) {
  platform::fake::Reset();
  MainWindow::Reset();
  ASSERT_TRUE(platform::InitUi());
  platform::MainWindowOptions options;
  options.width = 1000;
  options.height = 600;
  InputSender::SetOwnWindow(platform::CreateMainWindow(options));
  MainWindow::in_front = true;
  ClickEngine::running = false;

  platform::PointerEvent press;
  press.kind = platform::PointerEvent::Kind::kPress;
  press.button = 1;
  press.x = 995;
  press.y = 300;
  EXPECT_TRUE(MainWindow::ResizeHookFilter(press));
  EXPECT_EQ(platform::fake::GetFakeWindow(InputSender::OwnWindow())->resize_drag, platform::WindowEdge::kRight);

  press.x = 500;
  press.y = 300;
  EXPECT_FALSE(MainWindow::ResizeHookFilter(press)) << "the page's own area";

  press.x = 995;
  ClickEngine::running = true;
  EXPECT_FALSE(MainWindow::ResizeHookFilter(press));
  ClickEngine::running = false;
  MainWindow::seq_running = true;
  EXPECT_FALSE(MainWindow::ResizeHookFilter(press));
  MainWindow::seq_running = false;
  MainWindow::in_front = false;
  EXPECT_FALSE(MainWindow::ResizeHookFilter(press));

  MainWindow::in_front = true;
  platform::PointerEvent motion;
  motion.x = 3;
  motion.y = 300;
  EXPECT_FALSE(MainWindow::ResizeHookFilter(motion));
  EXPECT_EQ(platform::fake::GetFakeWindow(InputSender::OwnWindow())->cursor, platform::PointerShape::kSizeWE);
  motion.x = 500;
  MainWindow::ResizeHookFilter(motion);
  EXPECT_EQ(platform::fake::GetFakeWindow(InputSender::OwnWindow())->cursor, platform::PointerShape::kDefault);
  MainWindow::Reset();
}

TEST(TrayMenu, ProfilesOnlyWithMoreThanOneAndAtMost24) {
  auto saved = std::move(Store::instance);
  Store::instance = std::make_unique<Store>();
  ClickEngine::running = false;
  auto labels = [](const std::vector<platform::TrayMenuItem>& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.separator ? "-" : item.label);
    return out;
  };
  EXPECT_EQ(labels(Tray::BuildMenu()), (std::vector<std::string>{"&Restore", "-", "Start &Macro", "-", "E&xit"}));

  std::vector<Profile> profiles(30);
  for (size_t i = 0; i < profiles.size(); ++i) profiles[i].name = "P" + std::to_string(i);
  Store::instance->ReplaceProfiles(profiles);
  Store::instance->SetCurrentIndex(2);
  ClickEngine::running = true;
  const auto menu = Tray::BuildMenu();
  ASSERT_EQ(labels(menu), (std::vector<std::string>{"&Restore", "-", "Stop &Macro", "&Profiles", "-", "E&xit"}));
  ASSERT_EQ(menu[3].submenu.size(), 24u);
  EXPECT_EQ(menu[3].submenu[2].id, Tray::kProfileBase + 2);
  EXPECT_TRUE(menu[3].submenu[2].checked);
  EXPECT_FALSE(menu[3].submenu[0].checked);

  ClickEngine::toggle_mask = 5;
  Tray::OnChoose(Tray::kToggleClicker);
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u) << "stopping clears the toggled outputs";
  Store::instance = std::move(saved);
}

TEST(TrayMinimize, WithoutATrayHostTheWindowStaysReachable) {
  platform::fake::Reset();
  ASSERT_TRUE(platform::InitUi());
  platform::MainWindowOptions options;
  const platform::WindowId window = platform::CreateMainWindow(options);
  platform::fake::SetTrayHost(false);
  EXPECT_FALSE(Tray::MinimizeToTray(window));
  EXPECT_FALSE(g_tray.in_tray);
  platform::fake::SetTrayHost(true);
  EXPECT_TRUE(Tray::MinimizeToTray(window));
  EXPECT_TRUE(g_tray.in_tray);
  EXPECT_TRUE(platform::fake::GetFakeWindow(window)->skip_taskbar);
  Tray::RestoreFromTray(window);
  EXPECT_FALSE(g_tray.in_tray);
  EXPECT_FALSE(platform::fake::TrayIcon().has_value());
}

TEST(TrayMinimize, AClickOnTheIconRestoresTheWindow) {
  platform::fake::Reset();
  Tray::Remove();
  ASSERT_TRUE(platform::InitUi());
  const platform::WindowId window = platform::CreateMainWindow(platform::MainWindowOptions{});
  InputSender::SetOwnWindow(window);
  ASSERT_TRUE(Tray::MinimizeToTray(window));
  const std::optional<platform::TrayIconOptions> icon = platform::fake::TrayIcon();
  ASSERT_TRUE(icon && icon->on_activate);
  icon->on_activate();
  EXPECT_FALSE(g_tray.in_tray);
  EXPECT_FALSE(platform::fake::TrayIcon().has_value());
  EXPECT_TRUE(platform::fake::GetFakeWindow(window)->state.visible);
  EXPECT_FALSE(platform::fake::GetFakeWindow(window)->skip_taskbar);
  InputSender::SetOwnWindow(0);
}

// A load that throws outside its own reading starts with the same Store as a start without
// config.json, fix-ups included, so the page shows the default output.
TEST(ShellLifecycle, AStoreThatFailsToLoadStartsWithTheDefaultsOfAFirstStart) {
  const std::unique_ptr<Store> fresh = Store::Defaults();
  ASSERT_FALSE(fresh->CopyCurrentProfile().cfg.outputs.empty());
  const std::unique_ptr<Store> after_throw =
      App::LoadStore([]() -> std::unique_ptr<Store> { throw std::runtime_error("disk went away"); });
  const std::unique_ptr<Store> after_nothing = App::LoadStore([] { return std::unique_ptr<Store>(); });
  for (const Store* store : {after_throw.get(), after_nothing.get()}) {
    EXPECT_EQ(store->CopyCurrentProfile().ToJson(), fresh->CopyCurrentProfile().ToJson());
  }
}

// A hand-edited rate of -5 became the fastest, and a Delay of 1e308 ms a negative one; now each
// is brought to the nearest end of its range, and the start names every key that needed it once
// in the diagnostic log, however many records hold it.
TEST(ShellLifecycle, AStartNamesEachKeyWhoseNumberWasOutOfRangeOnce) {
  platform::fake::Reset();
  const testing_support::TempDir dir;
  platform::fake::FolderPaths().data = dir.path() + "/Tavrin";
  platform::fake::FolderPaths().runtime = dir.path();
  DiagLog::Reset();
  GlobalConfig::Reset();
  fs::create_directories(dir.path() + "/Tavrin");
  testing_support::WriteFile(dir.path() + "/Tavrin/config.json", R"({"profiles": [{"name": "p", "cfg": {"outputs": [
      {"name": "a", "cps": -5, "activation_key": -1}, {"name": "b", "cps": -7}, {"name": "c", "cps": 20}]}}]})");
  testing_support::WriteFile(dir.path() + "/Tavrin/sequences.json", R"([{"id": "s1", "actions": [
      {"type": "Delay", "delay_ms": 1e308}, {"type": "Delay", "delay_ms": 1e308}]}])");

  App::LoadSequenceLibrary();
  const std::unique_ptr<Store> store = App::LoadStore(Store::Load);

  const std::vector<Output> outputs = store->CopyCurrentProfile().cfg.outputs;
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].cps, 1u);
  EXPECT_EQ(outputs[0].activation_key, 0u);
  EXPECT_EQ(outputs[1].cps, 1u);
  EXPECT_EQ(outputs[2].cps, 20u);
  const std::vector<Sequence> sequences = g_seq_library.CopyAll();
  ASSERT_EQ(sequences.size(), 1u);
  EXPECT_EQ(sequences[0].actions.at(0).delay_ms, INT32_MAX);

  std::vector<std::string> named;
  std::istringstream log(testing_support::ReadFile(dir.path() + "/" + DiagLog::kFileName));
  for (std::string line; std::getline(log, line);) {
    if (line.find("out of its field's range") != std::string::npos) named.push_back(line.substr(line.find("] [") + 2));
  }
  EXPECT_EQ(named, (std::vector<std::string>{
                       "[WARNING] sequences.json: a number under \"delay_ms\" was out of its field's range and was "
                       "brought to the nearest end",
                       "[WARNING] config.json: a number under \"cps\" was out of its field's range and was brought to "
                       "the nearest end",
                       "[WARNING] config.json: a number under \"activation_key\" was out of its field's range and was "
                       "brought to the nearest end"}));
  g_seq_library.Reset();
  DiagLog::Reset();
}

// The task bar or a window-manager key minimises without the page: with the tray option on, the
// window still ends in the tray; with it off, it stays an ordinary minimised window.
TEST(TrayMinimize, TheWindowManagersMinimiseFollowsTheTrayOption) {
  auto saved = std::move(Store::instance);
  platform::fake::Reset();
  MainWindow::Reset();
  Tray::Remove();
  ASSERT_TRUE(platform::InitUi());
  InputSender::SetOwnWindow(platform::CreateMainWindow(platform::MainWindowOptions{}));
  MainWindow::Attach(InputSender::OwnWindow());
  platform::ShowWindow(InputSender::OwnWindow(), platform::ShowCommand::kShow);
  for (const bool to_tray : {true, false}) {
    Store::instance = std::make_unique<Store>();
    Profile profile = Store::instance->CopyCurrentProfile();
    profile.cfg.hide_to_tray_on_minimize = to_tray;
    Store::instance->UpdateCurrentProfile(std::move(profile));

    platform::WindowState state = platform::fake::GetFakeWindow(InputSender::OwnWindow())->state;
    state.minimized = true;
    platform::fake::ChangeWindowState(InputSender::OwnWindow(), state);
    EXPECT_EQ(g_tray.in_tray, to_tray) << to_tray;
    EXPECT_EQ(platform::fake::GetFakeWindow(InputSender::OwnWindow())->state.visible, !to_tray) << to_tray;
    EXPECT_TRUE(MainWindow::minimized);
    if (to_tray) Tray::RestoreFromTray(InputSender::OwnWindow());
    platform::ShowWindow(InputSender::OwnWindow(), platform::ShowCommand::kRestore);
    EXPECT_FALSE(g_tray.in_tray);
    EXPECT_FALSE(MainWindow::minimized);
  }
  MainWindow::Reset();
  Store::instance = std::move(saved);
}

}  // namespace

namespace {

TEST(MainLoopBlock, AntiIdleNudgesAndMovesBackOneBlockLater) {
  platform::fake::Reset();
  MainLoop::Reset();
  platform::fake::SetMonitors({{"M", 0, 0, 1920, 1080, true}});
  platform::fake::SetCursor({100, 200});
  g_global_config.anti_afk_enabled = true;
  g_global_config.anti_afk_interval_ms = 0;
  g_global_config.anti_afk_nudge_px = 5;
  for (uint64_t t = 1000; t <= 2000; t += 250) MainLoop::Block(t);  // nudge, back, nudge, back, nudge
  g_global_config.anti_afk_enabled = false;
  const std::vector<platform::Input> sent = platform::fake::SentInputs();
  ASSERT_EQ(sent.size(), 5u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].mi.flags, 0xC001u);
    EXPECT_EQ(sent[i].mi.extra_info, 0u) << "the nudge carries no tag";
    const int32_t x = i % 2 == 0 ? 105 : 100;
    EXPECT_EQ(sent[i].mi.dx, x * 65535 / 1919) << i;
    EXPECT_EQ(sent[i].mi.dy, 200 * 65535 / 1079) << i;
  }
}

TEST(MainLoopHotkeys, TheTickRunsEvery16msOnTheLoopsClockUntilTheLoopEnds) {
  platform::fake::Reset();
  MainLoop::Reset();
  ClickerHotkeys::Reset();
  ASSERT_TRUE(platform::InitUi());
  // Each pass of the loop takes 4 ms of the fake clock; the 40th asks the loop to end.
  int passes = 0;
  std::vector<uint32_t> ticks_after_pass;
  std::function<void()> pass = [&] {
    ticks_after_pass.push_back(ClickerHotkeys::tick_count);
    platform::fake::AdvanceNanos(4'000'000);
    if (++passes == 40) {
      platform::PostQuit();
    } else {
      platform::PostToUi(pass);
    }
  };
  platform::PostToUi(pass);
  MainLoop::Run();
  // Passes at 4, 8, 12 ms tick nothing; the first tick is 16 ms after the loop starts, then one
  // every 16 ms up to the last pass at 156 ms. The pass that sees the quit runs no tick.
  ASSERT_EQ(ticks_after_pass.size(), 40u);
  EXPECT_EQ(ticks_after_pass[3], 0u);
  EXPECT_EQ(ticks_after_pass[4], 1u);
  EXPECT_EQ(ClickerHotkeys::tick_count, 9u);
  ClickerHotkeys::Reset();
}

}  // namespace
