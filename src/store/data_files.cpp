#include "store/data_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "platform/timing.h"

namespace DataFiles {
namespace {

namespace fs = std::filesystem;

// The files of the data folder that are written by replacement, and so may leave a temporary
// (besides the pictures of the library, "bg_lib_<id>.dat" and ".meta", and the copies kept aside).
constexpr std::array<std::string_view, 10> kReplacedFiles = {
    "config.json",   "sequences.json",  "bg_image.dat",        "triggers.json", "stats.json",
    "ui_prefs.json", "custom_font.dat", "bg_library.manifest", "bg_active.dat", "bg_active.meta"};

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
  // A save the user asked for says how it went each time.
  if (!failing.names.emplace(name).second && !ToastQueue::Answering()) return;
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

// What KeepUnreadable and KeepReplaced have kept since the state message last asked.
struct Notices {
  std::mutex mutex;  // a leaf lock
  std::vector<KeptNotice> waiting;
};
Notices& PendingNotices() {
  static auto* notices = new Notices;  // the save thread may keep a copy at exit
  return *notices;
}

// The files that could not be read and of which no copy could be kept yet, each with what was
// wrong with it.
struct UnreadableFiles {
  std::mutex mutex;  // a leaf lock
  std::map<std::string, std::string, std::less<>> held;
};
UnreadableFiles& Unreadable() {
  static auto* files = new UnreadableFiles;  // the save thread may keep a copy at exit
  return *files;
}

std::optional<std::string> HeldReason(std::string_view name) {
  UnreadableFiles& files = Unreadable();
  std::lock_guard guard(files.mutex);
  const auto it = files.held.find(name);
  if (it == files.held.end()) return std::nullopt;
  return it->second;
}

void Tell(std::string text, bool error);

// Holds a file of which no copy could be made; the user hears of it when it becomes held.
void Hold(std::string_view name, std::string_view reason, const std::string& copy_error) {
  {
    UnreadableFiles& files = Unreadable();
    std::lock_guard guard(files.mutex);
    if (!files.held.emplace(std::string(name), std::string(reason)).second) return;
  }
  DiagLog::Write(2, "Could not keep unreadable " + std::string(name) + " (" + std::string(reason) + "): " + copy_error +
                        "; it is not saved until a copy of it is kept");
  Tell(std::string(name) + " could not be read, and no copy of it could be kept (" + copy_error +
           "). The program is not saving " + std::string(name) + " until it can keep one.",
       true);
}

// Before a held file is replaced, it is kept aside: false while that still cannot be done.
bool KeepHeldBeforeSave(std::string_view name) {
  const std::optional<std::string> reason = HeldReason(name);
  if (!reason) return true;
  std::string bytes;
  int error = 0;
  switch (platform::ReadWholeFile(PathOf(name), bytes, &error)) {
    case platform::ReadResult::Ok: return !KeepUnreadable(name, bytes, *reason).empty();
    case platform::ReadResult::Failed: return !KeepUnreadable(name, std::nullopt, *reason).empty();
    default:
      // Gone, or no longer a file: nothing of it is left to lose, and the save reports what is in
      // the way.
      ReleaseHeld(name);
      return true;
  }
}

void Tell(std::string text, bool error) {
  if (error) {
    LogError(text);
  } else {
    g_activity_log.Add(LogLevel::Config, text);
  }
  Notices& notices = PendingNotices();
  std::lock_guard guard(notices.mutex);
  notices.waiting.push_back({std::move(text), error});
}

bool IsHexId(std::string_view text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsStamp(std::string_view text) {
  // YYYYMMDD-HHMMSS, and "-2" to "-99" when a copy of that second existed.
  if (text.size() < 15 || text[8] != '-') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || (i == 15 && text[i] == '-' && text.size() > 16)) continue;
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A file that one of our writers makes in the data folder.
bool IsOurFile(std::string_view name) {
  if (std::find(kReplacedFiles.begin(), kReplacedFiles.end(), name) != kReplacedFiles.end()) return true;
  if (name.starts_with("bg_lib_") && (name.ends_with(".dat") || name.ends_with(".meta"))) {
    const std::string_view rest = name.substr(7);
    return IsHexId(rest.substr(0, rest.find('.')));
  }
  for (const std::string_view file : kReplacedFiles) {
    for (const std::string_view kind : {".unreadable-", ".replaced-"}) {
      if (name.size() > file.size() + kind.size() && name.starts_with(file) &&
          name.substr(file.size(), kind.size()) == kind) {
        return IsStamp(name.substr(file.size() + kind.size()));
      }
    }
  }
  return false;
}

// "<file>.tmp-" and mkostemp's six characters, for a file of ours.
bool IsOurTemporary(std::string_view entry) {
  constexpr std::string_view kTag = ".tmp-";
  if (entry.size() <= kTag.size() + 6) return false;
  const size_t base = entry.size() - kTag.size() - 6;
  return entry.substr(base, kTag.size()) == kTag && IsOurFile(entry.substr(0, base));
}

// Deletes the oldest "<name>.replaced-*" copies until kKeptReplaced remain: their names sort by
// the time they were made.
void PruneReplaced(std::string_view name) {
  const std::string prefix = std::string(name) + ".replaced-";
  std::vector<std::string> copies;
  std::error_code ec;
  for (fs::directory_iterator it(GetDataDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with(prefix) && IsOurFile(entry) && it->is_regular_file(ec)) copies.push_back(entry);
  }
  std::sort(copies.begin(), copies.end());
  for (size_t i = 0; i + kKeptReplaced < copies.size(); ++i) fs::remove(PathOf(copies[i]), ec);
}

// Drops the zero bytes that end a file: a crash while the file was written can leave its new
// size on disk before its content, and a file system then reads the rest as zeros. The JSON reader
// ends a text at its first zero byte, so one before the end would pass its check while hiding
// the rest; the page's reader refuses any. What is wrong, "" when nothing is.
std::string WithoutZeroTail(std::string_view name, std::string& bytes) {
  const size_t last = bytes.find_last_not_of('\0');
  const size_t length = last == std::string::npos ? 0 : last + 1;
  if (length < bytes.size()) {
    DiagLog::Write(1, std::string(name) + " ends in " + std::to_string(bytes.size() - length) +
                          " zero bytes; it is read without them");
    bytes.resize(length);
  }
  if (bytes.find('\0') != std::string::npos) return "a zero byte inside its content";
  return {};
}

}  // namespace

std::string PathOf(std::string_view name) { return GetDataDir() + "/" + std::string(name); }

bool Save(std::string_view name, std::string_view text, std::string_view failure_prefix) {
  return SaveWith(
      name, [text](const platform::PieceWriter& write) { write(text); }, failure_prefix);
}

bool SaveWith(std::string_view name, const std::function<void(const platform::PieceWriter& write)>& produce,
              std::string_view failure_prefix) {
  if (IsRestored(name) || !KeepHeldBeforeSave(name)) return false;
  // A link to a regular file is written through; any other link gives way to the file.
  std::error_code ec;
  const std::string path = PathOf(name);
  const bool cuts_link = fs::is_symlink(fs::symlink_status(path, ec)) && !fs::is_regular_file(fs::status(path, ec));
  const std::string link_target = cuts_link ? fs::read_symlink(path, ec).string() : std::string();
  int error = 0;
  bool ok = false;
  try {
    ok = platform::MakeFolders(GetDataDir(), &error) && platform::WriteFileReplacingWith(path, produce, &error);
  } catch (const std::exception& e) {
    // The content could not be made: nothing was replaced, and no toast (the next save tries
    // again with what the user changes).
    const std::string line = std::string(failure_prefix) + e.what();
    std::fprintf(stderr, "%s\n", line.c_str());
    DiagLog::Write(2, line);
    return false;
  }
  if (ok && cuts_link) {
    DiagLog::Write(1, "Replaced the link " + std::string(name) + " (to " + link_target + ") by a regular file");
  }
  std::string reason;
  if (!ok) {
    reason = platform::ErrorText(error);
    const std::string line = std::string(failure_prefix) + path + ": " + reason;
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
  // Only a plain file moves; a folder in the file's place is left for the saves to report.
  std::error_code ec;
  if (!bytes && !fs::is_regular_file(fs::symlink_status(PathOf(name), ec))) return {};
  const std::string copy = FreeCopyName(name, "unreadable");
  int error = 0;
  const bool kept = bytes ? platform::WriteFileReplacing(PathOf(copy), *bytes, &error)
                          : platform::RenameFile(PathOf(name), PathOf(copy), &error);
  if (!kept) {
    Hold(name, reason, platform::ErrorText(error));
    return {};
  }
  ReleaseHeld(name);
  DiagLog::Write(2, "Kept unreadable " + std::string(name) + " as " + copy + ": " + std::string(reason));
  Tell(std::string(name) + " could not be read; it is kept as " + copy + " in the data folder", true);
  return copy;
}

std::string KeepReplaced(std::string_view name, std::string_view bytes, std::string_view reason) {
  return KeepChanged(name, bytes, reason, "held other sequences than the profile");
}

std::string CopyReplaced(std::string_view name, std::string_view bytes, std::string_view reason) {
  const std::string copy = FreeCopyName(name, "replaced");
  if (!platform::WriteFileReplacing(PathOf(copy), bytes)) return {};
  DiagLog::Write(1, "Kept " + std::string(name) + " as " + copy + " before replacing it: " + std::string(reason));
  PruneReplaced(name);
  return copy;
}

std::string KeepChanged(std::string_view name, std::string_view bytes, std::string_view reason, std::string_view told) {
  const std::string copy = CopyReplaced(name, bytes, reason);
  if (copy.empty()) return {};
  Tell(std::string(name) + " " + std::string(told) + "; it is kept as " + copy + " in the data folder", false);
  return copy;
}

bool IsHeld(std::string_view name) { return HeldReason(name).has_value(); }

void ReleaseHeld(std::string_view name) {
  UnreadableFiles& files = Unreadable();
  std::lock_guard guard(files.mutex);
  if (const auto it = files.held.find(name); it != files.held.end()) files.held.erase(it);
}

std::vector<KeptNotice> TakeKeptNotices() {
  Notices& notices = PendingNotices();
  std::lock_guard guard(notices.mutex);
  return std::exchange(notices.waiting, {});
}

std::optional<std::string> ReadSideFile(std::string_view name, uint64_t max_bytes,
                                        const std::function<std::string(std::string_view bytes)>& check) {
  std::string bytes;
  int error = 0;
  const platform::ReadResult read = platform::ReadRegularFile(PathOf(name), bytes, max_bytes, true, &error);
  std::string problem;
  switch (read) {
    case platform::ReadResult::Ok:
      problem = WithoutZeroTail(name, bytes);
      if (problem.empty()) problem = check(bytes);
      if (problem.empty()) return bytes;
      break;
    case platform::ReadResult::Missing: return std::nullopt;
    case platform::ReadResult::NotRegular:
      DiagLog::Write(1, std::string(name) + " is not a regular file; it is not read");
      return std::nullopt;
    case platform::ReadResult::TooLarge: {
      constexpr uint64_t kMB = 1024 * 1024;
      problem = "larger than " +
                (max_bytes >= kMB ? std::to_string(max_bytes / kMB) + " MB" : std::to_string(max_bytes) + " bytes");
      break;
    }
    case platform::ReadResult::Failed: problem = platform::ErrorText(error); break;
  }
  // Moved, not copied: the page asks again after every reload, and must then find nothing.
  KeepUnreadable(name, std::nullopt, problem);
  return std::nullopt;
}

void RemoveStaleTemporaries() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(GetDataDir(), ec)) {
    const std::string entry_name = entry.path().filename().string();
    if (!IsOurTemporary(entry_name) || !entry.is_regular_file(ec)) continue;
    if (fs::remove(entry.path(), ec)) DiagLog::Write(0, "Removed stale temporary file " + entry_name);
  }
}

void Reset() {
  {
    FailingFiles& failing = Failing();
    std::lock_guard guard(failing.mutex);
    failing.names.clear();
  }
  {
    UnreadableFiles& files = Unreadable();
    std::lock_guard guard(files.mutex);
    files.held.clear();
  }
  TakeKeptNotices();
}

}  // namespace DataFiles
