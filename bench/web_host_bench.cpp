// The page host's start-up time and memory: from the program's process start to the first
// message of its page (pageReady) reaching the dispatcher, and the proportional set size (PSS)
// of the program with its web engine processes once idle; beside a bare WebKitGTK window that
// shows the same page (tavrin_bare_web_view). Medians over the runs.
// Usage: tavrin_web_host_bench <page.html> [runs] [idle_ms]
//   (DISPLAY must name a server and a session bus should be running; bench/run_web_host_bench.sh
//   provides both, and temporary HOME and data folders)
// The bench runs itself as the program with "--program": the program's own entry, with the
// page-start commands observed on their way to their handler.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_loop.h"
#include "app/win_main.h"
#include "engine/engine_startup.h"
#include "platform/window.h"
#include "ui/command_dispatch.h"

namespace {

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// ---- The program, observed ------------------------------------------------------------------

void Stamp(const char* what) {
  std::printf("%s %lld\n", what, static_cast<long long>(MonotonicNs()));
  std::fflush(stdout);
}

void StampPageStart(std::string_view action, const nlohmann::json& message) {
  static bool stamped = false;
  if (!stamped) {
    stamped = true;
    Stamp("page");
  }
  HandlePageStartCommand(action, message);
}

// The program's entry and WinMain, with the moments between their steps.
int RunProgram() {
  Stamp("entered");
  platform::InitThreads();
  BeginEngineStartup([] { Stamp("calibrated"); });
  SetCommandHandler(CommandFamily::kBackgroundPageStart, &StampPageStart);
  if (const std::optional<int> code = App::Startup()) return *code;
  Stamp("looping");
  MainLoop::Run();
  App::Shutdown();
  return 0;
}

// The milliseconds from start to a "<what> <ns>" line of the output; -1 when it has none.
double StampMs(const std::string& output, const std::string& what, int64_t start) {
  const size_t at = output.find(what + " ");
  long long ns = 0;
  if (at == std::string::npos || std::sscanf(output.c_str() + at + what.size() + 1, "%lld", &ns) != 1) return -1;
  return static_cast<double>(ns - start) / 1e6;
}

// ---- Processes --------------------------------------------------------------------------------

// Every process whose chain of parents reaches root, root included.
std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent_of.emplace_back(std::stoi(name), ppid);
  }
  std::vector<pid_t> tree{root};
  std::set<pid_t> seen{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid == tree[i] && seen.insert(pid).second) tree.push_back(pid);
    }
  }
  return tree;
}

// Proportional set size in kB, from smaps_rollup; 0 when it cannot be read.
long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

// User and system CPU time of a process in clock ticks, from /proc/PID/stat; 0 when unreadable.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

long long TreeCpuTicks(pid_t root) {
  long long ticks = 0;
  for (pid_t member : ProcessTree(root)) ticks += CpuTicks(member);
  return ticks;
}

struct Sample {
  double entered_ms = -1, calibrated_ms = -1, looping_ms = -1;  // the program's own steps
  double first_message_ms = -1;
  double pss_mb = -1;
  double idle_cpu_percent = -1;  // the whole process tree, over the idle time after a settling second
  size_t processes = 0;
};

// Starts argv, waits for its "page <ns>" line, lets it idle, measures its process tree, then ends
// it with SIGTERM (as a user's session would) and waits for it.
Sample Measure(const std::vector<std::string>& argv, int idle_ms) {
  Sample sample;
  int fds[2];
  if (pipe(fds) != 0) return sample;
  const int64_t start = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  const int64_t give_up = start + 60'000'000'000LL;
  // The program may print other lines first.
  auto stamped = [&] {
    const size_t at = line.find("page ");
    return at != std::string::npos && line.find('\n', at) != std::string::npos;
  };
  while (!stamped() && MonotonicNs() < give_up) {
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  sample.first_message_ms = stamped() ? StampMs(line, "page", start) : -1;
  sample.calibrated_ms = StampMs(line, "calibrated", start);
  sample.looping_ms = StampMs(line, "looping", start);
  sample.entered_ms = StampMs(line, "entered", start);
  if (sample.first_message_ms >= 0) {
    const int settle_ms = std::min(idle_ms, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    const long long ticks0 = TreeCpuTicks(pid);
    const int64_t idle0 = MonotonicNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms - settle_ms));
    const double idle_s = static_cast<double>(MonotonicNs() - idle0) * 1e-9;
    if (idle_s > 0.1) {
      sample.idle_cpu_percent =
          100.0 * static_cast<double>(TreeCpuTicks(pid) - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / idle_s;
    }
    long kb = 0;
    const std::vector<pid_t> tree = ProcessTree(pid);
    for (pid_t member : tree) kb += PssKb(member);
    sample.pss_mb = static_cast<double>(kb) / 1024.0;
    sample.processes = tree.size();
  }
  const std::vector<pid_t> tree = ProcessTree(pid);
  kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 250 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // The engine's helpers end with their parent; any straggler must not weigh on the next run.
  for (pid_t member : tree) {
    if (member != pid) kill(member, SIGKILL);
  }
  close(fds[0]);
  return sample;
}

double Median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The smallest and the largest of the values measured; -1 when none was.
std::pair<double, double> Spread(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
  if (values.empty()) return {-1, -1};
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {*low, *high};
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--program") == 0) return RunProgram();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <page.html> [runs] [idle_ms]\n", argv[0]);
    return 2;
  }
  const std::string page = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const int idle_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5000;
  const std::string self = SelfPath();
  const std::string bare = (std::filesystem::path(self).parent_path() / "tavrin_bare_web_view").string();
  const std::vector<std::string> program_argv{self, "--program"};
  const std::vector<std::string> bare_argv{bare, page};

  // One unrecorded start of each, so that every recorded one finds the libraries in the cache.
  Measure(program_argv, 500);
  Measure(bare_argv, 500);

  std::vector<double> program_ms, program_mb, bare_ms, bare_mb, calibrated_ms, looping_ms, program_cpu, bare_cpu,
      entered_ms, own_calibration_ms;
  size_t program_procs = 0, bare_procs = 0;
  for (int i = 0; i < runs; ++i) {
    const Sample p = Measure(program_argv, idle_ms);
    const Sample b = Measure(bare_argv, idle_ms);
    std::fprintf(stderr, "run %2d: program %7.1f ms %6.1f MB (%zu processes) | bare %7.1f ms %6.1f MB (%zu)\n", i + 1,
                 p.first_message_ms, p.pss_mb, p.processes, b.first_message_ms, b.pss_mb, b.processes);
    program_ms.push_back(p.first_message_ms);
    calibrated_ms.push_back(p.calibrated_ms);
    looping_ms.push_back(p.looping_ms);
    entered_ms.push_back(p.entered_ms);
    own_calibration_ms.push_back(p.entered_ms >= 0 && p.calibrated_ms >= 0 ? p.calibrated_ms - p.entered_ms : -1);
    program_mb.push_back(p.pss_mb);
    program_cpu.push_back(p.idle_cpu_percent);
    bare_cpu.push_back(b.idle_cpu_percent);
    bare_ms.push_back(b.first_message_ms);
    bare_mb.push_back(b.pss_mb);
    program_procs = std::max(program_procs, p.processes);
    bare_procs = std::max(bare_procs, b.processes);
  }
  const double pm = Median(program_ms), pb = Median(program_mb), bm = Median(bare_ms), bb = Median(bare_mb);
  std::printf("Page host, %d runs each, medians (idle PSS measured %d ms after the first message)\n", runs, idle_ms);
  std::printf("  %-26s %18s %16s %10s\n", "", "start -> 1st msg", "PSS idle", "processes");
  std::printf("  %-26s %15.0f ms %13.1f MB %10zu\n", "tavrin", pm, pb, program_procs);
  std::printf("  %-26s %15.0f ms %13.1f MB %10zu\n", "bare WebKitGTK window", bm, bb, bare_procs);
  const auto [program_low, program_high] = Spread(program_ms);
  const auto [bare_low, bare_high] = Spread(bare_ms);
  std::printf("  start -> 1st msg, fastest and slowest run: tavrin %.0f-%.0f ms, bare %.0f-%.0f ms\n", program_low,
              program_high, bare_low, bare_high);
  std::printf(
      "  tavrin's steps: clock calibrated %.0f ms (beside the start-up), main loop entered %.0f ms after "
      "the start\n",
      Median(calibrated_ms), Median(looping_ms));
  std::printf(
      "  of which before the program's entry (start of the process, loading its libraries) %.0f ms; "
      "calibration from the entry %.0f ms\n",
      Median(entered_ms), Median(own_calibration_ms));
  if (bb > 0) std::printf("  memory ratio tavrin / bare: %.2f\n", pb / bb);
  if (bm > 0) std::printf("  start ratio tavrin / bare: %.2f (goal at most 1.2)\n", pm / bm);
  std::printf(
      "  idle CPU, clicker off, whole process tree: tavrin %.2f %%, bare %.2f %% of a core (goal under 0.5 %%)\n",
      Median(program_cpu), Median(bare_cpu));
  return pm < 0 || pb < 0 ? 1 : 0;
}
