/*
 * Creates a uniquely named file in the temporary folder, fills it and returns its path. An empty
 * string means failure, and a file already created is unlinked first; on success the file remains
 * for the caller.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"

namespace platform {

std::string WritePrivateTempFile(const std::string& prefix, const std::string& suffix, std::string_view bytes) {
  const std::string folder = TempFolder();
  MakeFolders(folder);  // normally there already
  std::string pattern = folder + "/" + prefix + "XXXXXX" + suffix;
  // mkstemps replaces the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps opens with O_CREAT | O_EXCL and mode 0600.
  int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return "";
  std::string path(name.data());
  fchmod(fd, S_IRUSR | S_IWUSR);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is repeated from the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(path.c_str());
      return "";
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    unlink(path.c_str());
    return "";
  }
  return path;
}

}  // namespace platform
