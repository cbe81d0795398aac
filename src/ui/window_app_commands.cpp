// The page's title bar, window buttons, resize handles and tool buttons, turned into actions on
// the main window and the system. None of these commands changes a saved setting.
#include "ui/window_app_commands.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "model/diag_log.h"
#include "model/shared_helpers.h"
#include "model/utf8_cut.h"
#include "platform/clipboard.h"
#include "platform/cursor.h"
#include "platform/folders.h"
#include "platform/input.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "store/profile_switch.h"
#include "ui/command_frame.h"
#include "ui/latency_profile.h"
#include "ui/shell_services.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace WebView2Bridge {

bool AcceptableExternalUrl(std::string_view url) {
  if (url.size() < kExternalUrlMinBytes || url.size() > kExternalUrlMaxBytes) return false;
  if (url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  return url.starts_with(kHttpsPrefix);
}

}  // namespace WebView2Bridge

namespace {

using WebView2Bridge::FieldText;
using WebView2Bridge::WindowRequest;

// Page text must not forge lines of the diagnostic log or fill it: control bytes become spaces
// and only the first 4 KiB (whole characters) go in.
void DiagLogLine(const std::string& msg) {
  if (msg.empty()) return;
  std::string line(Utf8::Prefix(msg, WebView2Bridge::kDiagLogMaxBytes));
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  DiagLog::WriteFlush(0, line);
}

// The shell carries the request out on the UI thread after the command that made it has
// returned, never inside the web view's message callback; without a main window it goes nowhere.
void PostWindowRequest(WindowRequest request) {
  if (InputSender::OwnWindow() == 0) return;
  platform::PostToUi([request] {
    if (InputSender::OwnWindow() != 0 && g_shell_services.window_request) g_shell_services.window_request(request);
  });
}

// How a span of a work area's side is cut: an offset and a length from the side's length L,
// with integer division as the layouts have always used (2L/3 is one division, not 2 x L/3).
enum class Span {
  kWhole,
  kFirstHalf,
  kSecondHalf,
  kFirstThird,
  kMidThird,
  kLastThird,
  kFirstTwoThirds,
  kLastTwoThirds
};

struct Cut {
  int64_t offset, length;
};

Cut CutSpan(Span span, int64_t l) {
  switch (span) {
    case Span::kWhole: return {0, l};
    case Span::kFirstHalf: return {0, l / 2};
    case Span::kSecondHalf: return {l / 2, l - l / 2};
    case Span::kFirstThird: return {0, l / 3};
    case Span::kMidThird: return {l / 3, l / 3};
    case Span::kLastThird: return {2 * l / 3, l - 2 * l / 3};
    case Span::kFirstTwoThirds: return {0, 2 * l / 3};
    case Span::kLastTwoThirds: return {l / 3, l - l / 3};
  }
  return {0, l};
}

struct SnapLayout {
  std::string_view name;
  Span across, down;
};

constexpr SnapLayout kSnapLayouts[] = {
    {"left-half", Span::kFirstHalf, Span::kWhole},
    {"right-half", Span::kSecondHalf, Span::kWhole},
    {"left-two-thirds", Span::kFirstTwoThirds, Span::kWhole},
    {"right-third", Span::kLastThird, Span::kWhole},
    {"left-third", Span::kFirstThird, Span::kWhole},
    {"right-two-thirds", Span::kLastTwoThirds, Span::kWhole},
    {"left-third-3", Span::kFirstThird, Span::kWhole},
    {"mid-third", Span::kMidThird, Span::kWhole},
    {"right-third-3", Span::kLastThird, Span::kWhole},
    {"top-left", Span::kFirstHalf, Span::kFirstHalf},
    {"top-right", Span::kSecondHalf, Span::kFirstHalf},
    {"bot-left", Span::kFirstHalf, Span::kSecondHalf},
    {"bot-right", Span::kSecondHalf, Span::kSecondHalf},
    {"left-tall", Span::kFirstHalf, Span::kWhole},
    {"right-top", Span::kSecondHalf, Span::kFirstHalf},
    {"right-bot", Span::kSecondHalf, Span::kSecondHalf},
};

// Any other layout name, the empty one included, fills the whole work area.
platform::Rect SnapRect(std::string_view layout, const platform::Rect& work) {
  Span across = Span::kWhole, down = Span::kWhole;
  for (const SnapLayout& l : kSnapLayouts) {
    if (l.name == layout) {
      across = l.across;
      down = l.down;
      break;
    }
  }
  const Cut x = CutSpan(across, work.Width());
  const Cut y = CutSpan(down, work.Height());
  const auto left = static_cast<int32_t>(work.left + x.offset);
  const auto top = static_cast<int32_t>(work.top + y.offset);
  return {left, top, static_cast<int32_t>(left + x.length), static_cast<int32_t>(top + y.length)};
}

void SnapWindow(const std::string& layout) {
  const platform::WindowId window = InputSender::OwnWindow();
  if (window == 0) return;
  platform::Rect current, work;
  if (!platform::GetWindowRect(window, &current) || !platform::WorkAreaNearest(current, &work)) return;
  platform::PlaceWindowNormal(window, SnapRect(layout, work));
}

// The window manager takes over the press that is still held: the press is handed on as made
// with the left button where the pointer is now, at the current time.
bool PressHere(platform::PointerEvent* press) {
  int32_t x = 0, y = 0;
  if (!platform::GetCursorPos(&x, &y)) return false;
  press->kind = platform::PointerEvent::Kind::kPress;
  press->button = 1;
  press->root_x = x;
  press->root_y = y;
  press->time = 0;
  return true;
}

void StartDrag() {
  const platform::WindowId window = InputSender::OwnWindow();
  platform::PointerEvent press;
  // Without the pointer's position the window manager would move the window by a wrong offset.
  if (window == 0 || !PressHere(&press)) return;
  platform::BeginMoveDrag(window, press);
}

// The page numbers its handles 1 left, 2 right, 3 top, 4 top-left, 5 top-right, 6 bottom,
// 7 bottom-left, 8 bottom-right.
constexpr platform::WindowEdge kResizeEdges[] = {platform::WindowEdge::kLeft,       platform::WindowEdge::kRight,
                                                 platform::WindowEdge::kTop,        platform::WindowEdge::kTopLeft,
                                                 platform::WindowEdge::kTopRight,   platform::WindowEdge::kBottom,
                                                 platform::WindowEdge::kBottomLeft, platform::WindowEdge::kBottomRight};

void StartResize(const std::string& dir_text) {
  const int32_t dir = WebView2Bridge::TryInt(dir_text).value_or(0);
  if (dir < 1 || dir > 8) return;
  const platform::WindowId window = InputSender::OwnWindow();
  platform::PointerEvent press;
  if (window == 0 || !PressHere(&press)) return;
  platform::BeginResizeDrag(window, kResizeEdges[dir - 1], press);
}

void CopyToClipboard(const std::string& text) {
  if (text.empty()) return;
  // The clipboard holds text up to its first NUL, with ill-formed bytes as U+FFFD.
  const std::u16string wide = Utf8ToWide(std::string_view(text.c_str()));
  platform::SetClipboardText(WideToUtf8(wide));
}

// A desktop without a file manager or a browser opens nothing and says nothing: the page is told,
// and shows the folder or the address for the user to copy.
void SayNotOpened(std::string_view what, const std::string& target) {
  WebView2Bridge::PostJson(R"({"type":"openFailed","what":")" + std::string(what) + R"(","target":")" +
                           JsonEscape(target) + "\"}");
}

// The per-user configuration folder's "Tavrin", which holds the web view's own data.
void OpenLogFolder() {
  const std::string config = platform::ConfigFolder();
  if (config.empty()) return;
  const std::string folder = config + "/Tavrin";
  if (!platform::OpenFolder(folder)) SayNotOpened("folder", folder);
}

void OpenExternal(const std::string& url) {
  if (!WebView2Bridge::AcceptableExternalUrl(url)) return;
  if (!platform::OpenUri(url)) SayNotOpened("address", url);
}

// The page's anti-idle timer sends px and, a moment later, 0.
void NudgeMouse(const std::string& px_text) {
  const int32_t px = WebView2Bridge::TryInt(px_text).value_or(1);
  if (px == 0) return;
  platform::Input move;
  move.type = platform::INPUT_MOUSE;
  move.mi.dx = px;
  move.mi.flags = platform::MOUSEEVENTF_MOVE;
  platform::SendInput(1, &move, platform::kInputSize);
}

// The page's click test pad: keys the engine sends reach it while it has the focus, and the
// program's own clicks while the pointer is also on it (its place in the window's pixels).
void StatsPadFocus(const nlohmann::json& message) {
  const bool on = WebView2Bridge::ToFlag(FieldText(message, "on"));
  InputSender::SetStatsPadFocus(on);
  const int32_t x = WebView2Bridge::TryInt(FieldText(message, "x")).value_or(0),
                y = WebView2Bridge::TryInt(FieldText(message, "y")).value_or(0);
  const int32_t w = std::max(0, WebView2Bridge::TryInt(FieldText(message, "w")).value_or(0));
  const int32_t h = std::max(0, WebView2Bridge::TryInt(FieldText(message, "h")).value_or(0));
  platform::SetOwnInputPad(InputSender::OwnWindow(), on, {x, y, x + w, y + h});
}

constexpr CommandRow kRows[] = {
    {"start",
     [](std::string_view, const nlohmann::json&) { ClickEngine::SetRunning(true, ClickEngine::RunSource::kPage); }},
    {"stop",
     [](std::string_view, const nlohmann::json&) { ClickEngine::SetRunning(false, ClickEngine::RunSource::kPage); }},
    {"statsPadFocus", [](std::string_view, const nlohmann::json& message) { StatsPadFocus(message); }},
    {"diagLog", [](std::string_view, const nlohmann::json& message) { DiagLogLine(FieldText(message, "msg")); }},
    {"close", [](std::string_view, const nlohmann::json&) { PostWindowRequest(WindowRequest::kClose); }},
    {"minimize", [](std::string_view, const nlohmann::json&) { PostWindowRequest(WindowRequest::kMinimize); }},
    {"maximize", [](std::string_view, const nlohmann::json&) { PostWindowRequest(WindowRequest::kMaximize); }},
    {"setMaximizeBtnRect",
     [](std::string_view, const nlohmann::json&) {
       // The page still reports where its maximise button is; nothing uses it any more.
     }},
    {"snapWindow", [](std::string_view, const nlohmann::json& message) { SnapWindow(FieldText(message, "layout")); }},
    {"startDrag", [](std::string_view, const nlohmann::json&) { StartDrag(); }},
    {"startResize", [](std::string_view, const nlohmann::json& message) { StartResize(FieldText(message, "dir")); }},
    {"copyToClipboard",
     [](std::string_view, const nlohmann::json& message) { CopyToClipboard(FieldText(message, "text")); }},
    {"openLogFolder", [](std::string_view, const nlohmann::json&) { OpenLogFolder(); }},
    {"openExternal", [](std::string_view, const nlohmann::json& message) { OpenExternal(FieldText(message, "url")); }},
    {"nudgeMouse", [](std::string_view, const nlohmann::json& message) { NudgeMouse(FieldText(message, "px")); }},
    {"runLatencyProfile", [](std::string_view, const nlohmann::json&) { std::thread(LatencyProfile::Run).detach(); }},
    {"showCpuInfo",
     [](std::string_view, const nlohmann::json&) {
       // The state message that follows carries the processor details.
       NotifyConfigChanged();
     }},
};

}  // namespace

constinit const std::span<const CommandRow> kWindowAppCommands = kRows;

void HandleWindowAppCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kWindowAppCommands, action, message);
}
