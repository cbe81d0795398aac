/*
 * Locates the current login's local application data folder inside a Wine prefix, and gives an
 * empty string unless that folder exists.
 */
#include "platform/compat_folders.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/shared_folder.h"

namespace platform {
namespace {

std::string Prefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  // An unset, empty or relative WINEPREFIX falls through to .wine under HOME, which must be
  // absolute too.
  if (prefix && prefix[0] == '/') return prefix;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return {};
  return std::string(home) + "/.wine";
}

}  // namespace

std::string CompatLocalAppDataFolder() {
  const std::string prefix = Prefix();
  std::string login;
  if (prefix.empty() || !LoginName(&login)) return {};
  const std::string folder = prefix + "/drive_c/users/" + login + "/AppData/Local";
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return folder;
}

}  // namespace platform
