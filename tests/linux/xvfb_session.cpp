/*
 * Starts a private X server as a child process, learns its display number through a pipe and
 * points DISPLAY at it; the destructor stops and reaps the child. The constructor returns only
 * once the number has arrived, so an X client started afterwards finds the server listening. When
 * no number comes, the child is killed and reaped before the throw, because a destructor does not
 * run for an object whose constructor threw.
 */
#include "xvfb_session.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {
namespace {

// Reads the display number that Xvfb writes to -displayfd once it accepts connections.
std::string ReadDisplayNumber(int fd, int timeout_ms) {
  std::string number;
  pollfd p{fd, POLLIN, 0};
  // The timeout covers each wait, not the whole read. The digits may come in pieces, so reading
  // goes on to the newline or to end of file; the latter gives an empty string at once if exec
  // fails.
  while (poll(&p, 1, timeout_ms) > 0) {
    char buf[16];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  return number;
}

}  // namespace

XvfbSession::XvfbSession(const std::string& screen, const std::vector<std::string>& extra) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Built before the fork: the child of a threaded process must not allocate.
  const std::string fd = std::to_string(fds[1]);
  std::vector<const char*> args = {"Xvfb",      "-displayfd", fd.c_str(),  "-screen", "0",       screen.c_str(),
                                   "-nolisten", "tcp",        "-nolisten", "unix",    "-noreset"};
  for (const std::string& arg : extra) args.push_back(arg.c_str());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test binary that was killed
    close(fds[0]);
    execvp("Xvfb", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  // While the parent holds this end open, the read cannot see end of file after the child dies.
  close(fds[1]);
  const std::string number = ReadDisplayNumber(fds[0], 15000);
  close(fds[0]);
  if (number.empty()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XvfbSession::~XvfbSession() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Allows 100 checks 20 ms apart, about two seconds, for an orderly exit.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    usleep(20000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

}  // namespace testing_support
