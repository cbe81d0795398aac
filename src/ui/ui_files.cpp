// The page's side files and their commands.
#include "ui/ui_files.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "model/diag_log.h"
#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "platform/files.h"
#include "platform/webview.h"
#include "store/data_files.h"
#include "ui/background.h"
#include "ui/command_frame.h"
#include "ui/state_json.h"
#include "ui/ui_queue.h"

namespace UiFiles {
namespace {

constexpr const char* kWriteFailure = "Failed to write page file: ";

void ReplaceOrDelete(const char* name, std::string_view bytes) {
  if (bytes.empty()) {
    std::remove(DataFiles::PathOf(name).c_str());
    return;
  }
  DataFiles::Save(name, bytes, kWriteFailure);
}

// What is wrong with stored preferences for the page: "" for a JSON object.
std::string PrefsProblem(std::string_view bytes) {
  const nlohmann::json value = JsonRead::ParseOrDiscarded(bytes);
  if (value.is_discarded()) return "not JSON";
  return value.is_object() ? std::string() : std::string("a JSON ") + value.type_name() + ", not an object";
}

// What is wrong with a stored font for the page: "" for a data URL, the only font it loads, in
// UTF-8 text (a message holding anything else would not reach it).
std::string FontProblem(std::string_view text) {
  if (!text.starts_with("data:")) return "not a font's data URL";
  if (!platform::IsValidUtf8(text)) return "not UTF-8 text";
  return {};
}

// A setting's kind as the page tells them apart: text, number, true or false, or anything else.
std::string_view Kind(const nlohmann::json& value) { return value.is_number() ? "number" : value.type_name(); }

// The page writes the settings it knows. What else the stored file holds (the settings of a newer
// version, keys added by hand) stays beside them. A setting that the page sends with another kind
// of value than the file held is one the page could not use and reset: the file is kept as it
// was before that value is gone. Nothing when the file cannot be kept (it then stays as it is).
std::optional<std::string> WithStoredSettings(std::string_view sent_bytes) {
  nlohmann::json sent = JsonRead::ParseOrDiscarded(sent_bytes);
  // Anything else is stored as the page sent it, for the next read to judge.
  if (!sent.is_object()) return std::string(sent_bytes);
  // A stored file that cannot be read is moved aside first, as a read by the page does.
  const std::optional<std::string> stored_bytes = DataFiles::ReadSideFile(kUiPrefsFile, kMaxUiPrefsBytes, PrefsProblem);
  if (!stored_bytes) return std::string(sent_bytes);
  const nlohmann::json stored = JsonRead::ParseOrDiscarded(*stored_bytes);
  bool kept_keys = false;
  std::string reset;
  for (const auto& [key, value] : stored.items()) {
    const auto it = sent.find(key);
    if (it == sent.end()) {
      sent[key] = value;
      kept_keys = true;
    } else if (Kind(*it) != Kind(value)) {
      reset += (reset.empty() ? "" : ", ") + key;
    }
  }
  if (!reset.empty() && DataFiles::KeepChanged(kUiPrefsFile, *stored_bytes, "the page reset " + reset,
                                               "held settings the page could not use (" + reset + ")")
                            .empty()) {
    DiagLog::Write(2, std::string(kUiPrefsFile) + " was not saved: a copy of the settings the page reset (" + reset +
                          ") could not be kept");
    return std::nullopt;
  }
  if (!kept_keys) return std::string(sent_bytes);
  return sent.dump();
}

}  // namespace

void SaveUiPrefs(std::string_view bytes) {
  if (bytes.empty()) {
    ReplaceOrDelete(kUiPrefsFile, bytes);
    return;
  }
  if (const std::optional<std::string> text = WithStoredSettings(bytes)) {
    DataFiles::Save(kUiPrefsFile, *text, kWriteFailure);
  }
}

void SetCustomFont(std::string_view text) { ReplaceOrDelete(kCustomFontFile, text); }

void SendUiPrefs() {
  if (!WebView2Bridge::ready.load()) return;
  const std::optional<std::string> prefs = DataFiles::ReadSideFile(kUiPrefsFile, kMaxUiPrefsBytes, PrefsProblem);
  if (!prefs || prefs->empty()) return;
  const std::string b64 = Base64Encode(std::vector<uint8_t>(prefs->begin(), prefs->end()));
  std::string message = "{";
  StateMessage::Obj(&message).Str("type", "uiPrefsReady").Str("b64", b64);
  WebView2Bridge::PostJson(message + "}");
}

void SendCustomFont() {
  if (!WebView2Bridge::ready.load()) return;
  const std::optional<std::string> text = DataFiles::ReadSideFile(kCustomFontFile, kMaxFontBytes, FontProblem);
  if (!text || text->empty()) return;
  std::string message = "{";
  StateMessage::Obj(&message).Str("type", "fontReady").Str("data", *text);
  WebView2Bridge::PostJson(message + "}");
}

std::string ReadFileBase64(const std::string& path, uint64_t max_bytes) {
  std::string bytes;
  if (platform::ReadRegularFile(path, bytes, max_bytes, true) != platform::ReadResult::Ok) return {};
  return Base64Encode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace UiFiles

namespace {

using WebView2Bridge::FieldText;

constexpr CommandRow kRows[] = {
    {"saveUiPrefs",
     [](std::string_view, const nlohmann::json& message) {
       const std::string data = FieldText(message, "data");
       const std::vector<uint8_t> bytes = Base64Decode(data);
       // An empty text removes the preferences; a text that is not base64 must not remove them too.
       if (!data.empty() && bytes.empty()) return;
       UiFiles::SaveUiPrefs(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
     }},
    {"getUiPrefs",
     [](std::string_view, const nlohmann::json&) {
       UiFiles::SendUiPrefs();
       Background::SendLibrary();
     }},
    {"setCustomFont",
     [](std::string_view, const nlohmann::json& message) { UiFiles::SetCustomFont(FieldText(message, "data")); }},
    {"getCustomFont", [](std::string_view, const nlohmann::json&) { UiFiles::SendCustomFont(); }},
};

}  // namespace

constinit const std::span<const CommandRow> kUiFilesCommands = kRows;

void HandleUiFilesCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kUiFilesCommands, action, message);
}
