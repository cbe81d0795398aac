#include "engine/sys_sampler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/desktop.h"
#include "platform/proc_figures.h"
#include "platform/sensors.h"
#include "platform/timing.h"

namespace SysSampler {

Results results;
std::atomic<bool> busy{false};

namespace {

std::atomic<bool> stop{false};
std::atomic<bool> focused{true};
std::atomic<bool> page_hidden{false};

// What ends the sampler's wait early: the page shown again, the stop. Changed under the mutex,
// so a change made while the thread decides to wait is never missed. Never destroyed: the thread
// is detached and may still wait while the program's statics go.
struct Waker {
  std::mutex mutex;
  std::condition_variable cv;
};
Waker& W() {
  static Waker* waker = new Waker;
  return *waker;
}

void SetAndWake(std::atomic<bool>& flag, bool value) {
  {
    std::lock_guard lock(W().mutex);
    if (flag.load() == value) return;
    flag = value;
  }
  W().cv.notify_all();
}

constexpr float kMiB = 1024.0f * 1024.0f;

uint64_t SteadyNow100ns() { return static_cast<uint64_t>(platform::SteadyNanos() / 100); }

bool ReadCpuTimes(const std::string& proc_root, uint32_t pid, CpuTimes* times) {
  if (!platform::ReadProcessCpuTime(proc_root, pid, &times->own)) return false;
  times->tree = ProcessTreeCpuTime(proc_root, pid);
  times->now = SteadyNow100ns();
  return true;
}

}  // namespace

uint64_t ProcessTreeCpuTime(const std::string& proc_root, uint32_t pid) {
  // The threads' child lists name the tree without reading every process on the system; where
  // the system keeps none, the parent of every process is read once.
  const std::optional<std::vector<uint32_t>> own = platform::ListChildren(proc_root, pid);
  std::unordered_map<uint32_t, std::vector<uint32_t>> parents_children;
  if (!own) {
    for (const platform::ProcessParent& p : platform::ListProcessParents(proc_root)) {
      if (p.pid != p.parent) parents_children[p.parent].push_back(p.pid);
    }
  }
  const auto children_of = [&](uint32_t parent) -> std::vector<uint32_t> {
    if (!own) {
      const auto it = parents_children.find(parent);
      return it == parents_children.end() ? std::vector<uint32_t>{} : it->second;
    }
    // A process that ended meanwhile has no children left to count.
    return parent == pid ? *own : platform::ListChildren(proc_root, parent).value_or(std::vector<uint32_t>{});
  };
  std::unordered_set<uint32_t> tree{pid};
  std::deque<uint32_t> queue{pid};
  uint64_t sum = 0;
  while (!queue.empty()) {
    const uint32_t parent = queue.front();
    queue.pop_front();
    for (const uint32_t child : children_of(parent)) {
      if (!tree.insert(child).second) continue;
      queue.push_back(child);
      uint64_t time = 0;
      if (platform::ReadProcessCpuTime(proc_root, child, &time)) sum += time;
    }
  }
  return sum;
}

bool SampleFigures(const std::string& proc_root, uint32_t pid, uint32_t processors, CpuTimes& previous) {
  CpuTimes current;
  if (!ReadCpuTimes(proc_root, pid, &current)) return false;
  double used = current.own >= previous.own ? static_cast<double>(current.own - previous.own) : 0.0;
  // A descendant that ended since the last round takes its time along: this round then counts
  // only the process's own time.
  if (current.tree >= previous.tree) used += static_cast<double>(current.tree - previous.tree);
  if (current.now > previous.now) {
    const double span = static_cast<double>(current.now - previous.now) * std::max<uint32_t>(processors, 1);
    results.cpuPct.store(static_cast<float>(std::min(100.0, used * 100.0 / span)), std::memory_order_relaxed);
  }
  if (const platform::MachineMemory m = platform::ReadMachineMemory(proc_root); m.ok) {
    const float total = static_cast<float>(m.total) / kMiB;
    results.ramTotalMB.store(total, std::memory_order_relaxed);
    results.ramUsedMB.store(total - static_cast<float>(m.available) / kMiB, std::memory_order_relaxed);
  }
  if (const platform::ProcessMemory p = platform::ReadProcessMemory(proc_root, pid); p.ok) {
    results.procMemMB.store(static_cast<float>(p.working_set) / kMiB, std::memory_order_relaxed);
  }
  previous = current;
  return true;
}

void TemperatureRound(const std::string& sys_root) {
  busy.store(true, std::memory_order_relaxed);
  results.cpuTempC.store(static_cast<float>(platform::CpuTemperatureC(sys_root)), std::memory_order_relaxed);
  results.gpuTempC.store(static_cast<float>(platform::GpuTemperatureC()), std::memory_order_relaxed);
  busy.store(false, std::memory_order_relaxed);
}

bool TemperatureRoundDue(int32_t& round, bool in_front) {
  ++round;
  if (round < (in_front ? 5 : 15)) return false;
  round = 0;
  return true;
}

bool WaitForRound(std::chrono::milliseconds period) {
  const auto stopped = [] { return stop.load(); };
  std::unique_lock lock(W().mutex);
  // Rounds follow real time, also where the platform's clock is simulated: the sampler never
  // moves a clock that others read.
  W().cv.wait_for(lock, period, [&] { return stopped() || page_hidden.load(); });
  // The round after the page comes back covers the time it was hidden: the figures the page
  // then shows are the process tree's load over that time and memory as it is now.
  W().cv.wait(lock, [&] { return stopped() || !page_hidden.load(); });
  return !stopped();
}

void ThreadMain() {
  const uint32_t pid = platform::CurrentProcessId();
  const uint32_t processors = platform::ProcessorCount();
  CpuTimes previous;
  ReadCpuTimes(platform::kProcRoot, pid, &previous);
  int32_t round = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    if (!WaitForRound(std::chrono::milliseconds(focused.load(std::memory_order_relaxed) ? 2000 : 5000))) return;
    if (TemperatureRoundDue(round, focused.load(std::memory_order_relaxed))) TemperatureRound(platform::kSysRoot);
    SampleFigures(platform::kProcRoot, pid, processors, previous);
  }
}

void StartOnce() { std::thread(ThreadMain).detach(); }

void Stop() { SetAndWake(stop, true); }

void SetFocused(bool in_front) { focused = in_front; }

void SetPageHidden(bool hidden) { SetAndWake(page_hidden, hidden); }

void Reset() {
  results.cpuPct = 0.0f;
  results.ramUsedMB = 0.0f;
  results.ramTotalMB = 0.0f;
  results.procMemMB = 0.0f;
  results.cpuTempC = -1000.0f;
  results.gpuTempC = -1000.0f;
  stop = false;
  busy = false;
  focused = true;
  page_hidden = false;
}

}  // namespace SysSampler
