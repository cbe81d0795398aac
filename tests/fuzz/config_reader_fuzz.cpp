// config.json as found on disk: loaded, saved, and loaded and saved again.
#include "fuzz_world.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  fuzz_world::WriteData(Store::kFileName, fuzz_world::AsText(data, size));
  Store::instance = Store::Load();
  fuzz_world::CheckConfigSettles();
  Store::instance.reset();
  return 0;
}
