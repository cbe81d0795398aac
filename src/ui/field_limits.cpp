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

std::string OverLimit(const char* what, size_t size, size_t max) {
  return std::string(what) + " is " + SizeText(size) + ", more than the " + SizeText(max) + " it may be";
}

// The toast of a refusal for what is too large.
std::string TooLarge(std::string_view over_limit) {
  return "Too large: " + std::string(over_limit) + ". Nothing was changed.";
}

std::string Refusal(const char* what, size_t size, size_t max) { return TooLarge(OverLimit(what, size, max)); }

// A stored key whose value a command carries under another field, or, for a list, as one text.
struct CarriedBy {
  std::string_view key;
  std::string_view action;
  std::string_view field;
  bool whole_list;  // the list's elements joined as one text, as the command sends them
};

constexpr CarriedBy kCarriedBy[] = {
    {"snippets", "setOutputClipboard", "snippets", true},
    {"sequence_cps_list", "setOutputCPSSequence", "cps", true},
    {"sequence_delay_list", "setOutputCPSSequence", "delay", true},
    {"combo_vks", "seqEditAction", "combo_vks_json", true},
    {"combo_vk_names", "seqEditAction", "combo_vks_json", true},
    // The pictures by their background paths, and a profile export's own picture.
    {"embedded_bgs", "setBgImage", "data", false},
    {"bg_image_data", "setBgImage", "data", false},
};

const CarriedBy* CarrierOf(std::string_view key) {
  for (const CarriedBy& row : kCarriedBy) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// The length of a list's elements as one text with a separator between them (the snippets one a
// line, the rates separated by commas).
size_t ListTextSize(const nlohmann::json& list) {
  size_t size = 0;
  for (const nlohmann::json& element : list) {
    if (&element != &list.front()) ++size;
    size += element.is_string() ? element.get_ref<const std::string&>().size()
                                : element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  }
  return size;
}

// The walk of ImportOverLimit: the first text past its limit, depth first. Files are at most
// JsonRead::kMaxDepth deep, so the recursion is bounded.
class ImportWalk {
 public:
  std::optional<std::string> found;

  void Value(const nlohmann::json& value, std::string_view action, std::string_view key) {
    if (found) return;
    if (value.is_string()) {
      Text(value.get_ref<const std::string&>().size(), LimitOf(action, key));
    } else if (value.is_array()) {
      for (const nlohmann::json& element : value) Value(element, action, key);
    } else if (value.is_object()) {
      Object(value, action);
    }
  }

 private:
  void Text(size_t size, const FieldLimit& limit) {
    if (!found && size > limit.max) found = OverLimit(limit.what, size, limit.max);
  }

  void Object(const nlohmann::json& object, std::string_view action) {
    for (const auto& [key, value] : object.items()) {
      if (found) return;
      Text(key.size(), LimitOf(action, "*"));
      if (key == "actions" && value.is_array()) {
        // The steps of a sequence, as the step commands would carry them.
        for (const nlohmann::json& step : value) Value(step, "seqAddAction", "");
      } else if (const CarriedBy* carrier = CarrierOf(key); carrier && carrier->whole_list && value.is_array()) {
        Text(ListTextSize(value), LimitOf(carrier->action, carrier->field));
      } else if (carrier && value.is_object()) {
        for (const auto& [path, picture] : value.items()) {
          Text(path.size(), LimitOf("*", "*"));
          Value(picture, carrier->action, carrier->field);
        }
      } else if (carrier) {
        Value(value, carrier->action, carrier->field);
      } else {
        Value(value, action, key);
      }
    }
  }
};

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

std::optional<std::string> ImportOverLimit(const nlohmann::json& value) {
  ImportWalk walk;
  walk.Value(value, "*", "");
  return walk.found;
}

std::optional<std::string> ImportRefusal(const nlohmann::json& value) {
  const std::optional<std::string> over = ImportOverLimit(value);
  if (!over) return std::nullopt;
  DiagLog::Write(1, "Import refused: " + *over);
  return TooLarge(*over);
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
