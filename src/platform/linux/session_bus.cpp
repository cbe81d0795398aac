/*
 * Walks the address list entry by entry and stops at the first that may answer, checking socket
 * paths with stat alone.
 */
#include "platform/linux/session_bus.h"

#include <sys/stat.h>

namespace platform {
namespace {

bool IsSocket(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool SessionBusMayAnswer(std::string_view address, const std::string& runtime_dir) {
  if (address.empty()) return !runtime_dir.empty() && IsSocket(runtime_dir + "/bus");
  constexpr std::string_view kPath = "unix:path=";
  while (!address.empty()) {
    const size_t end = address.find(';');
    const std::string_view entry = address.substr(0, end);
    address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    if (entry.empty()) continue;
    if (!entry.starts_with(kPath)) return true;
    // Without a comma, npos less the prefix length is still huge, so substr takes the rest;
    // "unix:path=/run/bus,guid=1" gives 18 - 10 = 8 characters, "/run/bus".
    const std::string_view path = entry.substr(kPath.size(), entry.find(',') - kPath.size());
    if (IsSocket(std::string(path))) return true;
  }
  return false;
}

}  // namespace platform
