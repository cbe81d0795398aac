// A status file in the folder that instances of other users' sessions share: anyone on the machine
// may write it. The link reads it as a peer when it names another instance and is fresh, deletes
// it when it is stale, and passes it over otherwise.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/session_link.h"
#include "fuzz_world.h"
#include "platform/timing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_world::Begin();
  SessionLink::Reset();
  const std::string folder = fuzz_world::ScratchPath("link");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  SessionLink::folder = folder;
  SessionLink::own_id = "s1_p100";
  const std::string text(fuzz_world::AsText(data, size));
  const std::string file = folder + "/peer.qm";
  std::ofstream(file, std::ios::binary) << text;

  SessionLink::ReadPeers();
  const SessionLink::Status parsed = SessionLink::ParseStatus(text);
  const bool other = !parsed.id.empty() && parsed.id != SessionLink::own_id;
  const bool stale = parsed.updatedAt < platform::WallClockSeconds() - 12;
  const bool listed = other && !stale;
  fuzz_world::Check(SessionLink::peers.size() == (listed ? 1u : 0u), "the peer list does not match the file");
  if (listed) {
    fuzz_world::Check(SessionLink::peers[0].id == parsed.id && !SessionLink::peers[0].self, "a peer read wrong");
  }
  fuzz_world::Check(std::filesystem::exists(file, ec) == !(other && stale), "a status file kept or deleted wrongly");
  SessionLink::Reset();
  return 0;
}
