// A configuration snapshot put back over config.json. A snapshot the program could not load is
// refused with config.json as it was; one it can is in use at once, no save of it is held back,
// and it saves and loads back unchanged.
#include <string>

#include "fuzz_world.h"
#include "store/data_files.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  fuzz_world::BeginPage();
  Store::instance->AddProfile(Profile{});
  Store::instance->StopSaveThread();
  const std::string config = fuzz_world::ReadData(Store::kFileName);
  fuzz_world::WriteData("snapshots/config-20260101-000000.json", fuzz_world::AsText(data, size));
  fuzz_world::TakeToasts();

  fuzz_world::Send(R"({"action":"restoreConfigSnapshot","name":"config-20260101-000000.json"})");
  fuzz_world::CheckPostedJson();
  if (fuzz_world::AnyError(fuzz_world::TakeToasts())) {
    fuzz_world::Check(fuzz_world::ReadData(Store::kFileName) == config, "a refused snapshot changed config.json");
  }
  fuzz_world::Check(!DataFiles::IsRestored(Store::kFileName), "saves of config.json stay held back");
  Store::instance->StopSaveThread();
  fuzz_world::CheckConfigSettles();
  fuzz_world::EndPage();
  return 0;
}
