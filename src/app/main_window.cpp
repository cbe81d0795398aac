#include "app/main_window.h"

#include <mutex>
#include <optional>

#include "app/tray.h"
#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "platform/timing.h"
#include "sequence/seq_play.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"

namespace MainWindow {

std::atomic<bool> minimized{false};
std::atomic<bool> in_front{false};
std::atomic<bool> seq_running{false};

namespace {

using platform::PointerEvent;
using platform::PointerShape;
using platform::WindowEdge;

// UI thread only.
struct WindowLocal {
  bool destroying = false;
  bool sizing_cursor = false;            // we set a sizing cursor and must put the default back
  std::optional<platform::Rect> placed;  // where the window first appeared: no user move
  std::optional<platform::Rect> moved;   // a rectangle not yet saved
  int64_t moved_at_ms = -1;              // when `moved` was last seen, -1 before the loop sees it
};
WindowLocal& Local() {
  static WindowLocal local;
  return local;
}

bool IsSizing(int code) { return code >= kHtLeft && code <= kHtBottomRight; }

PointerShape CursorFor(int code) {
  switch (code) {
    case kHtLeft:
    case kHtRight: return PointerShape::kSizeWE;
    case kHtTop:
    case kHtBottom: return PointerShape::kSizeNS;
    case kHtTopLeft:
    case kHtBottomRight: return PointerShape::kSizeNWSE;
    case kHtTopRight:
    case kHtBottomLeft: return PointerShape::kSizeNESW;
    default: return PointerShape::kDefault;
  }
}

WindowEdge EdgeFor(int code) {
  switch (code) {
    case kHtLeft: return WindowEdge::kLeft;
    case kHtRight: return WindowEdge::kRight;
    case kHtTop: return WindowEdge::kTop;
    case kHtTopLeft: return WindowEdge::kTopLeft;
    case kHtTopRight: return WindowEdge::kTopRight;
    case kHtBottom: return WindowEdge::kBottom;
    case kHtBottomLeft: return WindowEdge::kBottomLeft;
    default: return WindowEdge::kBottomRight;
  }
}

bool HideToTrayWanted() {
  return Store::instance && Store::instance->CopyCurrentSettings().cfg.hide_to_tray_on_minimize;
}

// A rectangle worth remembering: the window is shown normally and not smaller than its minimum.
bool SavableRect(platform::WindowId window, platform::Rect* rect) {
  const platform::WindowState state = platform::GetWindowState(window);
  return !state.minimized && !state.maximized && platform::GetWindowRect(window, rect) && rect->Width() >= kMinWidth &&
         rect->Height() >= kMinHeight;
}

void StoreRect(Profile& profile, const platform::Rect& rect) {
  profile.cfg.window_x = rect.left;
  profile.cfg.window_y = rect.top;
  profile.cfg.window_width = rect.Width();
  profile.cfg.window_height = rect.Height();
}

}  // namespace

int HitTest(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (y >= 0 && y < kCaptionHeight) return x < width - kButtonAreaWidth ? kHtCaption : kHtClient;
  if (x < kCorner && y < kCorner) return kHtTopLeft;
  if (x >= width - kCorner && y < kCorner) return kHtTopRight;
  if (y >= height - kCorner && x < kCorner) return kHtBottomLeft;
  if (y >= height - kCorner && x >= width - kCorner) return kHtBottomRight;
  if (y < kEdge) return kHtTop;
  if (y >= height - kEdge) return kHtBottom;
  if (x < kEdge) return kHtLeft;
  if (x < width - kEdge) return kHtClient;
  return kHtRight;
}

bool ResizeHookFilter(const PointerEvent& event) {
  const platform::WindowId window = InputSender::OwnWindow();
  if (ClickEngine::running || seq_running || !in_front || window == 0) return false;
  platform::Rect rect;
  if (!platform::GetWindowRect(window, &rect)) return false;
  const auto x = static_cast<int32_t>(event.x), y = static_cast<int32_t>(event.y);
  if (x < 0 || y < 0 || x >= rect.Width() || y >= rect.Height()) return false;
  const int code = HitTest(x, y, rect.Width(), rect.Height());
  if (event.kind == PointerEvent::Kind::kMotion) {
    WindowLocal& local = Local();
    if (IsSizing(code)) {
      platform::SetWindowCursor(window, CursorFor(code));
      local.sizing_cursor = true;
    } else if (local.sizing_cursor) {
      platform::SetWindowCursor(window, PointerShape::kDefault);
      local.sizing_cursor = false;
    }
    return false;
  }
  if (event.kind != PointerEvent::Kind::kPress || event.button != 1) return false;
  if (IsSizing(code)) {
    platform::BeginResizeDrag(window, EdgeFor(code), event);
    return true;
  }
  if (code == kHtCaption) {
    platform::BeginMoveDrag(window, event);
    return true;
  }
  return false;
}

void Attach(platform::WindowId window) {
  platform::WindowEvents events;
  events.close_requested = [] { Destroy(); };
  events.state_changed = [window](const platform::WindowState& state) {
    const bool was_minimized = minimized.exchange(state.minimized);
    // The task bar and the window manager's own keys minimise without asking us first; with the
    // tray option that minimise ends in the tray all the same, like the page's button.
    if (state.minimized && !was_minimized && !g_tray.in_tray && HideToTrayWanted()) Tray::MinimizeToTray(window);
  };
  events.configured = [](const platform::Rect& rect) {
    WindowLocal& local = Local();
    if (!local.placed) {
      local.placed = rect;
      return;
    }
    if (local.moved != rect && !(!local.moved && rect == *local.placed)) {
      local.moved = rect;
      local.moved_at_ms = -1;
    }
  };
  platform::SetWindowEvents(window, std::move(events));
  platform::SetPointerHook(window, ResizeHookFilter);
}

void Minimize() {
  const platform::WindowId window = InputSender::OwnWindow();
  if (HideToTrayWanted() && Tray::MinimizeToTray(window)) return;
  platform::ShowWindow(window, platform::ShowCommand::kMinimize);
}

void ToggleMaximize() {
  const platform::WindowId window = InputSender::OwnWindow();
  const bool maximized = platform::GetWindowState(window).maximized;
  platform::ShowWindow(window, maximized ? platform::ShowCommand::kRestore : platform::ShowCommand::kMaximize);
}

void OnPageRequest(WebView2Bridge::WindowRequest request) {
  switch (request) {
    case WebView2Bridge::WindowRequest::kClose: Destroy(); break;
    case WebView2Bridge::WindowRequest::kMinimize: Minimize(); break;
    case WebView2Bridge::WindowRequest::kMaximize: ToggleMaximize(); break;
  }
}

void SaveSettledRect(int64_t now_ms, int64_t settle_ms) {
  WindowLocal& local = Local();
  if (!local.moved) return;
  if (local.moved_at_ms < 0) {
    local.moved_at_ms = now_ms;
    return;
  }
  if (now_ms - local.moved_at_ms < settle_ms) return;
  local.moved.reset();
  const platform::WindowId window = InputSender::OwnWindow();
  platform::Rect rect;
  if (!Store::instance || g_tray.in_tray || !SavableRect(window, &rect)) return;
  Profile profile = Store::instance->CopyCurrentProfile();
  StoreRect(profile, rect);
  profile.cfg.window_pos_saved = true;
  Store::instance->UpdateCurrentProfile(std::move(profile));
  Store::instance->EnsureSaveThread();
}

void Destroy() {
  WindowLocal& local = Local();
  if (local.destroying) return;
  local.destroying = true;
  const platform::WindowId window = InputSender::OwnWindow();

  ClickEngine::SetRunning(false, ClickEngine::RunSource::kShutdown);

  if (Store::instance) {
    Profile profile = Store::instance->CopyCurrentProfile();
    platform::Rect rect;
    if (SavableRect(window, &rect)) StoreRect(profile, rect);
    profile.cfg.window_pos_saved = true;
    Store::instance->UpdateCurrentProfile(std::move(profile));
  }
  // Closed for the user at once: what is left is saving, which a large library makes last.
  platform::ShowWindow(window, platform::ShowCommand::kHide);
  // The thread ends after the save it was asked for; the settings as they are now, the window's
  // place included, go out with the sequences below in one save rather than two.
  if (Store::instance) Store::instance->StopSaveThread(false);

  Tray::Remove();
  // Every run ends and releases what it holds before the library is saved (at most 2 s); from
  // here on nothing starts a run again.
  SeqPlay::StopAllForExit();
  SeqPlay::WaitForRunsToEnd(2000);
  SaveSequencesAtExit();

  platform::DestroyWindow(window);
  InputSender::SetOwnWindow(0);
  platform::PostQuit();
}

void Reset() {
  Local() = WindowLocal{};
  minimized = false;
  in_front = false;
  seq_running = false;
  InputSender::SetOwnWindow(0);
}

}  // namespace MainWindow
