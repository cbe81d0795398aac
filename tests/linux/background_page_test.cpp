// The background picture end to end in the real web view: the page uploads a picture in chunks
// through the message channel; after a restart of the host (a fresh Store read from config.json
// and a fresh in-memory background), the page's start-up request is answered with a file URL under
// the page's own origin, and the web view loads the picture from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/shared_helpers.h"
#include "platform/linux/gtk_ui.h"
#include "platform/window.h"
#include "store/store.h"
#include "ui/background.h"
#include "ui/command_dispatch.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"
#include "ui_session.h"
#include "web_view_script.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PumpFor;
using testing_support::PumpUntil;

// A 3 x 2 red PNG.
constexpr const char* kPicture =
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==";

std::vector<std::string> s_actions;
std::vector<std::string> s_outbound;
WebView2Bridge::PostWebMessageFn s_forward = nullptr;

void RecordPageStart(std::string_view action, const nlohmann::json& message) {
  s_actions.emplace_back(action);
  HandlePageStartCommand(action, message);
}

void RecordOutbound(const std::string& json) {
  s_outbound.push_back(json);
  if (s_forward) s_forward(json);
}

bool Seen(const std::string& action) {
  for (const std::string& a : s_actions) {
    if (a == action) return true;
  }
  return false;
}

using testing_support::EvaluateAndWait;

// What the page posts, as the page itself posts it.
void PostFromPage(WebKitWebView* view, const nlohmann::json& message) {
  EvaluateAndWait(view, "window.chrome.webview.postMessage(" + nlohmann::json(message.dump()).dump() + "); 'sent'");
}

struct Host {
  platform::WindowId window = 0;
  WebKitWebView* view = nullptr;
};

Host StartHost() {
  s_actions.clear();
  s_outbound.clear();
  Host host;
  host.window = testing_support::OpenHostWindow("Tavrin background test", 900, 600);
  if (!WebView2Bridge::InitWebView(host.window)) return host;
  // Nothing reaches the page before the loop runs, so every message passes the recorder.
  s_forward = WebView2Bridge::web_view.load();
  WebView2Bridge::web_view.store(&RecordOutbound);
  host.view = testing_support::FindWebView(platform::gtk::WindowWidget(host.window));
  return host;
}

void StopHost(const Host& host) { testing_support::CloseHostWindow(host.window); }

TEST(BackgroundPage, AnUploadedPictureLoadsFromItsFileUrlAfterARestart) {
  testing_support::UiSession::Get();
  const fs::path data = GetDataDir();
  fs::create_directories(data);
  SetCommandHandler(CommandFamily::kBackgroundPageStart, &RecordPageStart);
  Store::instance = std::make_unique<Store>();
  Background::Reset();

  // First run: the page uploads the picture in two chunks.
  Host first = StartHost();
  ASSERT_NE(first.view, nullptr);
  ASSERT_TRUE(PumpUntil([] { return Seen("getSequences"); }, 30000)) << "the page did not start";
  const std::string picture = kPicture;
  PostFromPage(first.view, {{"action", "bgUploadBegin"}, {"ext", "png"}, {"opacity", "0.8"}});
  PostFromPage(first.view, {{"action", "bgUploadChunk"}, {"data", picture.substr(0, 40)}});
  PostFromPage(first.view, {{"action", "bgUploadChunk"}, {"data", picture.substr(40)}});
  PostFromPage(first.view, {{"action", "bgUploadEnd"}});
  ASSERT_TRUE(PumpUntil([] { return Seen("bgUploadEnd"); }));
  EXPECT_EQ(Store::instance->CopyCurrentProfile().cfg.bg_anim_type, "image");
  StopHost(first);
  Store::instance->StopSaveThread();

  // Restart: what the program holds comes from its files again.
  Store::instance = Store::Load();
  Background::Reset();
  Host second = StartHost();
  ASSERT_NE(second.view, nullptr);
  const auto ready = [] {
    for (const std::string& text : s_outbound) {
      if (text.starts_with("{\"type\":\"bgImageReady\"")) return text;
    }
    return std::string();
  };
  ASSERT_TRUE(PumpUntil([&] { return !ready().empty(); }, 30000)) << "pageReady got no picture";
  EXPECT_TRUE(Seen("pageReady"));
  const nlohmann::json message = nlohmann::json::parse(ready());
  const std::string blob = "bgblob_" + Background::HashId(picture) + ".png";
  EXPECT_EQ(message["fileUrl"], "tavrin://app/" + blob);
  EXPECT_EQ(message["dataUrl"], "");
  EXPECT_EQ(message["path"], "uploaded.png");
  EXPECT_DOUBLE_EQ(message["opacity"].get<double>(), 0.8);
  EXPECT_TRUE(fs::is_regular_file(data / blob));

  // The web view loads the file URL; a path outside the blob's shape is refused.
  const std::string url = message["fileUrl"];
  EvaluateAndWait(second.view, "window.__bg = {}; for (const [k, u] of [['blob', " + nlohmann::json(url).dump() +
                                   "], ['config', 'tavrin://app/config.json']]) { const i = new Image();"
                                   " i.onload = () => window.__bg[k] = i.naturalWidth + 'x' + i.naturalHeight;"
                                   " i.onerror = () => window.__bg[k] = 'error'; i.src = u; } 'started'");
  std::string loaded;
  ASSERT_TRUE(PumpUntil(
      [&] {
        loaded = EvaluateAndWait(second.view, "JSON.stringify(window.__bg)");
        return loaded.find("\"blob\"") != std::string::npos && loaded.find("\"config\"") != std::string::npos;
      },
      10000))
      << loaded;
  EXPECT_EQ(nlohmann::json::parse(loaded), (nlohmann::json{{"blob", "3x2"}, {"config", "error"}}));

  StopHost(second);
  SetCommandHandler(CommandFamily::kBackgroundPageStart, &HandlePageStartCommand);
  Store::instance->StopSaveThread();
  Store::instance.reset();
}

}  // namespace
