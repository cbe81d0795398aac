#pragma once
// The Store's files in the data folder: where they are, replacing them safely, keeping a copy of
// one that could not be read (or is about to be replaced by a newer copy held elsewhere) before
// the next save replaces it, and clearing what a killed save left behind.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace DataFiles {

// GetDataDir() + "/" + name.
std::string PathOf(std::string_view name);

// Creates the data folder when missing (owner-only, with parents) and replaces the file with the
// text. On failure writes "<failure_prefix><reason>" to the standard error stream and the
// diagnostic log, and raises the error toast "Could not save <name>: <reason>" once: the next
// failures of the same file stay quiet until a save of it succeeds again.
bool Save(std::string_view name, std::string_view text, std::string_view failure_prefix);

// Save of the value as the library's indented text (two spaces). A value that cannot be written
// (a string that is not UTF-8) fails like a write, without the toast.
bool SaveJson(std::string_view name, const nlohmann::json& value, std::string_view failure_prefix);

// Keeps a file that could not be read as "<name>.unreadable-YYYYMMDD-HHMMSS" beside it and writes
// "Kept unreadable <name> as <copy>: <reason>" to the diagnostic log. With its bytes the file is
// copied; without them (the file exists but could not be read) it is renamed, so that nothing can
// replace it unseen. Returns the copy's name, or "" when none could be made.
std::string KeepUnreadable(std::string_view name, std::optional<std::string_view> bytes, std::string_view reason);

// Copies the bytes to "<name>.replaced-YYYYMMDD-HHMMSS" beside the file and writes
// "Kept <name> as <copy> before replacing it: <reason>" to the diagnostic log. Returns the copy's
// name, or "" when none could be made.
std::string KeepReplaced(std::string_view name, std::string_view bytes, std::string_view reason);

// Removes "<file>.tmp-XXXXXX" files of the program's own data files, left by a save that was
// killed before its rename. Only at start, before anything saves.
void RemoveStaleTemporaries();

// Forgets which files are failing to save (tests).
void Reset();

// Files put back from a backup or a snapshot. Until the running program has loaded them
// (ReloadRestoredFiles), it still holds the settings it had, and saving those would undo the
// restore; so Save leaves a file written by WriteRestored alone until ResetRestored. WriteRestored
// waits for a Store save in progress (the Store's save mutex).
bool WriteRestored(std::string_view name, std::string_view bytes, int* error = nullptr);
bool IsRestored(std::string_view name);
// The restored files are the program's own again (they were loaded), or, in tests, none.
void ResetRestored();

}  // namespace DataFiles
