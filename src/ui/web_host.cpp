// The page host: creates the web view in the main window, loads the page carried in the
// executable and connects the web view to the message channel.
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine/input_sender.h"
#include "engine/sys_sampler.h"
#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/fps_unlock.h"
#include "model/global_config.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "ui/background.h"
#include "ui/command_frame.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace WebView2Bridge {

std::string ui_document;
bool host_mapped = false;

namespace {

constexpr uint32_t kPageBackground = 0x171B22;

// The channel's way into the web view. A text that is not one valid JSON value would reach the
// page as garbage or break its handler: it is dropped and noted for whoever reads the log.
void PostToPage(const std::string& json) {
  int error = 0;
  if (platform::PostWebMessageJson(json, &error)) return;
  if (error == platform::kErrMessageNotUtf8 || error == platform::kErrMessageNotJson) {
    DiagLog::Write(2, "Outbound message dropped (" +
                          std::string(error == platform::kErrMessageNotUtf8 ? "not UTF-8" : "not JSON") +
                          "): " + json.substr(0, 200));
  }
}

bool DeveloperToolsWanted() {
  const char* value = std::getenv("TAVRIN_DEVTOOLS");
  return value != nullptr && std::string(value) == "1";
}

}  // namespace

bool Init(platform::WindowId window) {
  // The hooks before the page: a key pressed as soon as the window shows must be seen, and
  // creating the web view takes the longest of these steps.
  StartInputHooks(window);
  // Then the page: its engine process takes far longer to start than anything below, which runs
  // while it starts.
  if (!InitWebView(window)) return false;
  static std::once_flag sampler_started;
  std::call_once(sampler_started, SysSampler::StartOnce);
  if (g_global_config.fps_unlock_enabled && g_global_config.fps_unlock_auto) {
    FpsUnlock::Apply(g_global_config.fps_unlock_target);
  }
  return true;
}

bool InitWebView(platform::WindowId window) {
  InputSender::SetOwnWindow(window);
  ui_document.assign(EmbeddedPage());
  if (ui_document.empty()) {
    platform::ShowMessageBox(window, "Tavrin Startup Error",
                             "Tavrin could not start.\n\nThe embedded UI resource (ID 201) could "
                             "not be read.\nPlease re-download Tavrin.",
                             platform::MessageBoxButtons::kOk, platform::MessageBoxIcon::kError);
    return false;
  }
  ui_thread.store(std::this_thread::get_id());

  platform::WebViewOptions options;
  options.on_message = [](std::string text) { OnWebMessage(text); };
  options.scheme_handler = [](const std::string& path) { return ServeScheme(path); };
  options.key_filter = [](const platform::KeyEvent& key) { return IsBrowserShortcut(key); };
  options.developer_tools = DeveloperToolsWanted();
  options.background_rgb = kPageBackground;
  int error = 0;
  if (!platform::CreateWebView(window, options, &error)) {
    platform::ShowMessageBox(window, "Tavrin WebView2 error",
                             "The web view could not be created (error " + std::to_string(error) +
                                 ").\nTavrin needs WebKitGTK 4.1 (libwebkit2gtk-4.1) and a "
                                 "running display.",
                             platform::MessageBoxButtons::kOk, platform::MessageBoxIcon::kError);
    return false;
  }
  // A new page has no click test pad in focus.
  platform::SetOwnInputPad(window, false, {});
  // The scheme is registered with the web view's own context.
  host_mapped = true;
  StateMessage::PageLoading();
  platform::LoadPageHtml(ui_document);
  // The per-user "Tavrin" folder beside the other programs' settings: the web view keeps nothing
  // there (its context is ephemeral), but the page's "open log folder" opens it.
  if (const std::string config = platform::ConfigFolder(); !config.empty()) {
    platform::MakeFolders(config + "/Tavrin");
  }
  web_view.store(&PostToPage);
  ready.store(true);
  LogSession("Application started \xE2\x80\x94 Tavrin");
  return true;
}

void Shutdown() {
  ready.store(false);
  web_view.store(nullptr);
  platform::DestroyWebView();
  ui_document.clear();
}

void SetBounds(int /*width*/, int /*height*/) {
  // The web view is the window's only child and is laid out to fill it.
}

void OnResize(platform::WindowId /*window*/) {
  if (platform::WebViewExists()) platform::SetWebViewVisible(true);
}

void OnWebMessage(const std::string& text) {
  try {
    HandleRawMessage(text);
  } catch (...) {
    // The command ends where it failed (HandleRawMessage has logged which); what it did before
    // stays done, and the channel goes on.
  }
}

bool IsBrowserShortcut(const platform::KeyEvent& key) {
  const uint16_t vk = key.vk;
  if (key.ctrl && key.alt) return false;
  if (key.ctrl) {
    switch (vk) {
      case 'R':  // reload
      case 'P':  // print
      case 'F':  // find
      case 'G':  // find next
      case 'U':  // view source
      case '0':  // zoom reset
      case 0xBB:
      case 0xBD:
      case 0x6B:
      case 0x6D:
      case 0x60:  // zoom in and out, reset
        return true;
      case 'I':
      case 'J':  // developer tools
        return key.shift;
      default: return false;
    }
  }
  if (key.alt) return false;
  // F3 find next, F5 reload, F7 caret browsing, F12 developer tools.
  return vk == 0x72 || vk == 0x74 || vk == 0x76 || vk == 0x7B;
}

std::optional<platform::SchemeResponse> ServeScheme(const std::string& path) { return Background::ServeBlob(path); }

void Reset() {
  InputSender::SetOwnWindow(0);
  ui_document.clear();
  host_mapped = false;
  dialog_open = false;
  ready = false;
  web_view = nullptr;
  ui_thread = std::thread::id{};
  g_ui_queue.TakeAll();
}

}  // namespace WebView2Bridge
