/*
 * Takes a program's name from its executable path, and turns to the argument list only when that
 * name is a Windows loader's.
 */
#include <string>

#include "platform/process.h"

namespace platform {
namespace {

std::string AfterLastSlash(const std::string& path, bool backslash_too) {
  const size_t cut = path.find_last_of(backslash_too ? "\\/" : "/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsWindowsLoader(const std::string& name) {
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

}  // namespace

std::string ImageNameFromProc(const std::string& exe_path, const std::string& cmdline) {
  std::string name = AfterLastSlash(exe_path, false);
  // The kernel marks an executable replaced on disk.
  if (const size_t deleted = name.rfind(" (deleted)"); deleted != std::string::npos && deleted + 10 == name.size()) {
    name.resize(deleted);
  }
  if (!IsWindowsLoader(name)) return name;
  // With no NUL in the list, find gives npos and the whole text counts as the first argument.
  const std::string first = cmdline.substr(0, cmdline.find('\0'));
  const std::string program = AfterLastSlash(first, true);
  // An empty list, or a first argument that ends in a slash, leaves no name, so the loader's own
  // is returned.
  return program.empty() ? name : program;
}

}  // namespace platform
