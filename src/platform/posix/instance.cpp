// Shared by the Linux layer and the fake: both are ordinary POSIX processes.
#include "platform/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/folders.h"

namespace platform {
namespace {

// Kept for the signal handler, which may not allocate.
char s_crash_path[1024];

size_t AppendText(char* buf, size_t size, size_t at, const char* text) {
  while (*text && at + 1 < size) buf[at++] = *text++;
  return at;
}

size_t AppendHex(char* buf, size_t size, size_t at, unsigned long long value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0 && at + 1 < size; --i) buf[at++] = kHex[(value >> (4 * i)) & 0xF];
  return at;
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  if (s_crash_path[0]) {
    char line[128];
    const size_t n =
        FormatCrashLine(line, sizeof line, static_cast<unsigned long>(sig), info ? info->si_addr : nullptr);
    const int fd = open(s_crash_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ssize_t ignored = write(fd, line, n);
      (void)ignored;
      close(fd);
    }
  }
  // The handler was installed with SA_RESETHAND: the default action ends the process as usual.
  raise(sig);
}

}  // namespace

size_t FormatCrashLine(char* buf, size_t size, unsigned long code, const void* address) {
  size_t at = AppendText(buf, size, 0, "Crash! Exception code: 0x");
  int digits = 8;
  while (digits < 16 && (code >> (4 * digits)) != 0) ++digits;  // %08lX widens for larger codes
  at = AppendHex(buf, size, at, code, digits);
  at = AppendText(buf, size, at, " at address 0x");
  at = AppendHex(buf, size, at, reinterpret_cast<uintptr_t>(address), 16);
  at = AppendText(buf, size, at, "\r\n");
  buf[at] = '\0';
  return at;
}

void InstallCrashHandler(const std::string& crash_log_path) {
  const size_t n = std::min(crash_log_path.size(), sizeof s_crash_path - 1);
  std::memcpy(s_crash_path, crash_log_path.data(), n);
  s_crash_path[n] = '\0';

  static char alternate_stack[64 * 1024];  // a stack overflow still gets its line
  stack_t ss{};
  ss.ss_sp = alternate_stack;
  ss.ss_size = sizeof alternate_stack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
}

namespace {

volatile sig_atomic_t s_quit_signal = 0;

void OnQuitSignal(int) { s_quit_signal = 1; }

}  // namespace

void InstallQuitSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sa.sa_flags = SA_RESETHAND;  // a second signal is not ignored while shutdown hangs
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

bool QuitSignalReceived() { return s_quit_signal != 0; }

InstanceLock AcquireInstanceLock(const std::string& name, int* error) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) {
    folder = StateFolder();
    if (folder.empty() || !MakeFolders(folder + "/Tavrin", error)) return InstanceLock::Failed;
    folder += "/Tavrin";
  }
  const std::string path = folder + "/" + name + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = errno;
    return InstanceLock::Failed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    close(fd);
    if (error) *error = code;
    return code == EWOULDBLOCK ? InstanceLock::AlreadyRunning : InstanceLock::Failed;
  }
  // The descriptor stays open, and the lock held, until the process ends.
  if (error) *error = 0;
  return InstanceLock::Acquired;
}

}  // namespace platform
