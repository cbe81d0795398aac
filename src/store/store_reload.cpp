// Loading what a restore put into the data folder into the running program, so that the user
// works on, and later saves write over, the restored settings rather than the ones from before.
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/seq_undo_history.h"
#include "platform/files.h"
#include "store/data_files.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"

void Store::AdoptLoaded(Store& loaded) {
  std::unique_lock guard(lock);
  std::shared_lock other(loaded.lock);
  profiles = std::move(loaded.profiles);
  current = loaded.current;
  game_profiles = std::move(loaded.game_profiles);
}

namespace {

// What is wrong with config.json as it is now: "" when it reads whole.
std::string ConfigProblem() {
  std::string bytes;
  int error = 0;
  if (platform::ReadWholeFile(DataFiles::PathOf(Store::kFileName), bytes, &error) != platform::ReadResult::Ok) {
    return platform::ErrorText(error);
  }
  return Store::FileProblem(bytes);
}

}  // namespace

bool ReloadRestoredFiles() {
  if (!Store::instance) {
    DataFiles::ResetRestored();
    return false;
  }
  Store& store = *Store::instance;
  const bool config = DataFiles::IsRestored(Store::kFileName);
  const bool sequences = DataFiles::IsRestored(SeqLibrary::kFileName);
  {
    // No save may write the state from before the restore between the loads and the moment the
    // files are the program's own again; none is wanted afterwards: what is in memory is on disk.
    std::lock_guard saving(Store::save_mutex());
    // A restore writes only settings it has read; this one changed since. The program keeps what
    // it holds, and its saves go on: none may be skipped for the rest of the run.
    if (const std::string problem = config ? ConfigProblem() : ""; !problem.empty()) {
      DiagLog::Write(2, std::string("The restored ") + Store::kFileName + " could not be loaded: " + problem);
      DataFiles::ResetRestored();
      return false;
    }
    if (config) {
      std::unique_ptr<Store> loaded;
      {
        // The load reads the application-wide settings into their one instance.
        std::unique_lock global(GlobalConfig::lock);
        loaded = Store::Load();
      }
      store.AdoptLoaded(*loaded);
    }
    if (sequences) g_seq_library.LoadFile();
    store.DropPendingSave();
    DataFiles::ResetRestored();
  }
  // As at start: the active profile's own sequences win over sequences.json. The library's undo
  // steps belong to the sequences from before.
  if (config || sequences) {
    TakeProfileSequencesAtStart();
    g_seq_undo_history.Clear();
  }
  return true;
}
