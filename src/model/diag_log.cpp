#include "model/diag_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/folders.h"
#include "platform/timing.h"

namespace DiagLog {
namespace {

struct LogFile {
  std::mutex mutex;  // guards fd and opened; a leaf lock
  int fd = -1;
  bool opened = false;  // the one attempt to open has been made
  std::atomic<bool> closing{false};
};

// Never destroyed: a thread still writing at exit finds the closing flag, not a dead mutex.
LogFile& File() {
  static LogFile* file = [] {
    auto* f = new LogFile;
    std::atexit(Close);
    return f;
  }();
  return *file;
}

bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  }
  return false;
}

// Only a regular file of ours is touched: the size rule deletes it, the open appends to it.
int OpenLog() {
  const std::string path = Path();
  if (path.empty()) return -1;
  if (platform::RuntimeFolder().empty()) {
    const std::string state = platform::StateFolder();
    if (state.empty()) return -1;
    mkdir(state.c_str(), 0700);  // ~/.local/state may not exist yet; its parent usually does
    if (!MakePrivateFolder(state + "/Tavrin")) return -1;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size > kMaxBytes) {
    unlink(path.c_str());
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

const char* LevelName(int level) {
  if (level == 0) return "INFO";
  if (level == 1) return "WARNING";
  return "ERROR";
}

void WriteAll(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write failures are ignored
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string Path() {
  const std::string runtime = platform::RuntimeFolder();
  if (!runtime.empty()) return runtime + "/" + kFileName;
  const std::string state = platform::StateFolder();
  if (state.empty()) return {};
  return state + "/Tavrin/" + kFileName;
}

std::string EscapeLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 && c != '\t') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string CtimeText() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::LocalTime t = platform::Now();
  const char* day = kDays[(t.weekday % 7 + 7) % 7];
  const char* month = kMonths[((t.month - 1) % 12 + 12) % 12];
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", day, month, t.day, t.hour, t.minute, t.second,
                t.year);
  return buf;
}

void Write(int level, std::string_view text) {
  LogFile& f = File();
  if (f.closing.load(std::memory_order_acquire)) return;
  std::string line = "[" + CtimeText() + "] [" + LevelName(level) + "] " + EscapeLine(text) + "\n";
  std::lock_guard lock(f.mutex);
  if (f.closing.load(std::memory_order_relaxed)) return;
  if (!f.opened) {
    f.opened = true;
    f.fd = OpenLog();
  }
  // One write per line: with O_APPEND the line lands whole, and the system holds it from here
  // on, so there is no buffer of ours left to flush.
  if (f.fd >= 0) WriteAll(f.fd, line);
}

void WriteFlush(int level, std::string_view text) { Write(level, text); }

void Close() {
  LogFile& f = File();
  f.closing.store(true, std::memory_order_release);
  std::lock_guard lock(f.mutex);
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
}

void Reset() {
  LogFile& f = File();
  std::lock_guard lock(f.mutex);
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
  f.opened = false;
  f.closing.store(false, std::memory_order_release);
}

}  // namespace DiagLog
