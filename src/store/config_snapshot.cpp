#include "store/config_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace ConfigSnapshot {

std::string Take(const fs::path& data_dir, const platform::LocalTime& now, bool replace) {
  try {
    const fs::path folder = data_dir / kFolder;
    fs::create_directories(folder);
    const fs::path config = data_dir / "config.json";
    if (!fs::exists(config)) return {};
    char name[64];
    std::snprintf(name, sizeof name, "config-%04d%02d%02d-%02d%02d%02d.json", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    if (!replace && fs::exists(folder / name)) return {};
    fs::copy_file(config, folder / name, fs::copy_options::overwrite_existing);
    return name;
  } catch (const std::exception&) {
    return {};
  }
}

bool TakeAndPrune(const fs::path& data_dir, const platform::LocalTime& now) {
  // Without a settings file there is nothing new to keep, so the older copies all stay.
  if (Take(data_dir, now).empty()) return false;
  try {
    const fs::path folder = data_dir / kFolder;
    std::vector<fs::path> snapshots;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      if (e.is_regular_file() && e.path().extension() == ".json") snapshots.push_back(e.path());
    }
    std::sort(snapshots.begin(), snapshots.end());
    for (size_t i = 0; i + kKept < snapshots.size(); ++i) fs::remove(snapshots[i]);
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
    if (it->is_regular_file(kind_error) && it->path().extension() == ".json") {
      names.push_back(it->path().filename().string());
    }
  }
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

}  // namespace ConfigSnapshot
