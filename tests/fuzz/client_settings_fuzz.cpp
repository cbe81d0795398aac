// The game client's settings file, which the frame-rate unlock edits: whatever a launcher or the
// user left in it. A settings object must stay one, with the unlock's three entries set and every
// other entry as it was.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_world.h"
#include "model/fps_unlock.h"
#include "model/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz_world::AsText(data, size));
  const std::string local = fuzz_world::ScratchPath("local");
  const std::filesystem::path file = local + "/Roblox/ClientSettings/ClientAppSettings.json";
  std::error_code ec;
  std::filesystem::remove_all(local, ec);
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::binary) << text;

  FpsUnlock::ApplyIn(local, 240);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  if (JsonRead::ParseOrDiscarded(text).is_discarded()) return 0;  // not JSON: edited as text
  const nlohmann::json before = nlohmann::json::parse(text, nullptr, false);
  if (!before.is_object()) return 0;
  const nlohmann::json after = nlohmann::json::parse(written.str(), nullptr, false);
  fuzz_world::Check(after.is_object(), "the unlock garbled a settings object: " + written.str());
  fuzz_world::Check(after.value("DFIntTaskSchedulerTargetFps", nlohmann::json()) == 240 &&
                        after.value("FFlagTaskSchedulerLimitTargetFpsTo240", nlohmann::json()) == false &&
                        after.value("FFlagTaskSchedulerLimitTargetFpsTo2402", nlohmann::json()) == false,
                    "the unlock's entries are not set: " + written.str());
  for (const auto& [key, value] : before.items()) {
    if (key.starts_with("DFIntTaskSchedulerTargetFps") || key.starts_with("FFlagTaskSchedulerLimitTargetFpsTo240")) {
      continue;
    }
    fuzz_world::Check(after.contains(key) && after[key] == value, "the unlock changed the entry " + key);
  }
  return 0;
}
