/*
 * Checks the readers of memory, processor time, process and temperature figures against small
 * hand-written trees that stand in for /proc and /sys. Those readers take the root folder as an
 * argument, so a test writes files under a TempDir, passes its path and compares the result with
 * figures worked out from the same text. The later processor tests go without files: they pass the
 * text of a stat file to SumProcessorTimes, and its totals from two readings go on to
 * OtherWorkFills. The shared folder tests work on real files, modes and links, and change the
 * process's environment and umask for a while.
 */
#include "platform/proc_figures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sensors.h"
#include "platform/shared_folder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::PutFile;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// A stat line whose name holds spaces and a ')' of its own, as a process may name itself.
std::string StatLine(uint32_t pid, uint32_t parent, uint64_t utime, uint64_t stime) {
  // The name counts as one field, so utime and stime are the 14th and 15th. A reader that splits
  // at spaces or stops at the first ')' takes its figures from the wrong columns.
  return std::to_string(pid) + " (we) ird name) S " + std::to_string(parent) + " 1 1 0 -1 4194560 100 0 0 0 " +
         std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 12345 1000 10\n";
}

// Uses the running system's tick rate, so the expected values hold at any rate. Multiplying before
// dividing keeps fractions of a second: at 100 ticks a second, 150 ticks give 15,000,000 units,
// which is 1.5 s.
uint64_t Ticks100ns(uint64_t ticks) { return ticks * 10'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)); }

}  // namespace

TEST(ProcFigures, MachineAndProcessMemory) {
  TempDir proc;
  PutFile(proc / "meminfo",
          "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
          "Committed_AS:    9000000 kB\n");
  PutFile(proc / "1000/status", "Name:\ttavrin\nVmRSS:\t  204800 kB\nRssAnon:\t  102400 kB\nVmSwap:\t    1024 kB\n");
  PutFile(proc / "1001/status", "Name:\tzombie\nState:\tZ (zombie)\n");

  const platform::MachineMemory m = platform::ReadMachineMemory(proc.path());
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.total, 16000000ull * 1024);
  // MemAvailable is expected, not the smaller MemFree; the two differ in the file so that a mix-up
  // shows.
  EXPECT_EQ(m.available, 4000000ull * 1024);
  EXPECT_EQ(m.committed, 9000000ull * 1024);

  const platform::ProcessMemory p = platform::ReadProcessMemory(proc.path(), 1000);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.working_set, 204800ull * 1024);
  // Commit is the anonymous resident memory plus what was swapped out, 102400 + 1024 = 103424 kB.
  // VmRSS has no part in it.
  EXPECT_EQ(p.commit, (102400ull + 1024) * 1024);

  EXPECT_FALSE(platform::ReadProcessMemory(proc.path(), 1001).ok);  // no memory lines
  EXPECT_FALSE(platform::ReadProcessMemory(proc.path(), 1002).ok);  // gone
  TempDir empty;
  EXPECT_FALSE(platform::ReadMachineMemory(empty.path()).ok);
}

TEST(ProcFigures, CpuTimesParentsAndHandles) {
  TempDir proc;
  PutFile(proc / "1000/stat", StatLine(1000, 1, 120, 30));
  PutFile(proc / "1200/stat", StatLine(1200, 1000, 7, 3));
  PutFile(proc / "1300/stat", "1300 (cut short) S 1000 1\n");  // no times: unreadable, still has a parent
  PutFile(proc / "self/stat", StatLine(1000, 1, 1, 1));        // not a process id: never listed
  PutFile(proc / "stat", "cpu  100 20 30 4000 50 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
  fs::create_directories(proc / "1000/fd");
  // The descriptor numbers have a gap, so the expected 4 comes only from counting entries, not
  // from the highest number.
  for (const char* fd : {"0", "1", "2", "17"}) fs::create_symlink("/dev/null", proc / ("1000/fd/" + std::string(fd)));
  // Linux appends " (deleted)" to this link once the program's file has been removed, as after an
  // update. The target does not exist under that name, so the base name has to come from the
  // link's text, with the suffix cut off.
  fs::create_symlink("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess (deleted)", proc / "1200/exe");

  uint64_t t = 0;
  ASSERT_TRUE(platform::ReadProcessCpuTime(proc.path(), 1000, &t));
  EXPECT_EQ(t, Ticks100ns(150));
  EXPECT_FALSE(platform::ReadProcessCpuTime(proc.path(), 1300, &t));
  EXPECT_FALSE(platform::ReadProcessCpuTime(proc.path(), 4242, &t));

  std::vector<platform::ProcessParent> parents = platform::ListProcessParents(proc.path());
  // Directory entries come in no fixed order, so the list is sorted by pid before it is checked by
  // index.
  std::sort(parents.begin(), parents.end(), [](auto a, auto b) { return a.pid < b.pid; });
  ASSERT_EQ(parents.size(), 3u);
  EXPECT_EQ(parents[0].pid, 1000u);
  EXPECT_EQ(parents[0].parent, 1u);
  EXPECT_EQ(parents[1].parent, 1000u);
  EXPECT_EQ(parents[2].parent, 1000u);

  ASSERT_TRUE(platform::ReadSystemBusyTime(proc.path(), &t));
  // The sum is 171 ticks from the "cpu" line alone; adding cpu0 would count work twice. Steal (the
  // 8) is included here, while SumProcessorTimes leaves it out. Guest time is already part of the
  // user figure.
  EXPECT_EQ(t, Ticks100ns(100 + 20 + 30 + 6 + 7 + 8));  // neither idle nor iowait nor guest

  EXPECT_EQ(platform::CountOpenHandles(proc.path(), 1000), 4u);
  EXPECT_EQ(platform::CountOpenHandles(proc.path(), 4242), 0u);
  EXPECT_EQ(platform::ProcessExeBaseName(proc.path(), 1200), "WebKitWebProcess");
  // Process 1000 has a folder but no exe link, which gives an empty name.
  EXPECT_EQ(platform::ProcessExeBaseName(proc.path(), 1000), "");
  EXPECT_GE(platform::ProcessorCount(), 1u);
}

TEST(Sensors, ThermalZonesBeforeHardwareMonitors) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    double celsius;
  };
  // The files hold thousandths of a degree, so 61500 is 61.5. In the first case 130 degrees is
  // dropped as out of range, and the monitor's 90 is not considered because a zone gave a usable
  // value. In the second, k10temp's 55 wins over the hotter amdgpu, since a processor's monitor
  // goes before others.
  const Case kCases[] = {
      {"highest zone in range wins",
       {{"class/thermal/thermal_zone0/temp", "45000\n"},
        {"class/thermal/thermal_zone1/temp", "61500\n"},
        {"class/thermal/thermal_zone2/temp", "130000\n"},
        {"class/hwmon/hwmon0/name", "coretemp\n"},
        {"class/hwmon/hwmon0/temp1_input", "90000\n"}},
       61.5},
      {"zones out of range fall to the monitors",
       {{"class/thermal/thermal_zone0/temp", "0\n"},
        {"class/thermal/thermal_zone1/temp", "-5000\n"},
        {"class/hwmon/hwmon0/name", "k10temp\n"},
        {"class/hwmon/hwmon0/temp1_input", "55000\n"},
        {"class/hwmon/hwmon1/name", "amdgpu\n"},
        {"class/hwmon/hwmon1/temp1_input", "60000\n"}},
       55.0},
      {"a label naming the package makes a processor sensor",
       {{"class/hwmon/hwmon0/name", "acpitz\n"},
        {"class/hwmon/hwmon0/temp1_input", "70000\n"},
        {"class/hwmon/hwmon0/temp2_input", "52000\n"},
        {"class/hwmon/hwmon0/temp2_label", "Package id 0\n"}},
       52.0},
      {"without a processor sensor the highest counts",
       {{"class/hwmon/hwmon0/name", "nvme\n"},
        {"class/hwmon/hwmon0/temp1_input", "41000\n"},
        {"class/hwmon/hwmon1/name", "amdgpu\n"},
        {"class/hwmon/hwmon1/temp1_input", "60000\n"},
        {"class/hwmon/hwmon1/temp2_input", "garbage\n"}},
       60.0},
      {"nothing readable", {{"class/hwmon/hwmon0/name", "coretemp\n"}}, platform::kNoTemperature},
  };
  for (const Case& c : kCases) {
    // A new tree for each case keeps one case's sensors out of the next.
    TempDir sys;
    for (const auto& [path, text] : c.files) PutFile(sys / path, text);
    EXPECT_DOUBLE_EQ(platform::CpuTemperatureC(sys.path()), c.celsius) << c.what;
  }
}

TEST(SharedFolder, PublicFolderAndCreation) {
  const char* saved = std::getenv("PUBLIC");
  // Copied because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string kept = saved ? saved : "";
  setenv("PUBLIC", "/srv/public", 1);
  EXPECT_EQ(platform::PublicFolder(), "/srv/public");
  setenv("PUBLIC", std::string(260, 'x').c_str(), 1);
  EXPECT_EQ(platform::PublicFolder(), "/tmp");
  setenv("PUBLIC", "", 1);
  EXPECT_EQ(platform::PublicFolder(), "/tmp");
  // An unset variable is unset again rather than left empty, so later tests in this process find
  // the environment as it was.
  if (saved) setenv("PUBLIC", kept.c_str(), 1);
  else unsetenv("PUBLIC");

  TempDir dir;
  // This mask would strip the write permission of group and others from a plain mkdir, leaving
  // 01755. The 01777 expected below therefore shows that the mode does not depend on the caller's
  // umask.
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(platform::MakeSharedFolder(dir / "shared"));
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat((dir / "shared").c_str(), &st), 0);
  // The sticky bit lets every user create files in the folder but keeps them from removing those
  // of others.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_TRUE(platform::MakeSharedFolder(dir / "shared"));  // existing folder is used

  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  // The link leads to a real directory and is still refused, so the check must look at the link
  // itself and not at its target.
  EXPECT_FALSE(platform::MakeSharedFolder(dir / "link"));
  PutFile(dir / "file", "x");
  EXPECT_FALSE(platform::MakeSharedFolder(dir / "file"));
}

TEST(SharedFolder, SharedWriteReplacesWithoutFollowingLinks) {
  TempDir dir;
  const std::string target = dir / "s1_p2.qm";
  PutFile(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", target);
  ASSERT_TRUE(platform::WriteSharedFile(target, "id=s1_p2\n"));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");  // the link was replaced, not written through
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "id=s1_p2\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);                                  // other sessions' users read it
  // The two entries are the victim and the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);  // no temporary left

  EXPECT_FALSE(platform::WriteSharedFile(dir / "missing/x.qm", "x"));
}

// The per-processor lines of /proc/stat, summed over the processors of a set.
TEST(ProcFigures, ProcessorTimesOfASet) {
  const std::string stat =
      "cpu  900 0 300 600 10 0 5 70 0 0\n"  // the whole machine: never counted
      "cpu0 100 1 50 200 4 0 3 7 0 0\n"
      "cpu1 400 0 100 50 2 1 1 9 0 0\n"
      "cpu2 x 0 0 0 0 0 0 0 0 0\n"  // unreadable: left out
      "cpu3 10 20 30 40 50 60 70 80\n"
      "intr 123456 0 0 1\n";
  struct Case {
    const char* name;
    std::vector<size_t> set;
    std::string text;
    bool ok;
    // Busy is user, nice, system, irq and softirq; idle is idle and iowait. For cpu0 that makes
    // 154 and 204.
    uint64_t busy, idle;
    uint32_t processors;
  };
  // The cut text ends in "cpu1 400 0", too few figures to use, so only cpu0 is counted. The line
  // of cpu3 lacks the two guest columns and is still accepted.
  const Case kCases[] = {
      {"one processor", {0}, stat, true, 100 + 1 + 50 + 0 + 3, 200 + 4, 1},
      {"two, steal left out", {0, 1}, stat, true, 154 + 400 + 100 + 1 + 1, 204 + 52, 2},
      {"an unreadable line", {2, 3}, stat, true, 10 + 20 + 30 + 60 + 70, 40 + 50, 1},
      {"none of the set listed", {5}, stat, false, 0, 0, 0},
      {"cut within a line", {0, 1}, stat.substr(0, stat.find("cpu1") + 10), true, 154, 204, 1},
      {"nothing", {0}, "", false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    platform::ProcessorSet set;
    for (size_t cpu : c.set) set.set(cpu);
    platform::ProcessorTimes times;
    // A marker that shows whether a failed call has written to the result.
    times.busy = 7;
    EXPECT_EQ(platform::SumProcessorTimes(c.text, set, &times), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(times.busy, 7u) << c.name;  // left as it was
      continue;
    }
    EXPECT_EQ(times.busy, c.busy) << c.name;
    EXPECT_EQ(times.idle, c.idle) << c.name;
    EXPECT_EQ(times.processors, c.processors) << c.name;
  }
}

// Whether other work fills the processors the program may run on, from two readings of
// /proc/stat a quarter second apart (25 ticks a processor) and the program's own time between
// them. The program may run on processors 6 and 7 of eight.
TEST(ProcFigures, OtherWorkFillsTheProgramsProcessors) {
  // Times of one processor: busy ticks then idle ticks, as a line of /proc/stat.
  const auto line = [](int cpu, uint64_t busy, uint64_t idle, uint64_t steal = 0) {
    return "cpu" + std::to_string(cpu) + " " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 " +
           std::to_string(steal) + " 0 0\n";
  };
  // Processors 0-5 ran flat out between the readings, and 6 and 7 as given.
  const auto stat = [&](uint64_t busy6, uint64_t idle6, uint64_t busy7, uint64_t idle7, uint64_t steal = 0) {
    // The zeros for the whole machine would show up a reader that used this line instead of those
    // of the set.
    std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
    for (int cpu = 0; cpu < 6; ++cpu) text += line(cpu, 1000 + 25, 1000);
    return text + line(6, 1000 + busy6, 1000 + idle6, steal) + line(7, 1000 + busy7, 1000 + idle7, steal);
  };
  std::string before = "cpu  0 0 0 0 0 0 0 0 0 0\n";
  for (int cpu = 0; cpu < 8; ++cpu) before += line(cpu, 1000, 1000);
  struct Case {
    const char* name;
    std::string after;
    uint64_t own;
    bool busy;
  };
  // The two processors have 50 ticks between the readings. Other work fills them when less than a
  // tenth is idle (under 5 ticks) and the busy time less the program's own is at least a quarter
  // (12.5 ticks). With 46 busy, an own time of 33 leaves 13 and passes, while 34 leaves 12 and
  // does not.
  const Case kCases[] = {
      {"the rest of the machine flat out, its own processors idle", stat(1, 24, 0, 25), 1, false},
      {"a busy loop on each of its processors", stat(25, 0, 25, 0), 4, true},
      {"a busy loop on one of them, the other idle", stat(25, 0, 1, 24), 1, false},
      {"the program alone keeps them busy", stat(25, 0, 25, 0), 45, false},
      {"idle a tenth of the time", stat(20, 5, 25, 0), 10, false},
      {"idle just under a tenth", stat(21, 4, 25, 0), 10, true},
      {"other work a quarter of the time", stat(25, 0, 21, 4), 33, true},
      {"other work just under a quarter", stat(25, 0, 21, 4), 34, false},
      {"taken by the host, not by work here", stat(2, 3, 2, 3, 20), 1, false},
      {"no time passed", before, 0, false},
  };
  platform::ProcessorSet set;
  set.set(6);
  set.set(7);
  platform::ProcessorTimes old_times;
  ASSERT_TRUE(platform::SumProcessorTimes(before, set, &old_times));
  for (const Case& c : kCases) {
    platform::ProcessorTimes new_times;
    ASSERT_TRUE(platform::SumProcessorTimes(c.after, set, &new_times)) << c.name;
    EXPECT_EQ(platform::OtherWorkFills(old_times, new_times, c.own), c.busy) << c.name;
  }
  // Read the other way round (an earlier reading after a later one) nothing is busy.
  platform::ProcessorTimes flat_out;
  ASSERT_TRUE(platform::SumProcessorTimes(stat(25, 0, 25, 0), set, &flat_out));
  // Busy falls from 2050 to 2000 here, and a plain unsigned subtraction would wrap round to an
  // enormous amount of work.
  EXPECT_FALSE(platform::OtherWorkFills(flat_out, old_times, 0));
}
