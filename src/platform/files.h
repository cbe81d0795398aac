#pragma once
// Whole-file reads and writes for the program's own files in its folders.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class ReadResult { Ok, Missing, Failed, NotRegular, TooLarge };

// Reads the whole of a regular file (or of the regular file a link leads to) into out, opening it
// without waiting: Missing when it does not exist, NotRegular for a folder, device, pipe or
// socket, Failed for any other error (error receives the system's code).
ReadResult ReadWholeFile(const std::string& path, std::string& out, int* error = nullptr);

// Reads a regular file whole, deciding before a byte is read: NotRegular for a folder, device,
// pipe or socket (and for a symbolic link when follow_links is false), TooLarge when it holds more
// than max_bytes; out is then empty. Opening never waits on a pipe.
ReadResult ReadRegularFile(const std::string& path, std::string& out, uint64_t max_bytes, bool follow_links,
                           int* error = nullptr);

// The step of a replacing write that failed.
enum class ReplaceStep { kNone, kCreateTemp, kWrite, kRename };

// Replaces the file's content with bytes so that a reader, or the file after a crash, holds
// either the old content or the new, never a part: the bytes go to a temporary file in the same
// folder (owner-only permissions), are flushed to disk and renamed over the target. A path that is
// a symbolic link to a regular file replaces that file, so the link keeps leading to the new
// content; a link that leads nowhere or to anything else is replaced itself. False with
// the system's code in error, and the step in failed_at, when anything fails; the target is then
// left as it was and no temporary file remains.
bool WriteFileReplacing(const std::string& path, std::string_view bytes, int* error = nullptr,
                        ReplaceStep* failed_at = nullptr);

// WriteFileReplacing for content made piece by piece, so that a large file never has to be held
// whole: produce hands each piece to write in order. The file is replaced only when produce
// returns and every piece was written. An exception from produce leaves the target as it was and
// no temporary file, and goes on to the caller.
using PieceWriter = std::function<void(std::string_view piece)>;
bool WriteFileReplacingWith(const std::string& path, const std::function<void(const PieceWriter& write)>& produce,
                            int* error = nullptr, ReplaceStep* failed_at = nullptr);

// Renames a file within its folder (an existing file of the new name is replaced). False with the
// system's code in error when it fails; nothing is changed then.
bool RenameFile(const std::string& from, const std::string& to, int* error = nullptr);

// Creates the folder and its missing parents, each new one readable by its owner only. True when
// the folder exists afterwards and belongs to this user.
bool MakeFolders(const std::string& path, int* error = nullptr);

// The system's text for an error code.
std::string ErrorText(int error);

}  // namespace platform
