// The per-user folders follow the environment as the desktop's conventions say.
#include "platform/folders.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Overrides one environment variable for a scope, a null value meaning unset; the destructor puts
// back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer from getenv; had_ tells a variable
    // set to an empty string from an unset one.
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as string literals do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST(LinuxFolders, EnvironmentAndDefaults) {
  ScopedEnv home("HOME", "/home/u/");
  {
    ScopedEnv data("TAVRIN_DATA_DIR", "/srv/tavrin/");
    EXPECT_EQ(platform::DataFolder(), "/srv/tavrin");
  }
  // Stays unset for the whole table, since a value from the caller's environment would replace the
  // default under HOME.
  ScopedEnv no_data("TAVRIN_DATA_DIR", nullptr);
  struct Case {
    const char* var;
    const char* value;
    std::string (*get)();
    std::string expect;
  };
  // A relative XDG_DATA_HOME counts as unset, and RuntimeFolder has no default, so it gives an
  // empty string.
  const Case kCases[] = {
      {"XDG_DATA_HOME", nullptr, platform::DataFolder, "/home/u/.local/share/Tavrin"},
      {"XDG_DATA_HOME", "/x/share", platform::DataFolder, "/x/share/Tavrin"},
      {"XDG_DATA_HOME", "relative/share", platform::DataFolder, "/home/u/.local/share/Tavrin"},
      {"XDG_CONFIG_HOME", nullptr, platform::ConfigFolder, "/home/u/.config"},
      {"XDG_CONFIG_HOME", "/c", platform::ConfigFolder, "/c"},
      {"XDG_STATE_HOME", nullptr, platform::StateFolder, "/home/u/.local/state"},
      {"XDG_RUNTIME_DIR", nullptr, platform::RuntimeFolder, ""},
      {"XDG_RUNTIME_DIR", "/run/user/1000", platform::RuntimeFolder, "/run/user/1000"},
      {"TMPDIR", nullptr, platform::TempFolder, "/tmp"},
      {"TMPDIR", "/var/tmp/", platform::TempFolder, "/var/tmp"},
  };
  for (const Case& c : kCases) {
    ScopedEnv e(c.var, c.value);
    EXPECT_EQ(c.get(), c.expect) << c.var << "=" << (c.value ? c.value : "(unset)");
  }
}
