#pragma once
// The Store's files in the data folder: where they are, replacing them safely, and keeping a
// copy of one that could not be read before the next save replaces it.
#include <string>
#include <string_view>

namespace DataFiles {

// GetDataDir() + "/" + name.
std::string PathOf(std::string_view name);

// Creates the data folder when missing (owner-only, with parents) and replaces the file with the
// text. On failure writes "<failure_prefix><reason>" to the standard error stream and the
// diagnostic log, and returns false.
bool Save(std::string_view name, std::string_view text, std::string_view failure_prefix);

// Copies the file to "<name>.unreadable-YYYYMMDD-HHMMSS" beside it and writes
// "Kept unreadable <name> as <copy>: <reason>" to the diagnostic log. Returns the copy's name,
// or "" when no copy could be made.
std::string KeepUnreadable(std::string_view name, std::string_view bytes, std::string_view reason);

// Files put back from a backup or a snapshot. The running program still holds the settings it
// had; were it to save them, the restore would be undone before the restart that loads it. So a
// restored file is written once, by WriteRestored, and Save leaves it alone for the rest of the
// run. WriteRestored waits for a Store save in progress (the Store's save mutex).
bool WriteRestored(std::string_view name, std::string_view bytes, int* error = nullptr);
bool IsRestored(std::string_view name);
// Tests: no file restored.
void ResetRestored();

}  // namespace DataFiles
