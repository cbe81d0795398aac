// The shared folder under /tmp (or $PUBLIC) and the session's user.
#include "platform/shared_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

std::string PublicFolder() {
  const char* value = std::getenv("PUBLIC");
  // An unset variable counts as length 0, so unset, empty and over-long values all fall back to
  // /tmp.
  const size_t length = value ? std::strlen(value) : 0;
  return length >= 1 && length <= 259 ? std::string(value) : std::string("/tmp");
}

bool MakeSharedFolder(const std::string& path) {
  if (mkdir(path.c_str(), 01777) == 0) {
    // The creation mode passes through the umask; the sticky, shared mode is set outright.
    chmod(path.c_str(), 01777);
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat st {};
  // An existing folder is accepted with its mode unchanged. lstat looks at the entry itself, so a
  // symbolic link gives false even when it leads to a folder.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t LogonSessionId() { return static_cast<uint32_t>(getuid()); }

bool LoginName(std::string* name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry makes getpwuid_r return 0 with found null, so both are checked. The
  // name points into buffer and must be copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return false;
  }
  *name = found->pw_name;
  return true;
}

bool WriteSharedFile(const std::string& path, std::string_view bytes) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // close comes first in the expression so that the descriptor is released even when a write has
  // failed.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

}  // namespace platform
