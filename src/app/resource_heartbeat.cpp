/*
 * Gathers figures about this process, the process in front, the machine and the web view's
 * processes and writes them as one diagnostic log line. SampleAsync claims in_flight and runs
 * Sample on a detached thread, which clears the flag at its end. Sample turns running CPU totals
 * into seconds spent since s_previous, stores the new totals there and has FormatLine build the
 * text. s_previous has no lock, so a direct call of Sample or Reset must not overlap a running
 * sample.
 */
#include "app/resource_heartbeat.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/process_names.h"
#include "model/diag_log.h"
#include "platform/cpu.h"
#include "platform/desktop.h"
#include "platform/proc_figures.h"
#include "platform/timing.h"

namespace ResourceHeartbeat {

std::atomic<bool> in_flight{false};

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr size_t kMaxLine = 959;

// The previous sample's totals; only the one sample thread that in_flight admits touches them.
struct Previous {
  uint64_t tick = 0;  // 0 = no previous sample
  uint64_t own_cpu = 0;
  uint32_t fg_pid = 0;
  uint64_t fg_cpu = 0;
  uint64_t webview_cpu = 0;
  uint64_t sys_busy = 0;
} s_previous;

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

// Uses the performance counter because the tick count only has whole milliseconds: at 10,000,000
// counts a second, a difference of 12,000 gives 1.2. A frequency below 1 cannot be divided by, so
// the tick count stands in then.
double MeasureSleep1ms() {
  const uint64_t tick0 = platform::TickCountMs();
  const int64_t frequency = platform::PerformanceFrequency();
  const int64_t c0 = platform::PerformanceCounter();
  platform::SleepMs(1);
  const int64_t c1 = platform::PerformanceCounter();
  if (frequency < 1) return static_cast<double>(platform::TickCountMs() - tick0);
  return static_cast<double>(c1 - c0) * 1000.0 / static_cast<double>(frequency);
}

// The process of the window in front; 0 when there is none.
uint32_t ForegroundProcess() {
  const platform::WindowId window = platform::ForegroundWindow();
  return window != 0 ? platform::WindowProcessId(window) : 0;
}

bool IsWebViewExecutable(const std::string& name) {
  return name == "WebKitWebProcess" || name == "WebKitNetworkProcess" || name == "WebKitGPUProcess";
}

}  // namespace

std::string FormatLine(const Line& l) {
  char buf[kMaxLine + 1];
  // A longer line is cut at 959 characters and still null-terminated, so a very long process name
  // costs the end of the line.
  std::snprintf(buf, sizeof buf,
                "HEARTBEAT %s gdi=%lu user=%lu handles=%lu wsMB=%.1f commitMB=%.1f seqThreads=%d step=%d "
                "sleep1ms=%.1f | fg=%s fgWsMB=%.1f fgCommitMB=%.1f fgHandles=%lu fgGdi=%lu | sysLoad=%lu%% "
                "sysAvailMB=%.0f sysCommitMB=%.0f | cpuS over %.1fs: self=%.2f fg=%.2f webview=%.2f (%d procs, "
                "commitMB=%.0f) sysBusy=%.2f",
                l.label ? l.label : "?", static_cast<unsigned long>(l.gdi), static_cast<unsigned long>(l.user),
                static_cast<unsigned long>(l.handles), Mb(l.working_set), Mb(l.commit), l.seq_threads, l.step,
                l.sleep1ms, l.fg.c_str(), Mb(l.fg_working_set), Mb(l.fg_commit),
                static_cast<unsigned long>(l.fg_handles), static_cast<unsigned long>(l.fg_gdi),
                static_cast<unsigned long>(l.sys_load), Mb(l.sys_available), Mb(l.sys_committed), l.interval_s,
                l.self_s, l.fg_s, l.webview_s, l.webview_procs, Mb(l.webview_commit), l.sys_busy_s);
  return buf;
}

// There are 10,000,000 units in a second: from 50,000,000 to 75,000,000 gives 2.5. The comparison
// comes before the subtraction, which would wrap to a huge unsigned number; the web view's sum can
// drop this way when one of its processes ends.
double CpuSeconds(bool have_previous, uint64_t previous, uint64_t current) {
  if (!have_previous || current < previous) return -1.0;
  return static_cast<double>(current - previous) / 1e7;
}

WebViewProcesses FindWebViewProcesses(const std::string& proc_root, uint32_t pid) {
  std::unordered_map<uint32_t, uint32_t> parent_of;
  for (const platform::ProcessParent& p : platform::ListProcessParents(proc_root)) parent_of[p.pid] = p.parent;
  WebViewProcesses found;
  for (const auto& [candidate, first_parent] : parent_of) {
    bool reaches = false;
    uint32_t at = first_parent;
    // Level 0 tests the direct parent, so at most eight ancestors are tried. The limit also ends
    // the climb should the parent entries form a loop.
    for (int level = 0; level < 8 && at != 0; ++level) {
      if (at == pid) {
        reaches = true;
        break;
      }
      const auto up = parent_of.find(at);
      if (up == parent_of.end() || up->second == at) break;
      at = up->second;
    }
    // The ancestry test comes first, so the executable's name is looked up only for descendants of
    // pid. A match whose figures cannot be read below still counts as a process but adds nothing
    // to the sums.
    if (!reaches || !IsWebViewExecutable(platform::ProcessExeBaseName(proc_root, candidate))) continue;
    ++found.count;
    uint64_t cpu = 0;
    if (platform::ReadProcessCpuTime(proc_root, candidate, &cpu)) found.cpu_100ns += cpu;
    if (const platform::ProcessMemory m = platform::ReadProcessMemory(proc_root, candidate); m.ok) {
      found.commit += m.commit;
    }
  }
  return found;
}

void Sample(const char* label, int seq_threads, int step) {
  const std::string proc = platform::kProcRoot;
  const uint32_t own = platform::CurrentProcessId();
  Line line;
  line.label = label;
  line.seq_threads = seq_threads;
  line.step = step;
  // Windows' GDI and USER objects have no counterpart: they stay 0.
  line.handles = platform::CountOpenHandles(proc, own);
  if (const platform::ProcessMemory m = platform::ReadProcessMemory(proc, own); m.ok) {
    line.working_set = m.working_set;
    line.commit = m.commit;
  }
  line.sleep1ms = MeasureSleep1ms();
  if (const platform::MachineMemory m = platform::ReadMachineMemory(proc); m.ok && m.total > 0) {
    // Percent in use: 16000 in total with 4000 available gives 100 * 12000 / 16000 = 75. The min
    // keeps the unsigned subtraction from wrapping if available exceeds the total.
    line.sys_load = 100 * (m.total - std::min(m.available, m.total)) / m.total;
    line.sys_available = m.available;
    line.sys_committed = m.committed;
  }
  if (const uint32_t fg = ForegroundProcess(); fg != 0 && fg != own) {
    // Without a name the line keeps "none" and zeros for the process in front.
    if (std::string name = ProcessNames::ByPid(fg); !name.empty()) {
      line.fg = std::move(name);
      const platform::ProcessMemory m = platform::ReadProcessMemory(proc, fg);
      line.fg_working_set = m.working_set;
      line.fg_commit = m.commit;
      line.fg_handles = platform::CountOpenHandles(proc, fg);
    }
  }

  const uint64_t now = platform::TickCountMs();
  uint64_t own_cpu = 0, sys_busy = 0, fg_cpu = 0;
  platform::ReadProcessCpuTime(proc, own, &own_cpu);
  platform::ReadSystemBusyTime(proc, &sys_busy);
  // Our own window in front counts as a process in front whose time is 0.
  const uint32_t fg_pid = ForegroundProcess();
  if (fg_pid != 0 && fg_pid != own) platform::ReadProcessCpuTime(proc, fg_pid, &fg_cpu);
  const WebViewProcesses web = FindWebViewProcesses(proc, own);
  line.webview_procs = web.count;
  line.webview_commit = web.commit;

  // A reference, not a copy: the assignment to s_previous below must stay after the last use of p.
  const Previous& p = s_previous;
  const bool have = p.tick != 0;
  // Also -1 when the tick has not advanced; from 10000 to 12500 gives 2.5.
  line.interval_s = have && now > p.tick ? static_cast<double>(now - p.tick) / 1000.0 : -1.0;
  line.self_s = CpuSeconds(have, p.own_cpu, own_cpu);
  // Totals of two different processes cannot be compared, so this is -1 in the first sample after
  // the process in front changes. With our own window in front both times, both totals are 0 and
  // so is the result.
  line.fg_s = CpuSeconds(have && fg_pid != 0 && fg_pid == p.fg_pid, p.fg_cpu, fg_cpu);
  line.webview_s = CpuSeconds(have, p.webview_cpu, web.cpu_100ns);
  line.sys_busy_s = CpuSeconds(have, p.sys_busy, sys_busy);
  s_previous = {now, own_cpu, fg_pid, fg_cpu, web.cpu_100ns, sys_busy};

  // On disk at once: the line matters most when the program dies soon after.
  DiagLog::WriteFlush(0, FormatLine(line));
}

void SampleAsync(const char* label, int seq_threads, int step) {
  bool expected = false;
  // Test and set in one step, so two callers at the same moment cannot both start a thread.
  if (!in_flight.compare_exchange_strong(expected, true)) return;
  try {
    std::thread([label, seq_threads, step] {
      Sample(label, seq_threads, step);
      in_flight.store(false);
    }).detach();
  } catch (const std::system_error&) {
    // No thread started, so nothing else would clear the flag and later samples would all be
    // dropped.
    in_flight.store(false);
  }
}

void Reset() { s_previous = Previous{}; }

}  // namespace ResourceHeartbeat
