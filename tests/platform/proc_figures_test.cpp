#include "platform/proc_figures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
  return std::to_string(pid) + " (we) ird name) S " + std::to_string(parent) + " 1 1 0 -1 4194560 100 0 0 0 " +
         std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 12345 1000 10\n";
}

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
  EXPECT_EQ(m.available, 4000000ull * 1024);
  EXPECT_EQ(m.committed, 9000000ull * 1024);

  const platform::ProcessMemory p = platform::ReadProcessMemory(proc.path(), 1000);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.working_set, 204800ull * 1024);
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
  for (const char* fd : {"0", "1", "2", "17"}) fs::create_symlink("/dev/null", proc / ("1000/fd/" + std::string(fd)));
  fs::create_symlink("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess (deleted)", proc / "1200/exe");

  uint64_t t = 0;
  ASSERT_TRUE(platform::ReadProcessCpuTime(proc.path(), 1000, &t));
  EXPECT_EQ(t, Ticks100ns(150));
  EXPECT_FALSE(platform::ReadProcessCpuTime(proc.path(), 1300, &t));
  EXPECT_FALSE(platform::ReadProcessCpuTime(proc.path(), 4242, &t));

  std::vector<platform::ProcessParent> parents = platform::ListProcessParents(proc.path());
  std::sort(parents.begin(), parents.end(), [](auto a, auto b) { return a.pid < b.pid; });
  ASSERT_EQ(parents.size(), 3u);
  EXPECT_EQ(parents[0].pid, 1000u);
  EXPECT_EQ(parents[0].parent, 1u);
  EXPECT_EQ(parents[1].parent, 1000u);
  EXPECT_EQ(parents[2].parent, 1000u);

  ASSERT_TRUE(platform::ReadSystemBusyTime(proc.path(), &t));
  EXPECT_EQ(t, Ticks100ns(100 + 20 + 30 + 6 + 7 + 8));  // neither idle nor iowait nor guest

  EXPECT_EQ(platform::CountOpenHandles(proc.path(), 1000), 4u);
  EXPECT_EQ(platform::CountOpenHandles(proc.path(), 4242), 0u);
  EXPECT_EQ(platform::ProcessExeBaseName(proc.path(), 1200), "WebKitWebProcess");
  EXPECT_EQ(platform::ProcessExeBaseName(proc.path(), 1000), "");
  EXPECT_GE(platform::ProcessorCount(), 1u);
}

TEST(Sensors, ThermalZonesBeforeHardwareMonitors) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    double celsius;
  };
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
    TempDir sys;
    for (const auto& [path, text] : c.files) PutFile(sys / path, text);
    EXPECT_DOUBLE_EQ(platform::CpuTemperatureC(sys.path()), c.celsius) << c.what;
  }
}

TEST(SharedFolder, PublicFolderAndCreation) {
  const char* saved = std::getenv("PUBLIC");
  const std::string kept = saved ? saved : "";
  setenv("PUBLIC", "/srv/public", 1);
  EXPECT_EQ(platform::PublicFolder(), "/srv/public");
  setenv("PUBLIC", std::string(260, 'x').c_str(), 1);
  EXPECT_EQ(platform::PublicFolder(), "/tmp");
  setenv("PUBLIC", "", 1);
  EXPECT_EQ(platform::PublicFolder(), "/tmp");
  if (saved) setenv("PUBLIC", kept.c_str(), 1);
  else unsetenv("PUBLIC");

  TempDir dir;
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(platform::MakeSharedFolder(dir / "shared"));
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat((dir / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_TRUE(platform::MakeSharedFolder(dir / "shared"));  // existing folder is used

  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);  // no temporary left

  EXPECT_FALSE(platform::WriteSharedFile(dir / "missing/x.qm", "x"));
}

TEST(ProcFigures, LoadAverageText) {
  const struct {
    const char* text;
    bool ok;
    double one_minute;
    uint32_t ready;
  } kCases[] = {
      {"0.75 1.20 2.05 3/412 81234\n", true, 0.75, 3},
      {"16.97 10.93 7.67 17/240 23634\n", true, 16.97, 17},
      {"1234.5 0 0 1000000/1000001 1", true, 1234.5, 1000000},  // no newline, other widths
      {"0.75 1.20 2.05 3/412", false, 0, 0},                    // the last pid cut off
      {"", false, 0, 0},
      {"0.75 1.20 2.05\n", false, 0, 0},
      {"0.75 1.20 2.05 3 412\n", false, 0, 0},   // no slash in the task counts
      {"0.75 1.20 2.05 /412 1\n", false, 0, 0},  // no ready count
      {"0.75 1.20 2.05 -3/412 1\n", false, 0, 0},
      {"0.75 1.20 2.05 3/ 1\n", false, 0, 0},
      {"0,75 1.20 2.05 3/412 1\n", false, 0, 0},  // a decimal comma
      {"0. 1.20 2.05 3/412 1\n", false, 0, 0},
      {".75 1.20 2.05 3/412 1\n", false, 0, 0},
      {"0.75  1.20 2.05 3/412 1\n", false, 0, 0},  // two spaces
      {"0.75 1.20 x 3/412 1\n", false, 0, 0},
      {"0.75 1.20 2.05 99999999999/412 1\n", false, 0, 0},  // beyond any task count
  };
  for (const auto& c : kCases) {
    platform::LoadFigures figures;
    figures.one_minute = -1;
    figures.ready = 7;
    EXPECT_EQ(platform::ParseLoadAverage(c.text, &figures), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(figures.one_minute, c.one_minute) << c.text;
      EXPECT_EQ(figures.ready, c.ready) << c.text;
    } else {
      EXPECT_EQ(figures.one_minute, -1) << c.text;  // left as it was
      EXPECT_EQ(figures.ready, 7u) << c.text;
    }
  }
}
