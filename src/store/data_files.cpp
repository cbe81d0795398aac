#include "store/data_files.h"

#include <sys/stat.h>

#include <cstdio>

#include "model/diag_log.h"
#include "model/shared_helpers.h"
#include "platform/files.h"
#include "platform/timing.h"

namespace DataFiles {

std::string PathOf(std::string_view name) { return GetDataDir() + "/" + std::string(name); }

bool Save(std::string_view name, std::string_view text, std::string_view failure_prefix) {
  if (IsRestored(name)) return false;
  int error = 0;
  const bool ok =
      platform::MakeFolders(GetDataDir(), &error) && platform::WriteFileReplacing(PathOf(name), text, &error);
  if (!ok) {
    const std::string line = std::string(failure_prefix) + PathOf(name) + ": " + platform::ErrorText(error);
    std::fprintf(stderr, "%s\n", line.c_str());
    DiagLog::Write(2, line);
  }
  return ok;
}

std::string KeepUnreadable(std::string_view name, std::string_view bytes, std::string_view reason) {
  const platform::LocalTime t = platform::Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string copy = std::string(name) + ".unreadable-" + stamp;
  struct stat st {};
  for (int n = 2; stat(PathOf(copy).c_str(), &st) == 0 && n < 100; ++n) {
    copy = std::string(name) + ".unreadable-" + stamp + "-" + std::to_string(n);
  }
  if (!platform::WriteFileReplacing(PathOf(copy), bytes)) return {};
  DiagLog::Write(2, "Kept unreadable " + std::string(name) + " as " + copy + ": " + std::string(reason));
  return copy;
}

}  // namespace DataFiles
