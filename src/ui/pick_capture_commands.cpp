#include "ui/pick_capture_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/input_sender.h"
#include "model/global_config.h"
#include "model/shared_helpers.h"
#include "platform/screen.h"
#include "sequence/click_pick.h"
#include "sequence/screen_capture.h"
#include "ui/command_frame.h"
#include "ui/screen_read.h"
#include "ui/seq_command_fields.h"
#include "ui/shell_services.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

using WebView2Bridge::FieldText;
using WebView2Bridge::IntField;

// Long enough for the window manager to take the main window off the screen, and for the user
// to see that the screen is theirs again.
constexpr uint32_t kClickPickPauseMs = 300;
constexpr uint32_t kRegionPickPauseMs = 120;
constexpr uint32_t kCapturePauseMs = 400;

constexpr int32_t kDefaultTemplateSize = 64;

void StartClickPick(const nlohmann::json& message) {
  const std::string kind = FieldText(message, "kind");
  const bool hidden = WebView2Bridge::HideMainWindowFor(kClickPickPauseMs);
  if (!ClickPick::Begin(kind, InputSender::OwnWindow(), hidden) && hidden) {
    WebView2Bridge::ShowMainWindowAgain(true);
  }
}

// The overlay covers the whole virtual screen; its points are reported in virtual-screen
// coordinates, at least one pixel wide and high.
void StartRegionPick() {
  const bool hidden = WebView2Bridge::HideMainWindowFor(kRegionPickPauseMs);
  const platform::Rect area = platform::CurrentVirtualScreen().bounds;
  auto done = [area, hidden](const WebView2Bridge::RegionPickOutcome& outcome) {
    if (hidden) WebView2Bridge::ShowMainWindowAgain(true);
    if (outcome.cancelled) return;
    const int32_t x = area.left + std::min(outcome.start_x, outcome.end_x);
    const int32_t y = area.top + std::min(outcome.start_y, outcome.end_y);
    const int32_t w = std::max(std::abs(outcome.end_x - outcome.start_x), 1);
    const int32_t h = std::max(std::abs(outcome.end_y - outcome.start_y), 1);
    char reply[160];
    std::snprintf(reply, sizeof reply, R"({"type":"pickRegionCommit","x":%d,"y":%d,"w":%d,"h":%d})", x, y, w, h);
    WebView2Bridge::PostJson(reply);
  };
  // One overlay at a time: the shell refuses a second while the first is open.
  const auto& region_pick = g_shell_services.region_pick;
  const bool shown = region_pick && region_pick(area, done);
  if (!shown && hidden) WebView2Bridge::ShowMainWindowAgain(true);
}

// A point on the redirect target monitor becomes the coordinates that steps store, which
// playback maps to the target again.
void UnmapFromRedirectTarget(int32_t& x, int32_t& y) {
  // The UI thread is the only writer of the redirect settings, so it reads them, and maps, without
  // GlobalConfig::lock (MapToTargetMonitor takes no lock).
  const bool redirect = g_global_config.monitor_redirect_enabled && !g_global_config.monitor_redirect_target.empty();
  float sx = 1, sy = 1;
  int32_t ox = 0, oy = 0;
  if (!redirect || !MapToTargetMonitor(sx, sy, ox, oy)) return;
  if (sx != 0) x = static_cast<int32_t>(std::lroundf(static_cast<float>(x - ox) / sx));
  if (sy != 0) y = static_cast<int32_t>(std::lroundf(static_cast<float>(y - oy) / sy));
}

void CaptureImageTemplate(const nlohmann::json& message) {
  int32_t x = 0, y = 0;
  if (const std::optional<int32_t> read_x = IntField(message, "x")) {
    x = *read_x;
    y = IntField(message, "y").value_or(0);
  }
  int32_t w = kDefaultTemplateSize, h = kDefaultTemplateSize;
  if (const std::optional<int32_t> read_w = IntField(message, "w")) {
    w = *read_w;
    h = IntField(message, "h").value_or(kDefaultTemplateSize);
  }
  const int32_t cw = std::max(w, 1), ch = std::max(h, 1);
  // A rectangle larger than any capture takes: the command ends before the window is touched, with
  // no reply, as when there is no screen at all.
  if (!ScreenCapture::RegionSizeFits(cw, ch)) return;
  std::vector<uint32_t> pixels;
  {
    WebView2Bridge::HiddenMainWindow hidden(kCapturePauseMs, false);
    // A failed capture is sent as it came out (black).
    pixels = ScreenCapture::RegionPixels(x, y, cw, ch);
  }
  UnmapFromRedirectTarget(x, y);
  WebView2Bridge::PostJson(R"({"type":"imageCaptured","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                           R"(,"w":)" + std::to_string(cw) + R"(,"h":)" + std::to_string(ch) + R"(,"pixels":")" +
                           WebView2Bridge::PixelText(pixels) + R"("})");
}

void GetActionPixels(const nlohmann::json& message) {
  const std::optional<WebView2Bridge::NamedStep> found = WebView2Bridge::FindStep(message);
  if (!found) return;
  const SeqAction& step = found->sequence.actions[found->idx];
  if (step.type != SeqActionType::ImageDetect) return;
  // The stored text is sent as it is, whatever its length; escaped, so that a template that is not
  // pixel text cannot break the message.
  WebView2Bridge::PostJson(R"({"type":"actionPixels","idx":)" + std::to_string(found->idx) + R"(,"w":)" +
                           std::to_string(step.img_w) + R"(,"h":)" + std::to_string(step.img_h) + R"(,"pixels":")" +
                           JsonEscape(step.img_pixels_hex) + R"("})");
}

constexpr CommandRow kRows[] = {
    {"startClickPick", [](std::string_view, const nlohmann::json& message) { StartClickPick(message); }},
    {"startRegionPick", [](std::string_view, const nlohmann::json&) { StartRegionPick(); }},
    {"seqCaptureImageTemplate", [](std::string_view, const nlohmann::json& message) { CaptureImageTemplate(message); }},
    {"seqGetActionPixels", [](std::string_view, const nlohmann::json& message) { GetActionPixels(message); }},
};

}  // namespace

constinit const std::span<const CommandRow> kPickCaptureCommands = kRows;

void HandlePickCaptureCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kPickCaptureCommands, action, message);
}
