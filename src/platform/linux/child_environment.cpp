/*
 * Keeps a process-wide list of the variable names SetOwnVariable adds, which both launch paths
 * consult to leave those variables out of a child's environment.
 */
#include "platform/linux/child_environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace platform {
namespace {

// Written only while no other thread runs, read afterwards.
std::vector<std::string>& OwnNames() {
  // Never deleted, so the list stays usable while statics are destroyed at exit.
  static std::vector<std::string>* names = new std::vector<std::string>;
  return *names;
}

bool IsOwn(const char* entry) {
  for (const std::string& name : OwnNames()) {
    // The '=' test demands the whole name: "FOO" matches "FOO=1" but not "FOOBAR=1", where
    // entry[3] is 'B'.
    if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
  }
  return false;
}

}  // namespace

void SetOwnVariable(const char* name, const char* value) {
  std::vector<std::string>& names = OwnNames();
  std::erase(names, name);
  if (std::getenv(name)) return;
  setenv(name, value, 0);
  names.emplace_back(name);
}

std::vector<char*> ChildEnvironment() {
  std::vector<char*> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!IsOwn(*entry)) entries.push_back(*entry);
  }
  // The array ends in a null pointer like environ itself, even when nothing was kept.
  entries.push_back(nullptr);
  return entries;
}

void KeepOwnVariablesOut(GAppLaunchContext* context) {
  for (const std::string& name : OwnNames()) g_app_launch_context_unsetenv(context, name.c_str());
}

}  // namespace platform
