#include "fuzz_world.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/seq_undo_history.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "store/data_files.h"
#include "store/seq_library.h"
#include "store/store.h"

namespace fuzz_world {
namespace {

const std::string& Root() {
  static const std::string root = [] {
    // Every save is flushed to disk: in memory where there is such a folder, it costs nothing.
    std::error_code ec;
    const std::string base =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/tavrin-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return root;
}

std::string DataFolder() { return Root() + "/Tavrin"; }

// Files of the data folder kept aside as unreadable.
size_t KeptCopies() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder(), ec)) {
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

void Begin() {
  if (Store::instance) Store::instance->StopSaveThread();
  Store::instance.reset();
  platform::fake::Reset();
  platform::fake::FolderPaths().data = DataFolder();
  platform::fake::FolderPaths().runtime = Root();
  std::error_code ec;
  std::filesystem::remove_all(DataFolder(), ec);
  std::filesystem::create_directories(DataFolder(), ec);
  DiagLog::Reset();
  DataFiles::Reset();
  GlobalConfig::Reset();
  g_seq_library.Reset();
  g_seq_undo_history.Clear();
  g_activity_log.Clear();
  g_toast_manager.Clear();
}

std::string ReadData(std::string_view name) {
  std::ifstream in(DataFolder() + "/" + std::string(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteData(std::string_view name, std::string_view bytes) {
  std::ofstream(DataFolder() + "/" + std::string(name), std::ios::binary) << bytes;
}

void Check(bool condition, std::string_view what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace {

// Loads config.json again and saves it; the file's text afterwards.
std::string ReloadAndSaveConfig() {
  const size_t kept = KeptCopies();
  Store::instance.reset();
  GlobalConfig::Reset();
  Store::instance = Store::Load();
  Check(KeptCopies() == kept, "a saved config.json could not be read back");
  Check(Store::instance->Save(), "a loaded configuration could not be saved");
  return ReadData(Store::kFileName);
}

std::string ReloadAndSaveSequences() {
  const size_t kept = KeptCopies();
  g_seq_library.LoadFile();
  Check(KeptCopies() == kept, "a saved sequences.json could not be read back");
  Check(g_seq_library.Save(), "loaded sequences could not be saved");
  return ReadData(SeqLibrary::kFileName);
}

}  // namespace

void CheckConfigSettles() {
  Check(Store::instance->Save(), "the configuration could not be saved");
  // The first load may repair what it reads; from then on a load and a save change nothing.
  const std::string first = ReloadAndSaveConfig();
  Check(ReloadAndSaveConfig() == first, "config.json changed on a second load and save");
}

void CheckSequencesSettle() {
  Check(g_seq_library.Save(), "the sequence library could not be saved");
  const std::string first = ReloadAndSaveSequences();
  Check(ReloadAndSaveSequences() == first, "sequences.json changed on a second load and save");
}

}  // namespace fuzz_world
