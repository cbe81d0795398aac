#include "model/fps_unlock.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_read.h"
#include "platform/compat_folders.h"
#include "platform/files.h"

namespace FpsUnlock {
namespace {

namespace fs = std::filesystem;

// Larger files are not the client's settings as it writes them; they are left untouched.
constexpr uint64_t kMaxSettingsBytes = 1048576;
constexpr const char* kSettingsFile = "ClientSettings/ClientAppSettings.json";

// The client's newest installed version: the version-* folder holding the player whose
// modification time is later than that of every folder before it in the listing.
std::optional<fs::path> NewestVersionFolder(const fs::path& local) {
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  std::error_code ec;
  for (fs::directory_iterator it(local / "Roblox/Versions", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->path().filename().string().starts_with("version-") || !it->is_directory(entry_ec)) continue;
    if (!fs::exists(it->path() / "RobloxPlayerBeta.exe", entry_ec)) continue;
    const fs::file_time_type time = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    if (!newest || time > newest_time) {
      newest = it->path();
      newest_time = time;
    }
  }
  return newest;
}

}  // namespace

// The settings text with the three entries of the unlock. The text is edited in place, so that
// everything else stays as the user or a launcher wrote it. A settings object that the edit would
// garble (a key's name quoted inside a text value, a key given twice) gets its entries set
// through the parser instead, keeping every other entry and the order of the keys.
std::string WithUnlock(const std::string& text, int target) {
  const std::string fps = std::to_string(target);
  std::string edited = text.find('}') == std::string::npos ? "{}" : text;
  edited = SetJsonKey(edited, "\"DFIntTaskSchedulerTargetFps\"", fps);
  edited = SetJsonKey(edited, "\"FFlagTaskSchedulerLimitTargetFpsTo240\"", "false");
  edited = SetJsonKey(edited, "\"FFlagTaskSchedulerLimitTargetFpsTo2402\"", "false");
  // Our reader first: it refuses nesting too deep to copy or write safely.
  if (JsonRead::ParseOrDiscarded(text).is_discarded()) return edited;
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!expected.is_object()) return edited;
  expected["DFIntTaskSchedulerTargetFps"] = target;
  expected["FFlagTaskSchedulerLimitTargetFpsTo240"] = false;
  expected["FFlagTaskSchedulerLimitTargetFpsTo2402"] = false;
  if (nlohmann::ordered_json::parse(edited, nullptr, false) == expected) return edited;
  return expected.dump(2);
}

namespace {

void EditSettingsFile(const fs::path& file, int target) {
  std::error_code ec;
  // Only the file's own folder is made: a launcher that is not installed is not touched.
  fs::create_directory(file.parent_path(), ec);
  std::string text;
  switch (platform::ReadRegularFile(file.string(), text, kMaxSettingsBytes, true)) {
    case platform::ReadResult::Ok:
    case platform::ReadResult::Missing: break;
    default: return;  // unreadable or too large: its settings must not be lost
  }
  platform::WriteFileReplacing(file.string(), WithUnlock(text, target));
}

}  // namespace

std::string SetJsonKey(const std::string& text, const std::string& key, const std::string& value) {
  const size_t pos = text.find(key);
  const size_t after_key = pos == std::string::npos ? std::string::npos : pos + key.size();
  const size_t colon =
      after_key != std::string::npos && after_key < text.size() ? text.find(':', after_key) : std::string::npos;
  if (colon != std::string::npos) {
    size_t start = colon + 1;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    size_t end = start;
    if (start < text.size() && text[start] == '"') {
      const size_t close = text.find('"', start + 1);
      end = close == std::string::npos ? text.size() : close + 1;
    } else if (start < text.size()) {
      end = text.find_first_of(",}\n\r", start);
      if (end == std::string::npos) end = text.size();
      while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    }
    return text.substr(0, start) + value + text.substr(end);
  }
  const size_t brace = text.rfind('}');
  if (brace == std::string::npos) return "{\n  " + key + ": " + value + "\n}";
  std::string head = text.substr(0, brace);
  const bool only_opening = head.find_first_not_of("{ \t\r\n") == std::string::npos;
  head += only_opening ? "\n  " : ",\n  ";
  return head + key + ": " + value + "\n}";
}

void ApplyIn(const std::string& local_folder, int target) {
  const fs::path local(local_folder);
  std::vector<fs::path> files;
  if (const std::optional<fs::path> version = NewestVersionFolder(local)) files.push_back(*version / kSettingsFile);
  for (const char* launcher : {"Bloxstrap", "Fishstrap", "AppleStrap"}) {
    files.push_back(local / launcher / "Modifications" / kSettingsFile);
  }
  files.push_back(local / "Roblox" / kSettingsFile);
  for (const fs::path& file : files) EditSettingsFile(file, target);
}

void Apply(int target) {
  const std::string local = platform::CompatLocalAppDataFolder();
  if (!local.empty()) ApplyIn(local, target);
}

}  // namespace FpsUnlock
