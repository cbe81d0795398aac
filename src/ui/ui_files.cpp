// The page's side files and their commands.
#include "ui/ui_files.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "platform/files.h"
#include "store/data_files.h"
#include "ui/background.h"
#include "ui/command_frame.h"
#include "ui/state_json.h"
#include "ui/ui_queue.h"

namespace UiFiles {
namespace {

void ReplaceOrDelete(const char* name, std::string_view bytes) {
  if (bytes.empty()) {
    std::remove(DataFiles::PathOf(name).c_str());
    return;
  }
  DataFiles::Save(name, bytes, "Failed to write page file: ");
}

}  // namespace

void SaveUiPrefs(std::string_view bytes) { ReplaceOrDelete(kUiPrefsFile, bytes); }

void SetCustomFont(std::string_view text) { ReplaceOrDelete(kCustomFontFile, text); }

void SendUiPrefs() {
  if (!WebView2Bridge::ready.load()) return;
  const std::optional<std::string> prefs =
      DataFiles::ReadSideFile(kUiPrefsFile, kMaxUiPrefsBytes, [](std::string_view bytes) {
        const nlohmann::json value = JsonRead::ParseOrDiscarded(bytes);
        if (value.is_discarded()) return std::string("not JSON");
        return value.is_object() ? std::string() : std::string("a JSON ") + value.type_name() + ", not an object";
      });
  if (!prefs || prefs->empty()) return;
  const std::string b64 = Base64Encode(std::vector<uint8_t>(prefs->begin(), prefs->end()));
  std::string message = "{";
  StateMessage::Obj(&message).Str("type", "uiPrefsReady").Str("b64", b64);
  WebView2Bridge::PostJson(message + "}");
}

void SendCustomFont() {
  if (!WebView2Bridge::ready.load()) return;
  std::string text;
  if (platform::ReadRegularFile(DataFiles::PathOf(kCustomFontFile), text, kMaxFontBytes, true) !=
      platform::ReadResult::Ok) {
    return;
  }
  if (text.empty()) return;
  std::string message = "{";
  StateMessage::Obj(&message).Str("type", "fontReady").Str("data", text);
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
