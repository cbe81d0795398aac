#pragma once
// For tests only: a hook called after a replacing write has put its bytes in the temporary file
// and before the rename, so that a test can end the process there; and a disk that is full or
// read-only, as the data folder's may be, without mounting one.
#include <atomic>
#include <string>

namespace platform::testing_hooks {
extern void (*before_rename)(const std::string& target);

// What the writes, renames and new folders of this file layer meet. kFull: every write of content
// fails with ENOSPC, while empty files are still made and renamed (as on a full disk). kReadOnly:
// every change fails with EROFS.
enum class Disk { kNormal, kFull, kReadOnly };
extern std::atomic<Disk> disk;
}  // namespace platform::testing_hooks
