// The files a restore wrote in this run, which the program's own saves then leave alone.
#include <mutex>
#include <set>
#include <string>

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

bool WriteRestored(std::string_view name, std::string_view bytes, int* error) {
  std::lock_guard saving(Store::save_mutex());
  // The settings a restore replaces can be restored in turn, like those of any start.
  if (name == Store::kFileName) {
    const std::string kept = ConfigSnapshot::Take(GetDataDir(), platform::Now());
    if (!kept.empty()) {
      g_activity_log.Add(LogLevel::Config, "Kept the replaced config.json as snapshot " + kept);
    }
  }
  int code = 0;
  const bool ok =
      platform::MakeFolders(GetDataDir(), &code) && platform::WriteFileReplacing(PathOf(name), bytes, &code);
  if (error) *error = code;
  if (!ok) return false;
  RestoredNames& restored = Restored();
  std::lock_guard guard(restored.mutex);
  restored.names.emplace(name);
  return true;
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
