#include "ui/seq_run_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/input_sender.h"
#include "engine/live_cfg.h"
#include "model/activity_log.h"
#include "model/toast_queue.h"
#include "platform/timing.h"
#include "platform/window.h"
#include "sequence/ocr.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_play.h"
#include "sequence/sequence_hotkeys.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "ui/command_frame.h"
#include "ui/screen_read.h"
#include "ui/seq_command_fields.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

using WebView2Bridge::FieldText;
using WebView2Bridge::FindStep;
using WebView2Bridge::IntField;
using WebView2Bridge::NamedStep;

constexpr uint32_t kHidePauseMs = 250;  // lets the window manager take the window off the screen

constexpr const char* kColorTestFailure = R"({"type":"colorTestResult","ok":false,"r":0,"g":0,"b":0,"matched":false})";
constexpr const char* kImageTestFailure =
    R"({"type":"imageTestResult","pixels":"","w":0,"h":0,"pct":0,"matched":false})";
constexpr const char* kOcrTestFailure = R"({"type":"ocrTestResult","text":""})";

// The tests read the screen the user sees, not our window over it: a visible main window is
// hidden for the capture and brought back to the front when the test ends, whichever way it ends.
class HiddenForTest : public WebView2Bridge::HiddenMainWindow {
 public:
  HiddenForTest() : HiddenMainWindow(kHidePauseMs, true) {}
};

void Run(const nlohmann::json& message) {
  const std::string id = FieldText(message, "id");
  const std::optional<Sequence> sequence = g_seq_library.FindById(id);
  if (sequence && !sequence->enabled) {
    ToastQueue::Warning("\"" + sequence->name + "\" is inactive. Turn it on before running it.");
  } else {
    // An id the library lacks is passed on as well: the run control decides that nothing runs.
    LogSession("Running sequence: " + id);
    SeqPlay::Start(id);
    const platform::WindowId window = InputSender::OwnWindow();
    if (LiveCfg::seq_minimize_on_run.load(std::memory_order_relaxed) && window != 0) {
      platform::ShowWindow(window, platform::ShowCommand::kMinimize);
    }
  }
  NotifyConfigChanged();
}

// Plays one step once, in place of the library's copy and under its id, so that a run of the
// sequence is stopped first and the step is scaled from the sequence's own base resolution.
void TestStep(const nlohmann::json& message) {
  const std::string id = FieldText(message, "id");
  if (const std::optional<NamedStep> found = FindStep(message)) {
    const Sequence& source = found->sequence;
    Sequence single;
    single.id = id;
    single.loop_mode = Sequence::kOnce;
    single.repeat_count = 1;
    single.activation_mode = 0;
    single.auto_scale = source.auto_scale;
    single.base_res_width = source.base_res_width;
    single.base_res_height = source.base_res_height;
    single.base_res_x = source.base_res_x;
    single.base_res_y = source.base_res_y;
    single.base_res_monitors = source.base_res_monitors;
    single.base_scheme = source.base_scheme;
    single.actions.push_back(source.actions[found->idx]);
    LogSession("Testing step " + std::to_string(found->idx) + " of sequence: " + id);
    SeqPlay::StartWith(std::move(single));
  }
  NotifyConfigChanged();
}

void ColorTest(const nlohmann::json& message) {
  const std::optional<NamedStep> found = FindStep(message);
  if (!found) {
    WebView2Bridge::PostJson(kColorTestFailure);
    return;
  }
  // Any step's colour fields are tested, whatever its type.
  const SeqAction& step = found->sequence.actions[found->idx];
  ScreenCapture::ColorRef color = ScreenCapture::kClrInvalid;
  {
    HiddenForTest hidden;
    color = ScreenCapture::ReadPixel(step.detect_x, step.detect_y);
  }
  if (color == ScreenCapture::kClrInvalid) {
    WebView2Bridge::PostJson(kColorTestFailure);
    return;
  }
  const int32_t r = static_cast<int32_t>(color & 0xFF);
  const int32_t g = static_cast<int32_t>((color >> 8) & 0xFF);
  const int32_t b = static_cast<int32_t>((color >> 16) & 0xFF);
  const int32_t tolerance = step.detect_tolerance;
  const bool matched = std::abs(r - step.detect_r) <= tolerance && std::abs(g - step.detect_g) <= tolerance &&
                       std::abs(b - step.detect_b) <= tolerance;
  char reply[192];
  std::snprintf(reply, sizeof reply, R"({"type":"colorTestResult","ok":true,"r":%d,"g":%d,"b":%d,"matched":%s})", r, g,
                b, matched ? "true" : "false");
  WebView2Bridge::PostJson(reply);
}

// One template digit pair as a number; a pair with a character that is not a hexadecimal digit
// reads as a value from -16 to -1, which no colour channel equals.
int32_t TemplatePair(char high, char low) {
  const auto digit = [](char c) -> int32_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  return (digit(high) * 16) | digit(low);
}

void ImageTest(const nlohmann::json& message) {
  const std::optional<NamedStep> found = FindStep(message);
  const SeqAction* step = found ? &found->sequence.actions[found->idx] : nullptr;
  // A region larger than any capture takes: answered before the window is touched.
  if (!step || step->type != SeqActionType::ImageDetect || step->img_w <= 0 || step->img_h <= 0 ||
      !ScreenCapture::RegionSizeFits(step->img_w, step->img_h)) {
    WebView2Bridge::PostJson(kImageTestFailure);
    return;
  }
  const int32_t w = step->img_w, h = step->img_h;
  const int64_t n = static_cast<int64_t>(w) * h;
  std::vector<uint32_t> pixels;
  {
    HiddenForTest hidden;
    pixels = ScreenCapture::RegionPixels(step->img_x, step->img_y, w, h);
  }
  if (static_cast<int64_t>(pixels.size()) != n) {  // the screen went away meanwhile
    WebView2Bridge::PostJson(kImageTestFailure);
    return;
  }

  const int32_t pct_setting = step->img_match_pct;
  const int32_t tolerance = step->img_tolerance;
  const int64_t allowed = pct_setting > 99 ? 0 : (100 - std::max(pct_setting, 1)) * n / 100;
  const std::string& pattern = step->img_pixels_hex;
  const bool comparable = static_cast<int64_t>(pattern.size()) >= 6 * n;
  const std::string hex = WebView2Bridge::PixelText(pixels);
  int64_t mismatches = 0;
  for (int64_t k = 0; comparable && k < n; ++k) {
    const uint32_t px = pixels[static_cast<size_t>(k)];
    const int32_t channel[3] = {static_cast<int32_t>((px >> 16) & 0xFF), static_cast<int32_t>((px >> 8) & 0xFF),
                                static_cast<int32_t>(px & 0xFF)};
    bool mismatch = false;
    for (int c = 0; c < 3; ++c) {
      const size_t at = static_cast<size_t>(6 * k + 2 * c);
      if (std::abs(channel[c] - TemplatePair(pattern[at], pattern[at + 1])) > tolerance) mismatch = true;
    }
    if (mismatch) ++mismatches;
  }
  const int64_t pct = (n - mismatches) * 100 / n;
  const bool matched = comparable && (pct_setting < 100 ? mismatches <= allowed : mismatches == 0);
  WebView2Bridge::PostJson(R"({"type":"imageTestResult","pixels":")" + hex + R"(","w":)" + std::to_string(w) +
                           R"(,"h":)" + std::to_string(h) + R"(,"pct":)" + std::to_string(pct) + R"(,"matched":)" +
                           (matched ? "true" : "false") + "}");
}

void PostFromWorker(const std::string& json) { WebView2Bridge::PostJson(json); }

// Recognition takes up to seconds: it runs on a worker of its own, which answers the page and
// deletes the bitmap.
void StartOcrWorker(const std::string& path) {
  try {
    std::thread([path] {
      try {
        Ocr::TestForUi(path, &PostFromWorker);
      } catch (...) {
        PostFromWorker(kOcrTestFailure);
      }
    }).detach();
  } catch (const std::system_error&) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    WebView2Bridge::PostJson(kOcrTestFailure);
  }
}

void OcrTest(const nlohmann::json& message) {
  const int32_t x = IntField(message, "x").value_or(0);
  const int32_t y = IntField(message, "y").value_or(0);
  const int32_t w = std::max(IntField(message, "w").value_or(400), 1);
  const int32_t h = std::max(IntField(message, "h").value_or(100), 1);
  // A region larger than any capture takes: answered before the window is touched.
  if (!ScreenCapture::RegionSizeFits(w, h)) {
    WebView2Bridge::PostJson(kOcrTestFailure);
    return;
  }
  std::string path;
  {
    HiddenForTest hidden;
    path = ScreenCapture::RegionToBmp(x, y, w, h);
  }
  if (path.empty()) {
    WebView2Bridge::PostJson(kOcrTestFailure);
    return;
  }
  StartOcrWorker(path);
}

constexpr CommandRow kRows[] = {
    {"seqRun", [](std::string_view, const nlohmann::json& message) { Run(message); }},
    {"seqTestStep", [](std::string_view, const nlohmann::json& message) { TestStep(message); }},
    {"seqStop",
     [](std::string_view, const nlohmann::json& message) {
       SeqPlay::Stop(FieldText(message, "id"));
       NotifyConfigChanged();
     }},
    {"seqPause",
     [](std::string_view, const nlohmann::json& message) {
       const std::string id = FieldText(message, "id");
       SeqPlay::Pause(id);
       LogSession("Sequence paused: " + id);
       NotifyConfigChanged();
     }},
    {"seqStopAll",
     [](std::string_view, const nlohmann::json&) {
       SeqPlay::StopAll();
       LogSession("All sequences stopped");
       NotifyConfigChanged();
     }},
    {"seqSetSelected",
     [](std::string_view, const nlohmann::json& message) {
       SeqHotkeys::SetSelectedSequence(FieldText(message, "id"));
     }},
    {"seqColorTest", [](std::string_view, const nlohmann::json& message) { ColorTest(message); }},
    {"seqImageTest", [](std::string_view, const nlohmann::json& message) { ImageTest(message); }},
    {"seqOcrTest", [](std::string_view, const nlohmann::json& message) { OcrTest(message); }},
};

}  // namespace

constinit const std::span<const CommandRow> kSeqRunCommands = kRows;

void HandleSeqRunCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kSeqRunCommands, action, message);
}
