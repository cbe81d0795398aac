// A backup file chosen for restore, over a data folder that holds the user's settings, sequences,
// picture and side files. A restore that fails must leave every file as it was; one that succeeds
// may change only the files a backup is made of (keeping what they held), loads them at once, and
// leaves no save held back: the settings then save and load back unchanged.
#include <map>
#include <string>

#include "fuzz_world.h"
#include "model/sequence_store.h"
#include "store/data_files.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"

namespace {

bool MayChange(const std::string& name) {
  for (const char* file : {"config.json", "sequences.json", "bg_active.dat", "bg_active.meta"}) {
    if (name == file || name.starts_with(std::string(file) + ".replaced-")) return true;
  }
  return name.starts_with("snapshots/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  fuzz_world::BeginPage();
  Sequence mine;
  mine.id = "s20260101000000000001";
  mine.name = "Mine";
  g_seq_library.Append(mine);
  SyncSequencesToProfile();
  Store::instance->StopSaveThread();
  fuzz_world::WriteData("bg_active.dat", "UjBsRw==");
  fuzz_world::WriteData("bg_active.meta", "gif\r\n");
  fuzz_world::WriteData("triggers.json", "[]");
  fuzz_world::WriteData("stats.json", R"({"allTimeClicks":123456})");
  const std::map<std::string, std::string> before = fuzz_world::DataFolderFiles();
  fuzz_world::TakeToasts();

  fuzz_world::PickFile(fuzz_world::AsText(data, size));
  fuzz_world::Send(R"({"action":"backupImport"})");
  fuzz_world::CheckPostedJson();
  const std::map<std::string, std::string> after = fuzz_world::DataFolderFiles();
  if (fuzz_world::AnyError(fuzz_world::TakeToasts())) {
    fuzz_world::Check(after == before, "a refused restore changed the data folder");
  } else {
    for (const auto& [name, bytes] : before) {
      const auto it = after.find(name);
      fuzz_world::Check(it != after.end(), "a restore removed " + name);
      fuzz_world::Check(it->second == bytes || MayChange(name), "a restore wrote " + name);
    }
    for (const auto& [name, bytes] : after) {
      fuzz_world::Check(before.contains(name) || MayChange(name), "a restore made " + name);
    }
  }
  for (const char* file : {"config.json", "sequences.json", "bg_active.dat", "bg_active.meta"}) {
    fuzz_world::Check(!DataFiles::IsRestored(file), std::string("saves of ") + file + " stay held back");
  }
  Store::instance->StopSaveThread();
  fuzz_world::CheckConfigSettles();
  fuzz_world::CheckSequencesSettle();
  fuzz_world::EndPage();
  return 0;
}
