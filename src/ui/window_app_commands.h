#pragma once
// The page's window and application commands: the clicker's start and stop, the main window's
// buttons, dragging and snapping, the clipboard, opening folders and addresses, the anti-idle
// nudge, the page's diagnostic lines, the latency check and the processor details.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace WebView2Bridge {

// What the page asks of the main window itself. The application shell carries these out (it
// owns the window's tray and shutdown behaviour) through the handler it sets at start-up. Each
// request runs on the UI thread after the command that made it has returned, never inside the
// web view's message callback; without a main window or a handler it goes nowhere.
enum class WindowRequest { kClose, kMinimize, kMaximize };
using WindowRequestHandler = void (*)(WindowRequest request);
// Written on the UI thread only.
extern WindowRequestHandler window_request_handler;

// The most of a page line that goes into the diagnostic log.
inline constexpr size_t kDiagLogMaxBytes = 4096;

// "https://": the only addresses openExternal hands on, and their length limits in bytes.
inline constexpr std::string_view kHttpsPrefix = "https://";
inline constexpr size_t kExternalUrlMinBytes = 9, kExternalUrlMaxBytes = 2047;

// Whether openExternal may open a text: https, 9 to 2047 bytes, no space, tab, CR or LF.
bool AcceptableExternalUrl(std::string_view url);

}  // namespace WebView2Bridge

void HandleWindowAppCommand(std::string_view action, const nlohmann::json& message);
