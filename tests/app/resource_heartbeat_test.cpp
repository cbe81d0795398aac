/*
 * Checks the periodic resource line: its text, the CPU arithmetic behind it, the search for web
 * view processes and the sampling in the background. The process search runs on a made-up /proc
 * tree in a temporary folder, where the parent ids in the stat files form the tree that is walked.
 * The sampling test holds the worker inside its sleep on the fake platform, so that a second
 * request meets a sample still in progress. Log and heartbeat keep static state, which that test
 * resets before and after.
 */
#include "app/resource_heartbeat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "model/diag_log.h"
#include "platform/fake/fake_platform.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::PutFile;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Writes the three entries of a process folder: stat with the parent's id and 100 ticks of user
// time, status with the memory figures, and the exe link. The link's target need not exist, since
// the program's name can be read from the link itself.
void Process(const TempDir& proc, uint32_t pid, uint32_t parent, const std::string& exe) {
  const std::string folder = proc / std::to_string(pid);
  PutFile(folder + "/stat",
          std::to_string(pid) + " (x) S " + std::to_string(parent) + " 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0 1 1 1\n");
  PutFile(folder + "/status", "VmRSS:\t2048 kB\nRssAnon:\t1024 kB\nVmSwap:\t0 kB\n");
  fs::create_symlink("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/" + exe, folder + "/exe");
}

}  // namespace

TEST(ResourceHeartbeat, LineFormat) {
  ResourceHeartbeat::Line l;
  l.label = "seq-run";
  l.handles = 57;
  // 150 MB and a half, to show the one decimal: wsMB=150.5.
  l.working_set = 150 * 1024 * 1024 + 512 * 1024;
  l.commit = 80 * 1024 * 1024;
  l.seq_threads = 2;
  l.step = 7;
  l.sleep1ms = 1.0625;
  l.fg = "game.exe";
  l.fg_working_set = 1024 * 1024 * 1024;
  l.fg_handles = 9;
  l.sys_load = 42;
  l.sys_available = 4096ull * 1024 * 1024;
  l.sys_committed = 9000ull * 1024 * 1024;
  l.interval_s = 30.004;
  l.self_s = 1.234;
  l.fg_s = 0;
  l.webview_s = 0.5;
  l.webview_procs = 3;
  l.webview_commit = 300ull * 1024 * 1024;
  l.sys_busy_s = 12.345;
  EXPECT_EQ(ResourceHeartbeat::FormatLine(l),
            "HEARTBEAT seq-run gdi=0 user=0 handles=57 wsMB=150.5 commitMB=80.0 seqThreads=2 step=7 sleep1ms=1.1 | "
            "fg=game.exe fgWsMB=1024.0 fgCommitMB=0.0 fgHandles=9 fgGdi=0 | sysLoad=42% sysAvailMB=4096 "
            "sysCommitMB=9000 | cpuS over 30.0s: self=1.23 fg=0.00 webview=0.50 (3 procs, commitMB=300) "
            "sysBusy=12.35");

  ResourceHeartbeat::Line first;
  // An unset label prints as "?", and the 2000-character program name pushes the line over its
  // limit, where it is cut to 959 characters.
  first.fg = std::string(2000, 'x');
  const std::string cut = ResourceHeartbeat::FormatLine(first);
  EXPECT_EQ(cut.size(), 959u);
  EXPECT_EQ(cut.rfind("HEARTBEAT ? gdi=0", 0), 0u);

  // -1 means no value: either there is no earlier reading, or the counter went backwards.
  // Otherwise the difference is in units of 100 ns: 35,000,000 - 10,000,000 = 25,000,000, which is
  // 2.5 s.
  EXPECT_EQ(ResourceHeartbeat::CpuSeconds(false, 0, 5), -1.0);
  EXPECT_EQ(ResourceHeartbeat::CpuSeconds(true, 20'000'000, 10), -1.0);
  EXPECT_EQ(ResourceHeartbeat::CpuSeconds(true, 10'000'000, 35'000'000), 2.5);
}

TEST(ResourceHeartbeat, WebViewProcessesAreTheProgramsOwn) {
  TempDir proc;
  Process(proc, 1000, 1, "tavrin");
  Process(proc, 1100, 1000, "WebKitWebProcess");  // child: counted
  Process(proc, 1150, 1000, "sh");
  Process(proc, 1200, 1150, "WebKitNetworkProcess");        // grandchild: counted
  Process(proc, 1250, 1000, "WebKitGPUProcess (deleted)");  // replaced on disk: still the same program
  Process(proc, 1400, 1, "WebKitWebProcess");               // another program's
  Process(proc, 1500, 1000, "WebKitWebProcessX");           // names compare exactly
  Process(proc, 1700, 1701, "WebKitWebProcess");            // a loop of parents
  Process(proc, 1701, 1700, "sh");
  // Nine levels below the program: beyond the walk.
  uint32_t parent = 1000;
  // 2001 is one level below 1000 and 2008 is eight, which puts 2009 at nine. 2010 hangs under 2007
  // and so is at eight, the last level that still counts.
  for (uint32_t pid = 2001; pid <= 2008; ++pid) {
    Process(proc, pid, parent, "sh");
    parent = pid;
  }
  Process(proc, 2009, parent, "WebKitWebProcess");
  Process(proc, 2010, 2007, "WebKitWebProcess");  // eight levels: counted

  const ResourceHeartbeat::WebViewProcesses found = ResourceHeartbeat::FindWebViewProcesses(proc.path(), 1000);
  // The four are 1100, 1200, 1250 and 2010. Each adds the 1024 kB of RssAnon, not the 2048 kB of
  // VmRSS, which makes 4 MB.
  EXPECT_EQ(found.count, 4);
  EXPECT_EQ(found.commit, 4u * 1024 * 1024);
  EXPECT_GT(found.cpu_100ns, 0u);
}

TEST(ResourceHeartbeat, OneSampleAtATime) {
  TempDir dir;
  platform::fake::Reset();
  platform::fake::FolderPaths().runtime = dir.path();
  DiagLog::Reset();
  ResourceHeartbeat::Reset();
  std::atomic<bool> go{false};
  // The sampling thread waits in its sleep until go is set. The lambda refers to the local go, so
  // the sample must be over and the observer removed before the test returns.
  platform::fake::SetSleepObserver([&](int64_t) {
    while (!go.load()) std::this_thread::yield();
  });

  ResourceHeartbeat::SampleAsync("seq-start", 1, 0);
  ResourceHeartbeat::SampleAsync("seq-run", 1, 0);  // dropped: the first is still sampling
  go = true;
  // Waits at most 5 s (500 times 10 ms), so a stuck sample fails the test instead of hanging it.
  for (int i = 0; i < 500 && ResourceHeartbeat::in_flight.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(ResourceHeartbeat::in_flight.load());
  platform::fake::SetSleepObserver(nullptr);

  const std::string log = ReadFile(DiagLog::Path());
  size_t lines = 0;
  for (size_t at = log.find("HEARTBEAT"); at != std::string::npos; at = log.find("HEARTBEAT", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u);
  EXPECT_NE(log.find("[INFO] HEARTBEAT seq-start gdi=0 user=0 "), std::string::npos) << log;
  // The first sample after a reset has no earlier one to subtract, so the interval and the CPU
  // times show -1.
  EXPECT_NE(log.find("cpuS over -1.0s: self=-1.00 fg=-1.00 webview=-1.00"), std::string::npos) << log;
  DiagLog::Reset();
  ResourceHeartbeat::Reset();
}
