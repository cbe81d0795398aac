// A file the page keeps through the program, as the user's data folder may hold it, read by the
// command that hands it to the page; or a trigger-chord list as the page sends it. The first byte
// picks which ('0' to '7'), the rest is the content. A file the program cannot read is moved
// aside whole, never lost: its bytes are still in the data folder afterwards. Every text posted to
// the page must be JSON, and the settings still save and load back unchanged.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_world.h"
#include "model/shared_helpers.h"
#include "store/store.h"
#include "ui/state_message.h"

namespace {

struct Target {
  const char* file;  // nullptr: the content is the page's chord list
  const char* command;
};

constexpr Target kTargets[] = {
    {"triggers.json", R"({"action":"getTriggers"})"},
    {"stats.json", R"({"action":"loadStats"})"},
    {"ui_prefs.json", R"({"action":"getUiPrefs"})"},
    {"custom_font.dat", R"({"action":"getCustomFont"})"},
    {"bg_library.manifest", R"({"action":"bgLibGet"})"},
    {"bg_active.dat", R"({"action":"requestBgImageDataUrl"})"},
    {"bg_active.meta", R"({"action":"requestBgImageDataUrl"})"},
    {nullptr, nullptr},
};

bool HeldSomewhere(const std::map<std::string, std::string>& files, const std::string& bytes) {
  for (const auto& [name, content] : files) {
    if (content == bytes) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Target& target = kTargets[data[0] % std::size(kTargets)];
  const std::string content(fuzz_world::AsText(data + 1, size - 1));
  fuzz_world::Begin();
  fuzz_world::BeginPage();
  // The active profile shows the picture, so that the picture's reader runs.
  Profile shows = Store::instance->CopyCurrentProfile();
  shows.cfg.bg_anim_type = "image";
  Store::instance->UpdateCurrentProfile(std::move(shows));

  if (target.file) {
    fuzz_world::WriteData(target.file, content);
    fuzz_world::Send(target.command);
    fuzz_world::Check(content.empty() || HeldSomewhere(fuzz_world::DataFolderFiles(), content),
                      std::string("the content of ") + target.file + " is gone");
  } else {
    const std::string b64 = Base64Encode(std::vector<uint8_t>(content.begin(), content.end()));
    fuzz_world::Send(R"({"action":"setTriggerChords","b64":")" + b64 + "\"}");
  }
  StateMessage::Send(true);
  fuzz_world::CheckPostedJson();
  Store::instance->StopSaveThread();
  fuzz_world::CheckConfigSettles();
  fuzz_world::EndPage();
  return 0;
}
