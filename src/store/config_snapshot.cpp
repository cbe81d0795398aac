#include "store/config_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace ConfigSnapshot {
namespace {

// A snapshot's content when it is whole; nothing for one that cannot be read, is larger than
// any snapshot or is not whole.
std::optional<std::string> ReadWhole(const fs::path& path) {
  std::string bytes;
  if (platform::ReadRegularFile(path.string(), bytes, kMaxBytes, true) != platform::ReadResult::Ok) return std::nullopt;
  if (!IsWhole(bytes)) return std::nullopt;
  return bytes;
}

// "<snapshot>.json.tmp-XXXXXX": what a copy killed before its rename leaves.
bool IsKilledCopy(const std::string& name) {
  constexpr std::string_view kTemp = ".json.tmp-";
  return name.size() > kTemp.size() + 6 && name.compare(name.size() - 6 - kTemp.size(), kTemp.size(), kTemp) == 0;
}

// Deletes every snapshot that is not whole, then the oldest whole ones until kKept remain. A
// snapshot that is not whole would otherwise count as one of the five: starts on a full disk
// left empty copies that pushed out every restorable one.
void Prune(const fs::path& folder) {
  std::vector<fs::path> snapshots;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    if (e.path().extension() == ".json") {
      snapshots.push_back(e.path());
    } else if (IsKilledCopy(e.path().filename().string())) {
      fs::remove(e.path());
    }
  }
  std::sort(snapshots.begin(), snapshots.end());
  std::vector<fs::path> whole;
  for (const fs::path& snapshot : snapshots) {
    if (ReadWhole(snapshot)) {
      whole.push_back(snapshot);
    } else {
      fs::remove(snapshot);
    }
  }
  for (size_t i = 0; i + kKept < whole.size(); ++i) fs::remove(whole[i]);
}

}  // namespace

bool IsWhole(std::string_view bytes) {
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  // The JSON reader ends a text at its first zero byte, so it would take a zero-filled tail.
  return first != std::string_view::npos && bytes[first] == '{' && bytes.find('\0') == std::string_view::npos &&
         nlohmann::json::accept(bytes);
}

std::string Take(const fs::path& data_dir, const platform::LocalTime& now, bool replace) {
  try {
    const fs::path folder = data_dir / kFolder;
    if (!platform::MakeFolders(folder.string())) return {};
    // A config.json the program could not read is kept aside by the Store; as a snapshot it would
    // only push out one that can be restored.
    const std::optional<std::string> bytes = ReadWhole(data_dir / "config.json");
    if (!bytes) return {};
    char name[64];
    std::snprintf(name, sizeof name, "config-%04d%02d%02d-%02d%02d%02d.json", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::error_code ec;
    if (!replace && fs::exists(folder / name, ec)) return {};
    // Whole or not at all: a copy cut short by a full disk must never become a snapshot.
    if (!platform::WriteFileReplacing((folder / name).string(), *bytes)) return {};
    return name;
  } catch (const std::exception&) {
    return {};
  }
}

bool TakeAndPrune(const fs::path& data_dir, const platform::LocalTime& now) {
  // Without a new copy nothing new is kept, so the older copies all stay.
  if (Take(data_dir, now).empty()) return false;
  try {
    Prune(data_dir / kFolder);
  } catch (const std::exception&) {
    // A snapshot is a convenience; nothing is retried in this run.
  }
  return true;
}

std::optional<std::vector<std::string>> List(const fs::path& data_dir) {
  const fs::path folder = data_dir / kFolder;
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    if (ec) return std::nullopt;
    return names;
  }
  for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code kind_error;
    // An empty file is no restore point: it is what a copy to a full disk left.
    if (it->is_regular_file(kind_error) && it->path().extension() == ".json" && it->file_size(kind_error) > 0 &&
        !kind_error) {
      names.push_back(it->path().filename().string());
    }
  }
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

}  // namespace ConfigSnapshot
