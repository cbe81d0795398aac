/*
 * Drops root in a forked child before a test's work runs there, and opens the way to the test's
 * folders for that child; without root, both functions leave ids and owners alone.
 */
#include "ordinary_user.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace testing_support {

int RunAsOrdinaryUser(const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    // The group ids go first, since without root the process could no longer change them.
    if (geteuid() == 0 && (setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 ||
                           setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0)) {
      _exit(3);
    }
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void HandToOrdinaryUser(const std::string& folder, const std::string& parent) {
  if (geteuid() != 0) return;
  for (const std::string& path : {parent, folder}) {
    if (chown(path.c_str(), kOrdinaryUser, kOrdinaryUser) != 0) return;
  }
  for (std::filesystem::path p = std::filesystem::path(parent).parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    // 0111 adds search permission only: 0700 becomes 0711, a folder that can be passed but not
    // listed.
    if (stat(p.c_str(), &st) == 0) chmod(p.c_str(), (st.st_mode & 07777) | 0111);
  }
}

}  // namespace testing_support
