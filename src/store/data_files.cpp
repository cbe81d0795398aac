#include "store/data_files.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "model/diag_log.h"
#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "platform/timing.h"

namespace DataFiles {
namespace {

// The files of the data folder that are written by replacement, and so may leave a temporary.
constexpr std::array<std::string_view, 3> kReplacedFiles = {"config.json", "sequences.json", "bg_image.dat"};

// The files whose last save failed; each has had its one error toast.
struct FailingFiles {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};
FailingFiles& Failing() {
  static auto* failing = new FailingFiles;  // the save thread may still save at exit
  return *failing;
}

void NoteOutcome(std::string_view name, bool ok, const std::string& reason) {
  FailingFiles& failing = Failing();
  std::lock_guard guard(failing.mutex);
  if (ok) {
    if (const auto it = failing.names.find(name); it != failing.names.end()) failing.names.erase(it);
    return;
  }
  if (!failing.names.emplace(name).second) return;
  ToastQueue::Error("Could not save " + std::string(name) + ": " + reason);
}

// "<name>.<kind>-YYYYMMDD-HHMMSS", with "-2", "-3" ... when a copy of that second exists.
std::string FreeCopyName(std::string_view name, std::string_view kind) {
  const platform::LocalTime t = platform::Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const std::string base = std::string(name) + "." + std::string(kind) + "-" + stamp;
  std::string copy = base;
  struct stat st {};
  for (int n = 2; lstat(PathOf(copy).c_str(), &st) == 0 && n < 100; ++n) copy = base + "-" + std::to_string(n);
  return copy;
}

bool IsTemporaryOf(std::string_view entry, std::string_view file) {
  // mkostemp's six characters follow ".tmp-".
  constexpr std::string_view kTag = ".tmp-";
  return entry.size() == file.size() + kTag.size() + 6 && entry.starts_with(file) &&
         entry.substr(file.size(), kTag.size()) == kTag;
}

}  // namespace

std::string PathOf(std::string_view name) { return GetDataDir() + "/" + std::string(name); }

bool Save(std::string_view name, std::string_view text, std::string_view failure_prefix) {
  if (IsRestored(name)) return false;
  int error = 0;
  const bool ok =
      platform::MakeFolders(GetDataDir(), &error) && platform::WriteFileReplacing(PathOf(name), text, &error);
  std::string reason;
  if (!ok) {
    reason = platform::ErrorText(error);
    const std::string line = std::string(failure_prefix) + PathOf(name) + ": " + reason;
    std::fprintf(stderr, "%s\n", line.c_str());
    DiagLog::Write(2, line);
  }
  NoteOutcome(name, ok, reason);
  return ok;
}

bool SaveJson(std::string_view name, const nlohmann::json& value, std::string_view failure_prefix) {
  std::string text;
  try {
    // Our own reader refuses deeper files; writing one would cost the user the whole file.
    JsonRead::RequireReadableDepth(value);
    text = value.dump(2);
  } catch (const std::exception& e) {
    const std::string line = std::string(failure_prefix) + e.what();
    std::fprintf(stderr, "%s\n", line.c_str());
    DiagLog::Write(2, line);
    return false;
  }
  return Save(name, text, failure_prefix);
}

std::string KeepUnreadable(std::string_view name, std::optional<std::string_view> bytes, std::string_view reason) {
  const std::string copy = FreeCopyName(name, "unreadable");
  if (bytes) {
    if (!platform::WriteFileReplacing(PathOf(copy), *bytes)) return {};
  } else {
    // Only a plain file moves; a folder in the file's place is left for the saves to report.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(PathOf(name), ec)) return {};
    if (std::rename(PathOf(name).c_str(), PathOf(copy).c_str()) != 0) return {};
  }
  DiagLog::Write(2, "Kept unreadable " + std::string(name) + " as " + copy + ": " + std::string(reason));
  return copy;
}

std::string KeepReplaced(std::string_view name, std::string_view bytes, std::string_view reason) {
  const std::string copy = FreeCopyName(name, "replaced");
  if (!platform::WriteFileReplacing(PathOf(copy), bytes)) return {};
  DiagLog::Write(1, "Kept " + std::string(name) + " as " + copy + " before replacing it: " + std::string(reason));
  return copy;
}

void RemoveStaleTemporaries() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(GetDataDir(), ec)) {
    const std::string entry_name = entry.path().filename().string();
    for (const std::string_view file : kReplacedFiles) {
      if (!IsTemporaryOf(entry_name, file) || !entry.is_regular_file(ec)) continue;
      if (std::filesystem::remove(entry.path(), ec)) DiagLog::Write(0, "Removed stale temporary file " + entry_name);
    }
  }
}

void Reset() {
  FailingFiles& failing = Failing();
  std::lock_guard guard(failing.mutex);
  failing.names.clear();
}

}  // namespace DataFiles
