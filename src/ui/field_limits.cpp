#include "ui/field_limits.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "model/diag_log.h"
#include "ui/background.h"
#include "ui/trigger_commands.h"
#include "ui/ui_files.h"

namespace WebView2Bridge {
namespace {

constexpr size_t kKB = 1024;
constexpr size_t kMB = 1024 * kKB;

constexpr size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

constexpr const char* kImportedText = "the imported text";

// A field of a command, or every other field of it ("*"), or a field of any command ("*").
struct FieldLimit {
  std::string_view action;
  std::string_view field;
  size_t max;
  const char* what;
};

constexpr FieldLimit kLimits[] = {
    {"setBgImage", "data", Background::kMaxPictureText + kKB, "the picture"},
    {"bgUploadChunk", "data", kMB, "a piece of the picture"},
    {"setCustomFont", "data", UiFiles::kMaxFontBytes, "the font"},
    {"saveUiPrefs", "data", Base64Length(UiFiles::kMaxUiPrefsBytes), "the preferences"},
    {"saveTriggers", "b64", Base64Length(kMaxTriggersBytes), "the trigger list"},
    {"setTriggerChords", "b64", Base64Length(kMaxTriggersBytes), "the trigger list"},
    {"seqImportAll", "json", kMaxImportText, kImportedText},
    {"importAllData", "json", kMaxImportText, kImportedText},
    {"outputImportAll", "json", kMaxImportText, kImportedText},
    {"exportSession", "data", 16 * kMB, "the exported figures"},
    {"setOutputClipboard", "snippets", kMB, "the clipboard texts"},
    // An image template may be as large as the screen it was taken from, 6 digits a pixel.
    {"seqAddAction", "img_pixels_hex", 96 * kMB, "the image template"},
    {"seqEditAction", "img_pixels_hex", 96 * kMB, "the image template"},
    {"seqAddAction", "*", kMB, "a field of the step"},
    {"seqEditAction", "*", kMB, "a field of the step"},
    {"setBgAnimType", "value", 64, "the background kind"},
    {"*", "name", 4 * kKB, "the name"},
    {"*", "*", 64 * kKB, "a field"},
};

const FieldLimit& LimitOf(std::string_view action, std::string_view field) {
  for (const auto& [a, f] :
       {std::pair{action, field}, std::pair{action, std::string_view("*")}, std::pair{std::string_view("*"), field}}) {
    for (const FieldLimit& limit : kLimits) {
      if (limit.action == a && limit.field == f) return limit;
    }
  }
  return kLimits[std::size(kLimits) - 1];
}

// What one command's message may hold: its largest field and room for the others.
size_t LimitOfAction(std::string_view action) {
  size_t largest = LimitOf("*", "*").max;
  for (const FieldLimit& limit : kLimits) {
    if (limit.action == action) largest = std::max(largest, limit.max);
  }
  return largest + 64 * kKB;
}

std::string Refusal(const char* what, size_t size, size_t max) {
  return std::string("Too large: ") + what + " is " + SizeText(size) + ", more than the " + SizeText(max) +
         " it may be. Nothing was changed.";
}

}  // namespace

size_t MessageLimit() {
  size_t largest = 0;
  for (const FieldLimit& limit : kLimits) largest = std::max(largest, limit.max);
  return largest + 64 * kKB;
}

std::optional<std::string> MessageRefusal(std::string_view text) {
  // The page writes the command's name first.
  constexpr std::string_view kPrefix = R"({"action":")";
  size_t max = MessageLimit();
  if (text.starts_with(kPrefix)) {
    const size_t end = text.find('"', kPrefix.size());
    if (end != std::string_view::npos) max = LimitOfAction(text.substr(kPrefix.size(), end - kPrefix.size()));
  }
  if (text.size() <= max) return std::nullopt;
  return Refusal("a request of the page", text.size(), max);
}

std::optional<std::string> FieldRefusal(std::string_view action, const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  for (const auto& [key, value] : message.items()) {
    if (!value.is_string()) continue;
    const size_t size = value.get_ref<const std::string&>().size();
    const FieldLimit& limit = LimitOf(action, key);
    if (size <= limit.max) continue;
    if (action == "setBgImage" && key == "data") return std::string(Background::kTooLargeToast);
    return Refusal(limit.what, size, limit.max);
  }
  return std::nullopt;
}

platform::ReadResult ReadImportFile(const std::string& path, std::string& text, std::string& refusal) {
  const platform::ReadResult read = platform::ReadRegularFile(path, text, kMaxImportText, true);
  if (read == platform::ReadResult::TooLarge) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    refusal = Refusal(kImportedText, ec ? kMaxImportText + 1 : static_cast<size_t>(size), kMaxImportText);
    DiagLog::Write(1, "Import file refused: " + SizeText(ec ? 0 : static_cast<size_t>(size)));
  }
  return read;
}

std::string SizeText(size_t bytes) {
  char text[32];
  if (bytes >= kMB) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kMB);
  } else if (bytes >= 10 * kKB) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / kKB);
  } else {
    std::snprintf(text, sizeof text, "%zu bytes", bytes);
  }
  return text;
}

}  // namespace WebView2Bridge
