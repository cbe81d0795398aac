// sequences.json as found on disk: loaded, saved, and loaded and saved again.
#include "fuzz_world.h"
#include "store/seq_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  fuzz_world::WriteData(SeqLibrary::kFileName, fuzz_world::AsText(data, size));
  g_seq_library.LoadFile();
  fuzz_world::CheckSequencesSettle();
  return 0;
}
