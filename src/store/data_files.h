#pragma once
// The Store's files in the data folder: where they are, replacing them safely, keeping a copy of
// one that could not be read (or is about to be replaced by a newer copy held elsewhere) before
// the next save replaces it, and clearing what a killed save left behind.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace DataFiles {

// GetDataDir() + "/" + name.
std::string PathOf(std::string_view name);

// Creates the data folder when missing (owner-only, with parents) and replaces the file with the
// text. On failure writes "<failure_prefix><reason>" to the standard error stream and the
// diagnostic log, and raises the error toast "Could not save <name>: <reason>" once: the next
// failures of the same file stay quiet until a save of it succeeds again, except a save that
// answers the user (under a ToastQueue::AnswerScope), which always says so.
bool Save(std::string_view name, std::string_view text, std::string_view failure_prefix);

// Save of a text made piece by piece by produce (a large file is never held whole). An exception
// from produce (a text that is not UTF-8) fails the save like a write, without the toast, and
// leaves the file as it was.
bool SaveWith(std::string_view name, const std::function<void(const platform::PieceWriter& write)>& produce,
              std::string_view failure_prefix);

// Save of the value as the library's indented text (two spaces). A value that cannot be written
// (a string that is not UTF-8) fails like a write, without the toast.
bool SaveJson(std::string_view name, const nlohmann::json& value, std::string_view failure_prefix);

// Keeps a file that could not be read as "<name>.unreadable-YYYYMMDD-HHMMSS" beside it and writes
// "Kept unreadable <name> as <copy>: <reason>" to the diagnostic log. With its bytes the file is
// copied; without them (the file exists but could not be read) it is renamed, so that nothing can
// replace it unseen. The user is told too: an ERROR line in the activity log and a notice that
// the next state message shows as an error toast, both naming the copy. Returns the copy's name,
// or "" when none could be made.
//
// A regular file of which no copy could be made (a full or read-only disk) is held: the saves of
// its name write nothing until a copy of it is kept, which each of them tries first (Save and
// SaveWith). The user is told once that it is held, which file, why, and that it is not saved.
std::string KeepUnreadable(std::string_view name, std::optional<std::string_view> bytes, std::string_view reason);
// Whether the file is held by KeepUnreadable.
bool IsHeld(std::string_view name);
// The file is held no more: what it held was kept another way (a restore's copy), or is gone.
void ReleaseHeld(std::string_view name);

// Copies the bytes to "<name>.replaced-YYYYMMDD-HHMMSS" beside the file and writes
// "Kept <name> as <copy> before replacing it: <reason>" to the diagnostic log; the user is told as
// for KeepUnreadable, with a warning. Only the newest kKeptReplaced copies of a file stay. Returns
// the copy's name, or "" when none could be made.
inline constexpr size_t kKeptReplaced = 5;
std::string KeepReplaced(std::string_view name, std::string_view bytes, std::string_view reason);
// The copy of KeepReplaced without telling the user (the caller does).
std::string CopyReplaced(std::string_view name, std::string_view bytes, std::string_view reason);

// KeepReplaced with the user told in other words: "<name> <told>; it is kept as <copy> in the
// data folder". For a file that is replaced by a changed copy of itself.
std::string KeepChanged(std::string_view name, std::string_view bytes, std::string_view reason, std::string_view told);

// What was kept aside since the last call, for the user: the text and whether it is an error
// (else a warning). The state message turns each into a toast; they wait for it, however late
// the page starts.
struct KeptNotice {
  std::string text;
  bool error = true;
};
std::vector<KeptNotice> TakeKeptNotices();

// A file the page keeps through the program (its triggers, statistics, preferences, font, picture
// list, pictures), read whole when it is a regular file of at most max_bytes whose content passes
// check (which returns "" for content it accepts, else what is wrong with it). Zero bytes at its
// end, where a crash during a write leaves them, are not part of the content; a zero byte before
// the end is damage. A file that cannot be read, is too large or fails the check is moved aside
// with KeepUnreadable, so that the page's next save cannot replace it; something that is not a
// regular file (a pipe, a folder) is left for the next save to replace or report. Nothing, then,
// and nothing for a missing file.
std::optional<std::string> ReadSideFile(std::string_view name, uint64_t max_bytes,
                                        const std::function<std::string(std::string_view bytes)>& check);

// Removes the temporary files that a writer of the data folder leaves when it is killed before
// its rename ("<file>.tmp-XXXXXX" of the program's own files, of the pictures of the library and
// of the copies kept aside). Only at start, before anything saves.
void RemoveStaleTemporaries();

// Forgets which files are failing to save or held, and the notices not yet taken (tests).
void Reset();

// Files put back from a backup or a snapshot. Until the running program has loaded them
// (ReloadRestoredFiles), it still holds the settings it had, and saving those would undo the
// restore; so Save leaves a file written by WriteRestored alone until ResetRestored. A held file
// that a restore replaces is held no more: the restore keeps a copy of what it replaces first.
struct RestoredFile {
  std::string name;  // one of the program's own files
  std::string bytes;
};
// Puts the files into the data folder as one change, while no Store save runs (the Store's save
// mutex). First each file that would be replaced by other bytes is kept: config.json in the
// snapshots folder, as every start keeps it, any other as a "<name>.replaced-" copy beside it;
// each copy is named in the activity log. Then the files are written. When a copy cannot be made
// nothing is written; when a file cannot be written, those written before it get their old
// content back. Returns "" when all were written, else what failed.
std::string WriteRestored(const std::vector<RestoredFile>& files);
bool IsRestored(std::string_view name);
// The restored files are the program's own again (they were loaded), or, in tests, none.
void ResetRestored();

}  // namespace DataFiles
