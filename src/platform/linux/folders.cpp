/*
 * Resolves per-user folders from environment variables and returns each as a path string, creating
 * nothing on disk. The XDG lookups share one helper, which falls back to a folder under the home
 * directory. An empty result means no base folder was found, so callers must test for it.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The size check keeps the root itself: "/home/u//" becomes "/home/u", but "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Home() {
  std::string home = Env("HOME");
  if (home.empty()) {
    // Without HOME, the passwd entry of the effective user decides.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return WithoutTrailingSlash(home);
}

// An XDG variable counts only when it holds an absolute path; otherwise the home-relative default.
std::string XdgFolder(const char* variable, const char* home_relative) {
  const std::string v = Env(variable);
  if (!v.empty() && v[0] == '/') return WithoutTrailingSlash(v);
  const std::string home = Home();
  return home.empty() ? std::string() : home + home_relative;
}

}  // namespace

std::string LocalDataRoot() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string DataFolder() {
  const std::string overridden = Env("TAVRIN_DATA_DIR");
  // Unlike the XDG variables, this override is accepted even when relative.
  if (!overridden.empty()) return WithoutTrailingSlash(overridden);
  const std::string root = LocalDataRoot();
  return root.empty() ? root : root + "/Tavrin";
}

std::string TempFolder() {
  const std::string tmp = Env("TMPDIR");
  return tmp.empty() || tmp[0] != '/' ? std::string("/tmp") : WithoutTrailingSlash(tmp);
}

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string RuntimeFolder() {
  const std::string v = Env("XDG_RUNTIME_DIR");
  return !v.empty() && v[0] == '/' ? WithoutTrailingSlash(v) : std::string();
}

std::string StateFolder() { return XdgFolder("XDG_STATE_HOME", "/.local/state"); }

}  // namespace platform
