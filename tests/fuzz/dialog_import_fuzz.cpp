// A file chosen in the open dialog of one import command (TAVRIN_FUZZ_ACTION: importAllData,
// outputImportAll or importProfile), read as the command reads it. An import only adds: the
// profiles, outputs and sequences the user had stay as they were. Whatever it took must save and
// load back unchanged, in both files, and every text posted to the page must be JSON.
#include <string>
#include <vector>

#include "fuzz_world.h"
#include "model/sequence_store.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"

namespace {

std::vector<std::string> ProfileNames() {
  std::vector<std::string> names;
  for (const ProfileSummary& p : Store::instance->ProfileSummaries()) names.push_back(p.name);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  fuzz_world::BeginPage();
  Profile second;
  second.name = "Second";
  Store::instance->AddProfile(second);
  Sequence mine;
  mine.id = "s20260101000000000001";
  mine.name = "Mine";
  g_seq_library.Append(mine);
  SyncSequencesToProfile();
  const std::vector<std::string> names = ProfileNames();
  const size_t outputs = Store::instance->CopyCurrentProfile().cfg.outputs.size();

  fuzz_world::PickFile(fuzz_world::AsText(data, size));
  fuzz_world::Send(std::string(R"({"action":")") + TAVRIN_FUZZ_ACTION + "\"}");
  fuzz_world::CheckPostedJson();
  const std::vector<std::string> now = ProfileNames();
  fuzz_world::Check(now.size() >= names.size() && std::equal(names.begin(), names.end(), now.begin()),
                    "an import changed the profiles the user had");
  fuzz_world::Check(Store::instance->CopyCurrentProfile().cfg.outputs.size() >= outputs,
                    "an import removed outputs");
  fuzz_world::Check(g_seq_library.FindById(mine.id).has_value(), "an import removed a sequence");
  Store::instance->StopSaveThread();
  fuzz_world::CheckSequencesSettle();
  fuzz_world::CheckConfigSettles();
  fuzz_world::EndPage();
  return 0;
}
