#pragma once
// While sequences run, the main loop has a heartbeat line written into the diagnostic log: the
// program's own resource use, how long a 1 ms sleep takes, the process in front, the machine's
// memory, and the CPU time the program, the process in front, the web view's processes and the
// whole system spent since the previous heartbeat. The sample runs on a short-lived thread, at
// most one at a time, so that the UI thread never waits for it.
#include <atomic>
#include <cstdint>
#include <string>

namespace ResourceHeartbeat {

// Set while a sample thread exists; the only synchronisation of the samples.
extern std::atomic<bool> in_flight;

// Starts one sample unless one is in progress (then this one is dropped). label must live for
// the whole process; null prints "?".
void SampleAsync(const char* label, int seq_threads, int step);

// Takes the sample and writes the line (flushed at once).
void Sample(const char* label, int seq_threads, int step);

// What one line shows. Sizes in bytes, CPU times in seconds (-1 when there is nothing to compare
// with), the interval in seconds (-1 likewise).
struct Line {
  const char* label = nullptr;
  uint64_t gdi = 0, user = 0, handles = 0;
  uint64_t working_set = 0, commit = 0;
  int seq_threads = 0, step = 0;
  double sleep1ms = 0;
  std::string fg = "none";
  uint64_t fg_working_set = 0, fg_commit = 0, fg_handles = 0, fg_gdi = 0;
  uint64_t sys_load = 0, sys_available = 0, sys_committed = 0;
  double interval_s = -1, self_s = -1, fg_s = -1, webview_s = -1;
  int webview_procs = 0;
  uint64_t webview_commit = 0;
  double sys_busy_s = -1;
};
std::string FormatLine(const Line& line);

// CPU seconds between two totals in 100 ns units: -1 when there is no previous total or the
// current one is below it.
double CpuSeconds(bool have_previous, uint64_t previous, uint64_t current);

// The web view's processes: those running WebKitWebProcess, WebKitNetworkProcess or
// WebKitGPUProcess whose chain of parents reaches pid within 8 levels.
struct WebViewProcesses {
  int count = 0;
  uint64_t cpu_100ns = 0, commit = 0;
};
WebViewProcesses FindWebViewProcesses(const std::string& proc_root, uint32_t pid);

// Forgets the previous sample (for tests; no sample may be in progress).
void Reset();

}  // namespace ResourceHeartbeat
