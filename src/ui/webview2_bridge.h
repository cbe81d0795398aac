#pragma once
// The web view that shows the page: the host window, the page's channel in and the key hooks
// started with it. What the commands share is in command_frame.h.
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview.h"
#include "platform/window.h"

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

// Tests: the host and its channel back to the start state (no window, document, web view or UI
// thread, not ready, nothing queued).
void Reset();

}  // namespace WebView2Bridge
