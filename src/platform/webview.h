#pragma once
// The web view that shows the program's page, filling the main window. One per process; every
// function runs on the UI thread (window.h).
//
// The page sees the same API it would see in any host: window.chrome.webview.postMessage(value)
// sends to the program (a string as it is, anything else as its JSON text), and
// addEventListener('message', fn) / removeEventListener receive the program's messages as events
// whose data is the parsed object.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace platform {

// Error codes of the web view facility.
inline constexpr int kErrWebViewNotCreated = 20;  // no web view exists (or it was destroyed)
inline constexpr int kErrWebViewCreate = 21;      // the web engine could not be started
inline constexpr int kErrWebViewExists = 22;      // a web view already exists
inline constexpr int kErrMessageNotUtf8 = 23;     // an outbound text is not valid UTF-8
inline constexpr int kErrMessageNotJson = 24;     // an outbound text is not one JSON value

// The address the page is loaded under; requests of the custom scheme share its origin.
inline constexpr const char* kPageBaseUri = "tavrin://app/";
inline constexpr const char* kCustomScheme = "tavrin";

// A reply of the custom scheme's handler.
struct SchemeResponse {
  std::string content_type;  // "image/png"
  std::string body;
};
// Called on the UI thread with the request's path ("/bg/active" for tavrin://app/bg/active, query
// and fragment removed). Nothing (std::nullopt) answers "not found"; the scheme serves nothing
// but what the handler returns.
using SchemeHandler = std::function<std::optional<SchemeResponse>(const std::string& path)>;

// A key press or release on its way to the web view, in the system's virtual-key codes.
struct KeyEvent {
  uint16_t vk = 0;                                // 0 when the key has no virtual-key code
  bool press = true;                              // false for a release
  bool ctrl = false, alt = false, shift = false;  // modifiers held with the key
};
// Returns true to stop the key: the page never receives it and the web view performs nothing.
using KeyFilter = std::function<bool(const KeyEvent&)>;

struct WebViewOptions {
  // Page -> program: each message's text, on the UI thread.
  std::function<void(std::string text)> on_message;
  SchemeHandler scheme_handler;        // empty: every tavrin:// request is answered "not found"
  KeyFilter key_filter;                // empty: every key reaches the page
  bool developer_tools = false;        // context menu and inspector
  uint32_t background_rgb = 0x000000;  // shown before the page paints
};

// Creates the web view filling the window (shown with it). False with an error code when the
// engine cannot be started or a web view exists already.
bool CreateWebView(WindowId window, const WebViewOptions& options, int* error = nullptr);

// Loads the page document under kPageBaseUri. Navigation to any other document, and new windows,
// are refused afterwards.
bool LoadPageHtml(const std::string& html, int* error = nullptr);

// Program -> page: posts one JSON text, which must be valid UTF-8 holding exactly one JSON value
// (kErrMessageNotUtf8 / kErrMessageNotJson otherwise; nothing is posted). The page receives a
// message event whose data is the parsed value.
bool PostWebMessageJson(std::string_view json, int* error = nullptr);

// Hides or shows the web view (while nobody can see it, it does no drawing).
void SetWebViewVisible(bool visible);
bool WebViewExists();

// Removes the web view and ends its engine processes. Safe without a web view.
void DestroyWebView();

// The JavaScript string literal (double-quoted) of a UTF-8 text, safe to place inside any script
// or HTML script element: quotes, backslashes, control characters, U+2028, U+2029 and "</" are
// escaped. Nothing when the text is not valid UTF-8.
std::optional<std::string> JsStringLiteral(std::string_view utf8);

// What PostWebMessageJson would say of a text: 0 when it may be posted, else kErrMessageNotUtf8 or
// kErrMessageNotJson.
int CheckWebMessage(std::string_view json);

// True when the text is valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace platform
