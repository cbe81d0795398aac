// A sequence file chosen for import, read as the import command reads it; what was imported
// must save and load back unchanged, in both files.
#include <memory>

#include "fuzz_world.h"
#include "model/json_read.h"
#include "store/seq_import.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  Store::instance = std::make_unique<Store>();
  const nlohmann::json value = JsonRead::ParseOrDiscarded(fuzz_world::AsText(data, size));
  if (!value.is_discarded()) ImportSequences(value);
  Store::instance->StopSaveThread();
  fuzz_world::CheckSequencesSettle();
  fuzz_world::CheckConfigSettles();
  Store::instance.reset();
  return 0;
}
