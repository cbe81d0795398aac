#include "app/main_loop.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <optional>
#include <utility>
#include <vector>

#include "app/cps_osd.h"
#include "app/game_profile_switch.h"
#include "app/hotkey_tick.h"
#include "app/main_window.h"
#include "app/osd.h"
#include "app/resource_heartbeat.h"
#include "app/seq_activity_osd.h"
#include "app/tray.h"
#include "engine/click_engine.h"
#include "engine/hotkeys.h"
#include "engine/input_sender.h"
#include "engine/key_capture.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "engine/sys_sampler.h"
#include "model/global_config.h"
#include "model/key_names.h"
#include "model/profile.h"
#include "model/shared_helpers.h"
#include "platform/async_key_state.h"
#include "platform/input.h"
#include "platform/instance.h"
#include "platform/screen.h"
#include "platform/threads.h"
#include "platform/timing.h"
#include "platform/user_input.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "sequence/seq_play.h"
#include "store/config_snapshot.h"
#include "store/store.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"

namespace MainLoop {
namespace {

constexpr int64_t kMs = 1'000'000;

// Persistent across passes for the whole run (UI thread only).
struct LoopState {
  bool snapshot_taken = false;
  uint64_t auto_save_stamp = 0;
  bool ui_priority_raised = false;
  platform::PriorityChange ui_priority, ui_bus_priority;
  bool web_view_hidden = false;
  uint64_t out_of_sight_since = 0;
  platform::Point idle_saved;
  bool idle_nudged = false;
  uint64_t idle_last_nudge = 0;
  bool heartbeat_started = false;
  int64_t last_heartbeat = 0;  // steady nanoseconds
  // The last look for another program filling a monitor in front, and which window was in front.
  bool other_fullscreen = false;
  platform::WindowId fullscreen_front = 0;
  uint64_t fullscreen_looked_at = 0;
};
LoopState& State() {
  static LoopState state;
  return state;
}

// Set by the hook threads when a hotkey's key went down; the next pass runs the tick.
constinit std::atomic<bool> s_hotkey_woken{false};

bool KeyDown(int32_t vk) { return vk > 0 && (platform::GetAsyncKeyState(vk) & 0x8000) != 0; }

// The bind key as the user holds it, from the hooks' table while the hook of its kind runs (the
// engine reads the same table): every pass reads it while the clicker is on, and the display
// server is asked only without that hook.
bool BindKeyHeld(int32_t vk) {
  if (vk < 1 || vk > 254) return false;
  const std::atomic<platform::HookHandle>& hook =
      KeyNames::IsMouseButton(vk) ? KeyState::mouse_hook : KeyState::keyboard_hook;
  if (hook.load() != nullptr) return KeyState::Activation[static_cast<size_t>(vk)].load(std::memory_order_relaxed) != 0;
  return KeyDown(vk);
}

void ClearStaleKeys() {
  for (int vk = 1; vk < 256; ++vk) {
    if ((KeyState::Phys(vk) & 0x80) && !KeyDown(vk)) KeyState::ClearPhys(vk);
  }
}

void TimedAutoSave(uint64_t now_ms) {
  if (!g_global_config.auto_save_profiles || !Store::instance) return;
  LoopState& s = State();
  if (s.auto_save_stamp == 0) {
    s.auto_save_stamp = now_ms;
    return;
  }
  if (now_ms - s.auto_save_stamp >= LoopCadence::AutoSaveIntervalMs(g_global_config.auto_save_interval)) {
    s.auto_save_stamp = now_ms;
    Store::instance->EnsureSaveThread();
  }
}

// One absolute move over the virtual desktop, untagged, as a hand on the mouse would make it.
void MovePointerTo(int32_t x, int32_t y) {
  // The virtual screen as the injection maps the move back.
  const platform::Rect screen = platform::CurrentVirtualScreen().bounds;
  if (screen.Width() <= 0 || screen.Height() <= 0) return;
  const int64_t left = screen.left, top = screen.top, right = screen.right, bottom = screen.bottom;
  const int64_t width = std::max<int64_t>(right - left, 2), height = std::max<int64_t>(bottom - top, 2);
  platform::Input move;
  move.type = platform::INPUT_MOUSE;
  move.mi.dx = static_cast<int32_t>((x - left) * 65535 / (width - 1));
  move.mi.dy = static_cast<int32_t>((y - top) * 65535 / (height - 1));
  move.mi.flags = platform::MOUSEEVENTF_MOVE | platform::MOUSEEVENTF_VIRTUALDESK | platform::MOUSEEVENTF_ABSOLUTE;
  platform::SendInput(1, &move, platform::kInputSize);
}

// Keeps games from taking the user for idle: a small move and, one block later, the way back.
void AntiIdleNudge(uint64_t now_ms) {
  if (!g_global_config.anti_afk_enabled) return;
  LoopState& s = State();
  const auto interval = static_cast<uint64_t>(std::max<int32_t>(0, g_global_config.anti_afk_interval_ms));
  if (!s.idle_nudged && now_ms - s.idle_last_nudge >= interval) {
    s.idle_last_nudge = now_ms;
    if (!platform::GetCursorPos(&s.idle_saved)) return;
    MovePointerTo(s.idle_saved.x + g_global_config.anti_afk_nudge_px, s.idle_saved.y);
    s.idle_nudged = true;
  } else if (s.idle_nudged && now_ms - s.idle_last_nudge >= 16) {
    MovePointerTo(s.idle_saved.x, s.idle_saved.y);
    s.idle_nudged = false;
  }
}

void FollowPriority(const LoopCadence::PassState& pass) {
  const bool raise = LoopCadence::UiRaised(pass);
  if (raise && !State().ui_priority_raised) {
    RaiseUiThread();
  } else if (!raise && State().ui_priority_raised) {
    LoopState& s = State();
    platform::UndoThreadPriority(s.ui_bus_priority);
    platform::UndoThreadPriority(s.ui_priority);
    s.ui_priority = s.ui_bus_priority = {};
    s.ui_priority_raised = false;
  }
  SysSampler::SetFocused(pass.focused);
}

// A heartbeat line when sequences start, every 30 s while they run, and when the last one stops.
void Heartbeat(bool seq_running, int64_t now) {
  LoopState& s = State();
  const int threads = SeqPlay::thread_count.load(), step = SeqPlay::current_step.load();
  if (seq_running) {
    if (!s.heartbeat_started) {
      ResourceHeartbeat::SampleAsync("seq-start", threads, step);
      s.heartbeat_started = true;
      s.last_heartbeat = now;
    } else if (now - s.last_heartbeat >= 30'000 * kMs) {
      s.last_heartbeat = now;
      ResourceHeartbeat::SampleAsync("seq-run", threads, step);
    }
  } else if (s.heartbeat_started) {
    ResourceHeartbeat::SampleAsync("seq-stop", threads, step);
    s.heartbeat_started = false;
  }
}

// The look takes several round trips to the display server; while the same window stays in
// front it is repeated every 500 ms rather than on every pass.
bool OtherAppFullscreen(uint64_t now_ms) {
  LoopState& s = State();
  const platform::WindowId front = platform::ForegroundWindow();
  if (s.fullscreen_looked_at == 0 || front != s.fullscreen_front || now_ms - s.fullscreen_looked_at >= 500) {
    s.other_fullscreen = Osd::IsOtherAppFullscreen();
    s.fullscreen_front = front;
    s.fullscreen_looked_at = now_ms == 0 ? 1 : now_ms;
  }
  return s.other_fullscreen;
}

// Whether the loop may wait its longest out of sight, as far as this pass's state and the
// features that pass on their own cadence tell: the anti-idle nudge, a game-profile rule, a
// wheel that someone watches (its latches are read by the tick, and no wheel turn wakes the
// loop), a state message asked for, and a mouse button that a hotkey reads (the key hook cannot
// tell of another program's clicks).
bool MayRestOutOfSight(const LoopCadence::PassState& pass) {
  if (!LoopCadence::MayRest(pass) || g_global_config.anti_afk_enabled || KeyState::WheelWatched()) return false;
  if (StateMessage::push_requested.load() || KeyState::keyboard_hook.load() == nullptr) return false;
  const std::bitset<256> read = ClickerHotkeys::hotkey_keys.Load();
  for (const int button : {1, 2, 4, 5, 6}) {
    if (read[static_cast<size_t>(button)]) return false;
  }
  return !GameProfileSwitch::Watching();
}

}  // namespace

LoopCadence::PassState ReadPassState() {
  LoopCadence::PassState s;
  const platform::WindowId window = InputSender::OwnWindow();
  s.running = ClickEngine::running;
  // The engine knows best (an output on its own activation key, a burst, a locked output); the
  // toggles and the bind key cover the passes before it has looked.
  s.clicking = s.running && (ClickEngine::toggle_mask.load() != 0 || ClickEngine::outputs_active.load() ||
                             BindKeyHeld(LiveCfg::bind_vk));
  s.seq_running = SeqPlay::AnyRunning();
  // A window that is hidden or minimised cannot hold the input focus, so the display server is
  // not asked (a round trip on every pass while nobody sees the window).
  const platform::WindowState state = window != 0 ? platform::GetWindowState(window) : platform::WindowState{};
  s.in_front = state.visible && !state.minimized && platform::ForegroundWindow() == window;
  s.focused = s.in_front && !g_tray.in_tray;
  s.page_hidden = State().web_view_hidden;
  s.cps_display = LiveCfg::osd_enabled;
  s.capturing = g_key_capture.active.load();
  return s;
}

// Nobody can see the page while the window is in the tray, hidden or minimised, or while another
// program fills a monitor in front of it: after 1.5 s the web view stops drawing, and it draws
// again as soon as the window is back in sight.
bool HideWebViewOutOfSight(bool in_front, uint64_t now_ms) {
  if (!platform::WebViewExists()) return false;
  LoopState& s = State();
  const platform::WindowId window = InputSender::OwnWindow();
  const platform::WindowState state = platform::GetWindowState(window);
  const bool out_of_sight =
      g_tray.in_tray || window == 0 || !state.visible || state.minimized || (!in_front && OtherAppFullscreen(now_ms));
  if (out_of_sight) {
    if (s.out_of_sight_since == 0) s.out_of_sight_since = now_ms;
    if (now_ms - s.out_of_sight_since > 1499 && !s.web_view_hidden) {
      s.web_view_hidden = true;
      platform::SetWebViewVisible(false);
      StateMessage::SetPageHidden(true);
      SysSampler::SetPageHidden(true);
    }
  } else {
    s.out_of_sight_since = 0;
    if (s.web_view_hidden) {
      s.web_view_hidden = false;
      platform::SetWebViewVisible(true);
      StateMessage::SetPageHidden(false);
      SysSampler::SetPageHidden(false);
      return true;
    }
  }
  return false;
}

void Block(uint64_t now_ms) {
  ClearStaleKeys();
  platform::KeepThreadsAsStarted();
  GameProfileSwitch::Tick();
  LoopState& s = State();
  if (Store::instance && !s.snapshot_taken) {
    s.snapshot_taken = true;
    ConfigSnapshot::TakeAndPrune(GetDataDir(), platform::Now());
  }
  TimedAutoSave(now_ms);
  if (StateMessage::push_requested.load()) StateMessage::Send(false);
  Osd::ApplyColors();
  AntiIdleNudge(now_ms);
  SeqActivityOsd::Refresh();
  Tray::RefreshMenu();
  WebView2Bridge::FlushQueue();
}

// The page's repaint period from the active profile's frame-rate setting.
int64_t UiPeriodMs() {
  if (!Store::instance) return LoopCadence::UiPeriodMs(std::nullopt);
  return Store::instance->ReadCurrentProfile(
      [](const Profile& active) { return LoopCadence::UiPeriodMs(active.cfg.ui_fps); });
}

namespace {

void UpdateCpsDisplay(bool running) {
  if (!Store::instance) return;
  const auto [x, y] = Store::instance->ReadCurrentProfile([](const Profile& active) {
    return std::pair{active.cfg.osd_x, active.cfg.osd_y};
  });
  CpsOsd::Update(LiveCfg::osd_enabled, LiveCfg::osd_show_always, running, x, y);
}

}  // namespace

void Run() {
  int64_t last_block = platform::SteadyNanos();
  int64_t last_state = last_block - 1000 * kMs;
  int64_t last_hotkey_tick = last_block;
  int64_t last_cps_display = last_block - 1000 * kMs;
  // The last tick found nothing held, with injected keys already read by the key hook.
  bool keys_quiet = false;
  // Whether the last pass found a pick from the screen under way.
  bool was_picking = false;
  // Until then the loop keeps its short waits: something ended a wait early, and what follows
  // from it (the block's tray menu and state push, a profile's new keys) gets its passes.
  int64_t busy_until = 0;
  while (true) {
    const LoopCadence::PassState pass = ReadPassState();
    MainWindow::seq_running = pass.seq_running;
    MainWindow::in_front = pass.focused;

    const bool may_rest = MayRestOutOfSight(pass);
    KeyState::WatchInjectedKeys(may_rest);
    const int64_t wait_start = platform::SteadyNanos();
    const bool rest = may_rest && keys_quiet && wait_start >= busy_until;
    const int wait_ms = rest ? LoopCadence::kRestMs : LoopCadence::WaitMs(pass);
    if (platform::WaitAndPump(wait_ms)) break;
    if (platform::QuitSignalReceived() && InputSender::OwnWindow() != 0) MainWindow::Destroy();

    const int64_t now = platform::SteadyNanos();
    if (now - wait_start < (wait_ms - 2) * kMs) busy_until = now + 500 * kMs;
    const uint64_t now_ms = platform::TickCountMs();
    if (now - last_block >= 250 * kMs) {
      Block(now_ms);
      last_block = now;
    }
    Heartbeat(pass.seq_running, now);
    // Sooner than its period only when a hotkey's key was pressed: the press is latched, and
    // the user expects it to act now, not after a 200 ms wait behind other windows.
    if (LoopCadence::HotkeyTickDue(pass, now - last_hotkey_tick) || s_hotkey_woken.exchange(false)) {
      // Asked before the tick's look: a key pressed after it wakes the loop, one pressed before
      // shows in it, and one held from before would end unseen (its release may come before the
      // hook reads injected keys), so the loop keeps its short waits until it is let go.
      const bool watched = KeyState::InjectedKeysWatched();
      Hotkeys::Tick();
      last_hotkey_tick = now;
      keys_quiet = watched && !ClickerHotkeys::LastTickSawKeyDown();
    }
    if (LoopCadence::StateMessageDue(pass, (now - last_state) / kMs, UiPeriodMs())) {
      StateMessage::Send(false);
      last_state = now;
    }
    FollowPriority(pass);
    // The page back in sight gets the whole state at once, not at the next cadence.
    if (HideWebViewOutOfSight(pass.in_front, now_ms)) {
      StateMessage::Send(false);
      last_state = now;
    }
    // A pick sends the displays out of its way at once, and brings them back as soon as it ends.
    const bool picking = Osd::PickUnderWay();
    if (picking != was_picking) {
      was_picking = picking;
      SeqActivityOsd::Refresh();
      last_cps_display = now - 1000 * kMs;
    }
    if (Store::instance && LoopCadence::CpsDisplayDue(pass, (now - last_cps_display) / kMs)) {
      UpdateCpsDisplay(pass.running);
      last_cps_display = now;
    }
    MainWindow::SaveSettledRect(now / kMs);
  }
}

void RaiseUiThread() {
  LoopState& s = State();
  if (s.ui_priority_raised) return;
  s.ui_priority = platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
  // The tray menu's choices come to the UI thread through the bus thread: both or neither.
  s.ui_bus_priority = platform::SetUiBusThreadPriority(platform::ThreadPriority::AboveNormal);
  s.ui_priority_raised = true;
}

void WakeForHotkey() {
  s_hotkey_woken.store(true);
  platform::PostToUi([] {});
}

void Reset() {
  State() = LoopState{};
  s_hotkey_woken.store(false);
}

}  // namespace MainLoop
