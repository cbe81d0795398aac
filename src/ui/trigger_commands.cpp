#include "ui/trigger_commands.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "model/utf8_cut.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/timing.h"
#include "platform/user_input.h"
#include "sequence/screen_capture.h"
#include "sequence/sequence_hotkeys.h"
#include "store/data_files.h"
#include "ui/command_frame.h"
#include "ui/state_json.h"
#include "ui/ui_queue.h"

namespace {

using WebView2Bridge::FieldText;

std::string TitleJson(std::string_view title) {
  return '"' + StateMessage::Esc(Utf8::Prefix(title, WebView2Bridge::kTriggerTitleMaxBytes)) + '"';
}

// Whole seconds since the user's last input, across the tick counter's wrap; 0 when the system
// cannot say.
uint32_t IdleSeconds() {
  uint32_t last = 0;
  if (!platform::GetLastInputTick(&last)) return 0;
  const auto now = static_cast<uint32_t>(platform::TickCountMs());
  return (now - last) / 1000;
}

// One "x,y" piece as a pixel object; nothing for an empty piece, one without a comma, or one that
// starts with it. Each number is read as far as it goes, 0 when it has no digits.
std::optional<std::string> PixelJson(std::string_view piece) {
  const size_t comma = piece.find(',');
  if (piece.empty() || comma == std::string_view::npos || comma == 0) return std::nullopt;
  const int32_t x = WebView2Bridge::TryInt(piece.substr(0, comma)).value_or(0);
  const int32_t y = WebView2Bridge::TryInt(piece.substr(comma + 1)).value_or(0);
  const ScreenCapture::ColorRef color = ScreenCapture::ReadPixel(x, y);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, R"({"x":%d,"y":%d,"hex":"#%02X%02X%02X"})", x, y, color & 0xFF,
                (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  return std::string(buffer);
}

std::string PixelsJson(std::string_view pixels) {
  std::string out = "[";
  bool first = true;
  size_t start = 0;
  for (;;) {
    const size_t end = pixels.find(';', start);
    const std::string_view piece = pixels.substr(start, end == std::string_view::npos ? end : end - start);
    if (const std::optional<std::string> pixel = PixelJson(piece)) {
      if (!first) out += ',';
      first = false;
      out += *pixel;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + "]";
}

// The page's chord list, or nothing when the command must leave the current list alone: bytes that
// are not JSON, an element that is not an object, or a key of the wrong kind.
std::optional<std::vector<SeqHotkeys::TriggerChord>> ParseChords(const std::vector<uint8_t>& bytes) {
  const nlohmann::json document =
      JsonRead::ParseOrDiscarded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (document.is_discarded()) return std::nullopt;
  std::vector<SeqHotkeys::TriggerChord> chords;
  if (!document.is_array()) return chords;
  try {
    for (const nlohmann::json& element : document) {
      if (!element.is_object()) return std::nullopt;
      SeqHotkeys::TriggerChord chord;
      chord.ctrl = element.value("ctrl", false);
      chord.shift = element.value("shift", false);
      chord.alt = element.value("alt", false);
      chord.vk = element.value("vk", int32_t{0});
      chord.seq_id = element.value("seqId", std::string());
      if (chord.vk != 0 && !chord.seq_id.empty()) chords.push_back(std::move(chord));
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return chords;
}

void SetTriggerChords(const nlohmann::json& message) {
  std::optional<std::vector<SeqHotkeys::TriggerChord>> chords = ParseChords(Base64Decode(FieldText(message, "b64")));
  if (!chords) return;
  // Built before the swap: the hotkey tick holds the chords' lock while it starts sequences.
  SeqHotkeys::SetTriggerChords(std::move(*chords));
}

// Write failures reach the user once, as for every data file; the page keeps its own copy and
// sends it again. "setAside" says that the page could not read the stored list whole: that list is
// kept aside before the page's own takes its place.
void SaveTriggers(const nlohmann::json& message) {
  const std::string b64 = FieldText(message, "b64");
  const bool set_aside = FieldText(message, "setAside") == "true";
  const std::vector<uint8_t> bytes = Base64Decode(b64);
  // A text that is not base64 decodes to nothing; it must not wipe the stored list.
  if (!b64.empty() && bytes.empty()) return;
  const std::string_view text = bytes.empty()
                                    ? std::string_view("[]")
                                    : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A text our own reader refuses (not JSON, or nested deeper than it takes) would come back to the
  // page unreadable: the stored list stays.
  if (JsonRead::ParseOrDiscarded(text).is_discarded()) return;
  if (set_aside) {
    std::string stored;
    if (platform::ReadWholeFile(DataFiles::PathOf(WebView2Bridge::kTriggersFile), stored) == platform::ReadResult::Ok &&
        stored != text) {
      DataFiles::KeepUnreadable(WebView2Bridge::kTriggersFile, stored, "the page could not read every trigger");
    }
  }
  DataFiles::Save(WebView2Bridge::kTriggersFile, text, "Failed to write page file: ");
}

// A stored list the page could not read is moved aside rather than sent: the page would keep an
// empty list and save it over the only copy.
void GetTriggers() {
  const std::optional<std::string> stored = DataFiles::ReadSideFile(
      WebView2Bridge::kTriggersFile, WebView2Bridge::kMaxTriggersBytes, WebView2Bridge::TriggersProblem);
  const std::string b64 = stored ? Base64Encode(std::vector<uint8_t>(stored->begin(), stored->end())) : std::string();
  WebView2Bridge::PostJson(R"({"type":"triggersData","b64":")" + b64 + R"("})");
}

}  // namespace

namespace WebView2Bridge {

std::string TriggersProblem(std::string_view bytes) {
  const nlohmann::json list = JsonRead::ParseOrDiscarded(bytes);
  if (list.is_discarded()) return "not JSON";
  if (!list.is_array()) return std::string("a JSON ") + list.type_name() + ", not a list";
  for (const nlohmann::json& element : list) {
    if (!element.is_object()) return std::string("a list element is a JSON ") + element.type_name();
  }
  return {};
}

std::string TriggerStateMessage(std::string_view pixels) {
  const platform::WindowTitles windows = platform::ReadWindowTitles();
  std::vector<std::string_view> titles;
  for (const std::string& title : windows.stacked) {
    if (!title.empty()) titles.push_back(title);
  }
  std::string out = "{";
  StateMessage::Obj(&out)
      .Str("type", "triggerState")
      .Raw("fgTitle", TitleJson(windows.foreground))
      .Int("idleSec", IdleSeconds())
      .Raw("titles", StateMessage::ArrayOf(titles, [](size_t, std::string_view t) { return TitleJson(t); }))
      .Raw("pixels", PixelsJson(pixels));
  return out + "}";
}

}  // namespace WebView2Bridge

namespace {

constexpr CommandRow kRows[] = {
    {"evalTriggers",
     [](std::string_view, const nlohmann::json& message) {
       WebView2Bridge::PostJson(WebView2Bridge::TriggerStateMessage(FieldText(message, "pixels")));
     }},
    {"setTriggerChords", [](std::string_view, const nlohmann::json& message) { SetTriggerChords(message); }},
    {"saveTriggers", [](std::string_view, const nlohmann::json& message) { SaveTriggers(message); }},
    {"getTriggers", [](std::string_view, const nlohmann::json&) { GetTriggers(); }},
};

}  // namespace

constinit const std::span<const CommandRow> kTriggerCommands = kRows;

void HandleTriggerCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kTriggerCommands, action, message);
}
