#include "app/win_main.h"

#include <cstdlib>
#include <thread>

#include "app/autostart.h"
#include "app/main_loop.h"
#include "app/main_window.h"
#include "app/migration.h"
#include "app/osd.h"
#include "app/region_pick.h"
#include "app/session_link.h"
#include "app/tray.h"
#include "app/window_placement.h"
#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/engine_loop.h"
#include "engine/engine_services.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "engine/input_trace.h"
#include "engine/live_cfg.h"
#include "engine/perf_mode.h"
#include "engine/sys_sampler.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/range_repairs.h"
#include "model/shared_helpers.h"
#include "platform/app_icon.h"
#include "platform/cpu.h"
#include "platform/folders.h"
#include "platform/input.h"
#include "platform/instance.h"
#include "platform/threads.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "sequence/click_pick.h"
#include "sequence/seq_play.h"
#include "sequence/seq_record.h"
#include "sequence/sequence_services.h"
#include "store/data_files.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"
#include "ui/shell_services.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace App {
namespace {

// The click engine thread, from start-up to shutdown.
std::thread& EngineThread() {
  static auto* thread = new std::thread;
  return *thread;
}

// A run still inside a step that the system holds up (a program it waits for, a text
// recognition) when the close's wait ended, or a webhook still posting, must not go on while the
// program's objects are destroyed behind it: it gets a little longer, and after that the process
// ends here, everything already saved, without running the destructors.
void EndWithoutLateThreads() {
  constexpr int64_t kLastWaitMs = 3000;
  const bool runs_ended = SeqPlay::WaitForRunsToEnd(kLastWaitMs);
  for (int i = 0; i < 100 && SeqPlay::webhook_count.load() > 0; ++i) platform::SleepMs(10);
  if (runs_ended && SeqPlay::webhook_count.load() == 0) return;
  DiagLog::Write(1, "Sequence threads still busy at exit; ending without waiting for them");
  InputTrace::Finish();
  std::_Exit(0);
}

void MigrateFormerProduct() {
  for (const std::string& base : {platform::LocalDataRoot(), platform::ConfigFolder()}) {
    if (!base.empty()) Migration::MoveLegacyDataDir(base);
  }
  const std::string temp = platform::TempFolder();
  if (!temp.empty()) Migration::RemoveLegacyLeftovers(temp, temp);
  Migration::MigrateAutostart();
}

void RecordFirstLaunch() {
  const bool launched_before = g_global_config.has_launched_before;
  GlobalState::NoteFirstLaunch(!launched_before);
  if (!launched_before) {
    g_global_config.has_launched_before = true;
    Store::instance->EnsureSaveThread();
  }
}

platform::WindowId CreateWindow(const ProfileSettings& cfg) {
  platform::MainWindowOptions options;
  options.title = "Tavrin";
  options.width = cfg.window_width;
  options.height = cfg.window_height;
  if (cfg.remember_window_pos && cfg.window_pos_saved) {
    options.x = cfg.window_x;
    options.y = cfg.window_y;
  }
  options.min_width = MainWindow::kMinWidth;
  options.min_height = MainWindow::kMinHeight;
  options.background_rgb = MainWindow::kBackgroundRgb;
  options.decorated = false;
  return platform::CreateMainWindow(options);
}

void KeepSavedPositionOnScreen(platform::WindowId window, const ProfileSettings& cfg) {
  if (!cfg.remember_window_pos || !cfg.window_pos_saved) return;
  const platform::Rect saved{cfg.window_x, cfg.window_y, cfg.window_x + cfg.window_width,
                             cfg.window_y + cfg.window_height};
  platform::Rect work;
  if (!platform::WorkAreaNearest(saved, &work)) return;
  platform::MoveResizeWindow(
      window, WindowPlacement::KeepOnScreen(cfg.window_x, cfg.window_y, cfg.window_width, cfg.window_height, work));
}

// The layers below reach the engine, the page, the window and the recorder through these, filled
// once before anything can call them.
void InstallServices() {
  g_store_services.apply_profile = [] {
    ClickEngine::ApplyProfile();
    ClickEngine::Wake();
  };
  g_store_services.request_state_push = &StateMessage::RequestPush;
  g_engine_services.send_state = [] { StateMessage::Send(false); };
  g_engine_services.request_state_push = &StateMessage::RequestPush;
  g_engine_services.hotkey_key_down = &MainLoop::WakeForHotkey;
  g_engine_services.stop_all_sequences = &SeqPlay::StopAll;
  g_engine_services.mouse_filter = &ClickPick::MouseProcThunk;
  g_model_services.notifications_on = [] { return LiveCfg::show_notifications.load(std::memory_order_relaxed); };
  g_sequence_services.post_json = &WebView2Bridge::PostJson;
  g_sequence_services.send_state = [] { StateMessage::Send(false); };
  g_sequence_services.record_active = [] { return SeqRecord::active.load(); };
  g_sequence_services.record_start = [](const std::string& id, const SequenceServices::RecordOptions& o) {
    SeqRecord::Start(id, o.mouse_moves, o.clicks, o.keys, o.delays, o.min_delay_ms);
  };
  g_sequence_services.record_stop = &SeqRecord::Stop;
  g_sequence_services.record_seq_id = [] { return SeqRecord::seq_id; };
  g_shell_services.window_request = &MainWindow::OnPageRequest;
  g_shell_services.apply_osd_colors = &Osd::ApplyColors;
  g_shell_services.set_osd_overrides = &Osd::SetPageOverrides;
  g_shell_services.region_pick = &RegionPick::Start;
  g_shell_services.set_autostart = &Autostart::Set;
}

void StartClickEngine() {
  g_click_stats.StartSession();
  ClickEngine::ApplyProfile();
  ClickEngine::Wake();
  MainLoop::RaiseUiThread();
  EngineThread() = ClickEngine::StartThread();
  if (g_global_config.auto_run_on_launch) ClickEngine::SetRunning(true, ClickEngine::RunSource::kAutoRun);
  ClickEngine::Wake();
  ClickEngine::ApplyProfile();
  ClickEngine::Wake();
}

}  // namespace

std::unique_ptr<Store> LoadStore(const std::function<std::unique_ptr<Store>()>& load) {
  std::unique_ptr<Store> store;
  const RangeRepairs::Collect repairs;
  try {
    store = load();
  } catch (...) {
    DiagLog::Write(2, "Store::Load() threw \xE2\x80\x94 starting with default config");
  }
  repairs.Report(Store::kFileName);
  // The same defaults as a start without config.json, fix-ups included: a bare Store would show
  // no output.
  return store ? std::move(store) : Store::Defaults();
}

void LoadSequenceLibrary() {
  const RangeRepairs::Collect repairs;
  g_seq_library.LoadFile();
  repairs.Report(SeqLibrary::kFileName);
}

std::optional<int> Startup() {
  InstallServices();
  MigrateFormerProduct();

  if (platform::AcquireInstanceLock(kInstanceLockName) == platform::InstanceLock::AlreadyRunning) {
    FinishEngineStartup();
    platform::ShowMessageBox(0, "Error", "Tavrin is already running!", platform::MessageBoxButtons::kOk,
                             platform::MessageBoxIcon::kWarning);
    return 0;
  }
  SessionLink::Start();

  DiagLog::Write(0, "Application starting");
  // Before the hooks and the engine start: what they decide is recorded for the tests.
  if (const char* trace = std::getenv("TAVRIN_TRACE")) InputTrace::Start(trace);
  // A run that was killed while it held a key or a button left it down, for every program; the
  // instance lock says that no other run of ours is pressing anything now.
  if (const uint32_t released = platform::ReleaseHeldSyntheticInput(); released > 0) {
    DiagLog::Write(1, "Released " + std::to_string(released) + " key(s) and button(s) left held by synthetic input");
  }
  // Likewise the keys it gave to characters for typing stay given for the rest of the session.
  platform::ReleaseTypingKeys();
  // A quit signal during start-up is kept and answered by the loop's first pass; the web view
  // takes its time to start, and the default action would skip the saves of the shutdown.
  platform::InstallQuitSignals();
  platform::InstallCrashHandler(GetDataDir() + "/crash.log");
  // Our own data files only: the instance lock keeps any other copy of us from saving now.
  DataFiles::RemoveStaleTemporaries();
  LoadSequenceLibrary();

  const bool ui_started = platform::InitUi();
  // The store's profile chooses the clock the engine reads: the calibration that ran beside the
  // steps above must be done first.
  FinishEngineStartup();
  if (!ui_started) {
    platform::ShowMessageBox(0, "Error", "Failed to register window class!", platform::MessageBoxButtons::kOk,
                             platform::MessageBoxIcon::kError);
    // The link thread must be joined before the process ends, or its exit aborts.
    SessionLink::Stop();
    return 1;
  }

  // Before the first window, which takes it as its icon; the tray item and the autostart entry
  // name it.
  platform::InstallAppIcon();
  Store::instance = LoadStore(Store::Load);
  RecordFirstLaunch();
  TakeProfileSequencesAtStart();

  const ProfileSettings cfg = Store::instance->CopyCurrentSettings().cfg;
  const platform::WindowId window = CreateWindow(cfg);
  if (window == 0) {
    SessionLink::Stop();
    return 1;
  }
  InputSender::SetOwnWindow(window);
  MainWindow::Attach(window);
  KeepSavedPositionOnScreen(window, cfg);
  platform::ShowWindow(window, cfg.start_minimized ? platform::ShowCommand::kHide : platform::ShowCommand::kShow);
  platform::SetAlwaysOnTop(window, cfg.always_on_top);

  if (!WebView2Bridge::Init(window)) {
    SessionLink::Stop();
    MainWindow::Destroy();
    return 1;
  }
  Osd::CreateFonts();

  if (cfg.start_minimized && !Tray::MinimizeToTray(window)) {
    // Without a tray host the window could never be reached again: minimise it instead.
    platform::ShowWindow(window, platform::ShowCommand::kShow);
    platform::ShowWindow(window, platform::ShowCommand::kMinimize);
  }

  StartClickEngine();
  return std::nullopt;
}

void Shutdown() {
  ClickEngine::SetRunning(false, ClickEngine::RunSource::kShutdown);
  if (EngineThread().joinable()) EngineThread().join();
  PerfMode::UndoAtExit();
  Osd::DestroyDisplays();
  // The sampler is never joined: only a temperature reading in progress is waited out (3 s at most).
  SysSampler::Stop();
  for (int i = 0; i < 300 && SysSampler::busy.load(); ++i) platform::SleepMs(10);
  WebView2Bridge::ready = false;
  platform::DestroyWebView();
  SessionLink::Stop();
  WebView2Bridge::StopInputHooks();
  EndWithoutLateThreads();
  // Every run has ended: no character is on its way with the keys that typing bound.
  platform::ReleaseTypingKeys();
  InputTrace::Finish();
}

}  // namespace App

int WinMain() {
  if (const std::optional<int> code = App::Startup()) return *code;
  MainLoop::Run();
  App::Shutdown();
  return 0;
}
