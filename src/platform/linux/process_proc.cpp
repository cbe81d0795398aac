// Processes through /proc, ended and watched through pidfds so that a reused id is never hit.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/process.h"
#include "platform/timed_wait.h"
#include "platform/timing.h"

namespace platform {
namespace {

int PidfdOpen(uint32_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

// A pidfd for the process, only when the id still belongs to the process that started at
// start_time (checked after opening, so the descriptor cannot point at a newer process).
int OpenExact(uint32_t pid, uint64_t start_time) {
  const int fd = PidfdOpen(pid);
  if (fd < 0) return -1;
  if (ProcessStartTime(pid) != start_time) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<uint32_t> ListProcessIds() {
  std::vector<uint32_t> ids;
  DIR* dir = opendir("/proc");
  if (!dir) return ids;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    try {
      ids.push_back(static_cast<uint32_t>(std::stoul(name)));
    } catch (const std::exception&) {
    }
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

uint64_t ProcessStartTime(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  // The name in parentheses may hold anything; the fields after its last ')' are plain.
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close_paren + 1));
  std::string field;
  // Field 3 (state) is the first after the name; the start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return 0;
  }
}

bool KillProcess(uint32_t pid, uint64_t start_time) {
  if (start_time == 0) return false;
  const int fd = OpenExact(pid, start_time);
  if (fd < 0) return false;
  const bool sent = syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  close(fd);
  return sent;
}

namespace {

// Without a descriptor to wait on (an older kernel, or none left to the process), the process is
// looked at every few milliseconds for the whole slice: a caller that waits in slices must never
// find the slice over at once, or it spins a processor for its whole time limit.
bool StillThere(uint32_t pid, uint64_t start_time) {
  const uint64_t now = ProcessStartTime(pid);
  if (now != 0) return now == start_time;
  // Its record cannot be read (no descriptor for it either): by the id alone.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool LookUntilGone(uint32_t pid, uint64_t start_time, int64_t until) {
  for (;;) {
    if (!StillThere(pid, start_time)) return true;
    const int64_t left = until - SteadyNanos();
    if (left <= 0) return false;
    SleepUntilSteady(SteadyNanos() + std::min<int64_t>(left, 10'000'000));
  }
}

}  // namespace

bool WaitForProcessExit(uint32_t pid, uint64_t start_time, uint32_t ms) {
  const int64_t until = SteadyNanos() + int64_t{ms} * 1'000'000;
  const int fd = PidfdOpen(pid);
  if (fd < 0) return errno == ESRCH || LookUntilGone(pid, start_time, until);
  if (ProcessStartTime(pid) != start_time) {
    close(fd);
    return true;
  }
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  for (;;) {
    const int64_t left_ms = (until - SteadyNanos() + 999'999) / 1'000'000;
    ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left_ms, 0)));
    if (ready >= 0 || errno != EINTR) break;
  }
  close(fd);
  if (ready < 0) return LookUntilGone(pid, start_time, until);
  return ready > 0;
}

int64_t WorkingSetBytes() {
  std::ifstream in("/proc/self/statm");
  int64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return -1;
  return resident * sysconf(_SC_PAGESIZE);
}

bool TrimProcessMemory(uint32_t pid, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  const int fd = PidfdOpen(pid);
  if (fd < 0) return fail(errno == ENOSYS ? "the kernel has no process descriptors" : std::strerror(errno));
  // Every mapping of the process; the kernel passes over pages it cannot page out.
  std::vector<iovec> regions;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3 || end <= begin) continue;
    // The kernel's own pages (vdso, vvar, vsyscall) are not the process's to give back.
    if (line.find("[v") != std::string::npos) continue;
    regions.push_back({reinterpret_cast<void*>(begin), static_cast<size_t>(end - begin)});
  }
  if (regions.empty()) {
    close(fd);
    return fail("its memory map could not be read");
  }
  int first_error = 0;
  size_t advised = 0;
  for (const iovec& region : regions) {
    // One region a call: a region that went away meanwhile ends only its own call.
    const long done = syscall(SYS_process_madvise, fd, &region, 1, MADV_PAGEOUT, 0);
    if (done >= 0) {
      ++advised;
    } else if (first_error == 0) {
      first_error = errno;
    }
  }
  close(fd);
  if (advised > 0) return true;
  if (first_error == ENOSYS) return fail("the kernel cannot page out another process's memory");
  if (first_error == EPERM) return fail("not permitted (this needs the CAP_SYS_NICE capability)");
  return fail(std::strerror(first_error));
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace platform
