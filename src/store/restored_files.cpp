// The files a restore wrote in this run, which the program's own saves then leave alone.
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/activity_log.h"
#include "model/shared_helpers.h"
#include "platform/files.h"
#include "platform/timing.h"
#include "store/config_snapshot.h"
#include "store/data_files.h"
#include "store/store.h"

namespace DataFiles {
namespace {

// A leaf lock: the save thread asks while it holds the Store's save mutex.
struct RestoredNames {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};
RestoredNames& Restored() {
  static auto* restored = new RestoredNames;  // the save thread may still save at exit
  return *restored;
}

}  // namespace

namespace {

// A file as it was before the restore: its bytes, or nothing when there was none.
struct Before {
  std::string name;
  std::optional<std::string> bytes;
};

void PutBack(const Before& before) {
  if (before.bytes) {
    platform::WriteFileReplacing(PathOf(before.name), *before.bytes);
  } else {
    std::remove(PathOf(before.name).c_str());
  }
}

// Keeps the file the restore is about to replace; "" when it is kept (or there is nothing to
// keep), else why not.
std::string KeepBefore(const RestoredFile& file, Before& before) {
  std::string bytes;
  int error = 0;
  switch (platform::ReadWholeFile(PathOf(file.name), bytes, &error)) {
    case platform::ReadResult::Missing: return {};
    case platform::ReadResult::Ok: break;
    case platform::ReadResult::NotRegular: return file.name + " in the data folder is not a regular file";
    default: return "could not read the " + file.name + " it would replace: " + platform::ErrorText(error);
  }
  if (bytes == file.bytes) {
    before.bytes = std::move(bytes);
    return {};
  }
  // The settings a restore replaces can be restored in turn, like those of any start. A snapshot
  // of this second may hold what a restore a moment ago replaced; the copy then goes beside it.
  std::string kept = file.name == Store::kFileName ? ConfigSnapshot::Take(GetDataDir(), platform::Now(), false) : "";
  if (!kept.empty()) {
    g_activity_log.Add(LogLevel::Config, "Kept the replaced config.json as snapshot " + kept);
  } else {
    kept = CopyReplaced(file.name, bytes, "replaced by a restore");
    if (kept.empty()) return "could not keep a copy of the " + file.name + " it would replace";
    g_activity_log.Add(LogLevel::Config, "Kept the replaced " + file.name + " as " + kept);
  }
  before.bytes = std::move(bytes);
  return {};
}

}  // namespace

std::string WriteRestored(const std::vector<RestoredFile>& files) {
  std::lock_guard saving(Store::save_mutex());
  int error = 0;
  if (!platform::MakeFolders(GetDataDir(), &error)) return "could not make the data folder: " + platform::ErrorText(error);
  std::vector<Before> befores(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    befores[i].name = files[i].name;
    if (std::string problem = KeepBefore(files[i], befores[i]); !problem.empty()) return problem;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (platform::WriteFileReplacing(PathOf(files[i].name), files[i].bytes, &error)) continue;
    // All or nothing: a half-restored folder would mix the backup with the settings it replaced.
    for (size_t j = 0; j < i; ++j) PutBack(befores[j]);
    return "could not write " + files[i].name + ": " + platform::ErrorText(error);
  }
  for (const RestoredFile& file : files) ReleaseHeld(file.name);
  RestoredNames& restored = Restored();
  std::lock_guard guard(restored.mutex);
  for (const RestoredFile& file : files) restored.names.insert(file.name);
  return {};
}

bool IsRestored(std::string_view name) {
  RestoredNames& restored = Restored();
  std::lock_guard guard(restored.mutex);
  return restored.names.contains(name);
}

void ResetRestored() {
  RestoredNames& restored = Restored();
  std::lock_guard guard(restored.mutex);
  restored.names.clear();
}

}  // namespace DataFiles
