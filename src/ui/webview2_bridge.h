#pragma once
// The web view that shows the page, and the frame every page command shares: reading fields,
// converting their texts, writing export files.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/profile.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "ui/ui_queue.h"

namespace WebView2Bridge {

// Written on the UI thread only.
extern std::string ui_document;
extern bool host_mapped;

// The built page carried in the executable; empty when the build carried none.
std::string_view EmbeddedPage();

// Keeps the window, clears the key tables and starts the three hook threads (each once per
// process): the first steps of Init.
void StartInputHooks(platform::WindowId window);

// Shutdown: ends the mouse-hook and activation-key hook threads and waits for them, so that no
// hook runs while the program's objects are destroyed.
void StopInputHooks();

// Starts the hooks, creates the web view filling the window and loads the page, then starts the
// system sampler and the frame-rate unlock while the page's engine starts. False after a failure
// that has already been shown to the user.
bool Init(platform::WindowId window);
// Init without the hooks: reads the page, creates the web view and loads the page.
bool InitWebView(platform::WindowId window);
// Removes the web view; nothing is sent to the page afterwards.
void Shutdown();

// The web view follows the window's size by itself; these keep the callers' contract.
void SetBounds(int width, int height);
void OnResize(platform::WindowId window);

// One page message as the web view hands it over: handled with every error swallowed.
void OnWebMessage(const std::string& text);
// The browser shortcuts that must not act inside the program's window.
bool IsBrowserShortcut(const platform::KeyEvent& key);
// What tavrin:// serves: the decoded active background (bgblob_ files of the data folder), nothing
// else.
std::optional<platform::SchemeResponse> ServeScheme(const std::string& path);

// Parses one page message and runs its command (command_dispatch.cpp). A text that is not JSON,
// and a command that throws, leave one diagnostic-log line (the command's name, never the
// message's values); the command's error then goes on to the caller.
void HandleRawMessage(const std::string& text);

// A field as text: a string as it is, any other value but null as compact JSON, else "".
// Every command reads its fields through here.
std::string FieldText(const nlohmann::json& message, std::string_view key);

// Field conversions; each throws std::invalid_argument (nothing to read) or std::out_of_range.
int32_t ToInt(std::string_view text);
float ToFloat(std::string_view text);
uint32_t ToIndex(std::string_view text);
int64_t ToInt64(std::string_view text);
uint64_t ToUInt64(std::string_view text);
inline bool ToFlag(std::string_view text) { return text == "true"; }

// A conversion that gives nothing where it would throw, for fields whose failure keeps the old
// value or takes a fallback.
template <class T>
std::optional<T> TryConvert(T (*convert)(std::string_view), std::string_view text) {
  try {
    return convert(text);
  } catch (const std::logic_error&) {  // nothing to read, or out of range
    return std::nullopt;
  }
}
inline std::optional<int32_t> TryInt(std::string_view text) { return TryConvert(&ToInt, text); }

// Writes an export file through a temporary file in the same folder that is then renamed over the
// target, so the file the user chose is never deleted first and a failed write leaves it whole.
// Throws std::runtime_error with "could not open temp file", "write failed" or "rename failed";
// no temporary file is left behind.
void WriteViaTemp(const std::string& target, std::string_view data);

// The name a save dialog proposes: the text's characters with " * / : < > ? \ | made "_" (the
// characters a file name on some systems cannot hold), the extension appended, at most 259
// characters.
std::string SuggestedFileName(std::string_view name, std::string_view extension);

// The text without a leading UTF-8 byte-order mark.
std::string StripBom(std::string_view text);

// The profile-reading step of the profile import.
struct AppendImportedProfile {
  int& attempted;
  std::vector<Profile>& destination;
  int& read;
  std::string& first_error;
  void operator()(const nlohmann::json& value) const;
};

// True while a file dialog of a command is open; a second dialog command then does nothing.
extern bool dialog_open;

// Tests: the host and its channel back to the start state (no window, document, web view or UI
// thread, not ready, nothing queued).
void Reset();

}  // namespace WebView2Bridge
