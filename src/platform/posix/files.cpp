// POSIX file access, shared by the Linux layer and the test fake (whose files are real files in
// the test's temporary folders).
#include "platform/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/files_testing.h"

namespace platform {
namespace {

bool Fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

// The error a change of the disk meets in a test that made the disk full or read-only: content
// for a write of bytes, else a new name (a file, a folder, a rename). 0 for none.
int TestDiskRefusal(bool content) {
  switch (testing_hooks::disk.load(std::memory_order_relaxed)) {
    case testing_hooks::Disk::kNormal: return 0;
    case testing_hooks::Disk::kFull: return content ? ENOSPC : 0;
    case testing_hooks::Disk::kReadOnly: return EROFS;
  }
  return 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  if (!bytes.empty() && TestDiskRefusal(true) != 0) {
    errno = TestDiskRefusal(true);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The regular file a symbolic link leads to; the path itself for anything else.
std::string WriteTarget(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string target = resolved;
  free(resolved);
  return stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? target : path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads fd to its end into out and closes it; more than max_bytes ends the read as TooLarge.
ReadResult ReadAndClose(int fd, std::string& out, uint64_t max_bytes, int* error) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = errno;
      close(fd);
      out.clear();
      return ReadResult::Failed;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      if (error) *error = EFBIG;
      close(fd);
      out.clear();
      return ReadResult::TooLarge;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (error) *error = 0;
  return ReadResult::Ok;
}

}  // namespace

namespace testing_hooks {
void (*before_rename)(const std::string& target) = nullptr;
std::atomic<Disk> disk{Disk::kNormal};
}  // namespace testing_hooks

ReadResult ReadWholeFile(const std::string& path, std::string& out, int* error) {
  // A pipe in a file's place would block its reader for good.
  return ReadRegularFile(path, out, UINT64_MAX, true, error);
}

ReadResult ReadRegularFile(const std::string& path, std::string& out, uint64_t max_bytes, bool follow_links,
                           int* error) {
  out.clear();
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    if (error) *error = errno;
    if (errno == ENOENT) return ReadResult::Missing;
    return errno == ELOOP ? ReadResult::NotRegular : ReadResult::Failed;
  }
  struct stat st {};
  ReadResult result = ReadResult::Ok;
  if (fstat(fd, &st) != 0) {
    result = ReadResult::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    errno = 0;
    result = ReadResult::NotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    result = ReadResult::TooLarge;
  }
  if (result != ReadResult::Ok) {
    if (error) *error = result == ReadResult::TooLarge ? EFBIG : errno;
    close(fd);
    return result;
  }
  // The same descriptor that was checked is read: a name swapped meanwhile changes nothing.
  if (fcntl(fd, F_SETFL, O_RDONLY) != 0) {
    if (error) *error = errno;
    close(fd);
    return ReadResult::Failed;
  }
  return ReadAndClose(fd, out, max_bytes, error);
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes, int* error, ReplaceStep* failed_at) {
  return WriteFileReplacingWith(
      path, [bytes](const PieceWriter& write) { write(bytes); }, error, failed_at);
}

bool WriteFileReplacingWith(const std::string& path, const std::function<void(const PieceWriter& write)>& produce,
                            int* error, ReplaceStep* failed_at) {
  const auto fail = [&](ReplaceStep step, int code) {
    if (failed_at) *failed_at = step;
    return Fail(error, code);
  };
  // Renamed over a link, the file would cut the link and leave its target stale.
  const std::string target = WriteTarget(path);
  std::string temp = target + ".tmp-XXXXXX";
  if (const int refused = TestDiskRefusal(false); refused != 0) return fail(ReplaceStep::kCreateTemp, refused);
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return fail(ReplaceStep::kCreateTemp, errno);
  int write_error = 0;
  try {
    produce([&](std::string_view piece) {
      if (write_error == 0 && !WriteAll(fd, piece)) write_error = errno != 0 ? errno : EIO;
    });
  } catch (...) {
    close(fd);
    unlink(temp.c_str());
    throw;
  }
  if (write_error != 0 || fsync(fd) != 0) {
    const int code = write_error != 0 ? write_error : errno;
    close(fd);
    unlink(temp.c_str());
    return fail(ReplaceStep::kWrite, code);
  }
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return fail(ReplaceStep::kWrite, code);
  }
  if (testing_hooks::before_rename) testing_hooks::before_rename(path);
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return fail(ReplaceStep::kRename, code);
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  if (error) *error = 0;
  if (failed_at) *failed_at = ReplaceStep::kNone;
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, int* error) {
  if (const int refused = TestDiskRefusal(false); refused != 0) return Fail(error, refused);
  if (rename(from.c_str(), to.c_str()) != 0) return Fail(error, errno);
  if (error) *error = 0;
  return true;
}

bool MakeFolders(const std::string& path, int* error) {
  if (path.empty()) return Fail(error, ENOENT);
  struct stat st {};
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (const int refused = TestDiskRefusal(false); refused != 0 && stat(part.c_str(), &st) != 0) {
      return Fail(error, refused);
    }
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, errno);
  }
  if (stat(path.c_str(), &st) != 0) return Fail(error, errno);
  if (!S_ISDIR(st.st_mode)) return Fail(error, ENOTDIR);
  // A folder that another user made first (a shared place such as /tmp) is not ours to write in.
  if (st.st_uid != geteuid()) return Fail(error, EACCES);
  if (error) *error = 0;
  return true;
}

std::string ErrorText(int error) {
  char buf[256];
  return strerror_r(error, buf, sizeof buf);  // the GNU form returns the text
}

}  // namespace platform
