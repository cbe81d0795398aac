// The whole program, page and all, clicking at its cap: outputs at 20,000/s (the 50 us minimum
// interval), switched on by a person's key on Xvfb's own keyboard, the pointer on a window of
// another program. Beside it, run in between on the same server, the peer: a plain unpaced XTest
// loop (what the server takes from one client on these processors right now). Each phase shows
// where the processors went: the X server's run and run-queue wait, the busiest threads of the
// program with theirs and their policy, and how busy the processors of this bench were. The
// program clicks with its window in front and focused (its page shows the clicks live, at its
// frame rate), then with another program's window in front, as while a user clicks in that
// program. A server
// that waits long while its processors are not full is kept off them by our raised threads.
// Run as root, TAVRIN_CAP_USERS=root,nobody starts the program as each in turn (the ordinary user
// gets no real-time priority), each beside the loop run just before it.
// TAVRIN_CAP_PROBE, when set, is a shell command run beside each phase of the program's clicking
// with PROBE_PID, PROBE_USER and PROBE_SECONDS in its environment (perf record -p, ...).
// Usage: tavrin_program_cap_bench <program> [seconds] [runs] [outputs]
// (bench/run_program_cap_bench.sh starts Xvfb with openbox and the private session.)
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "child_process.h"
#include "press_listener.h"
#include "program_input.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kToggleKey = 119;  // F8: tapped, switches every output on or off
constexpr uint32_t kCap = 20'000;
constexpr auto kSettle = 6s;  // start-up and the page's first paint

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Run and run-queue wait of one thread, nanoseconds (schedstat).
struct RunWait {
  long long run = 0, wait = 0;
};
RunWait ReadRunWait(const fs::path& schedstat) {
  RunWait r;
  std::istringstream(ReadLine(schedstat)) >> r.run >> r.wait;
  return r;
}

// Field 41 of stat, after the command name: the scheduling policy.
std::string PolicyOf(const fs::path& stat) {
  const std::string line = ReadLine(stat);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return "?";
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 41 && rest >> field; ++i) {
  }
  switch (std::atoi(field.c_str())) {
    case SCHED_OTHER: return "";
    case SCHED_FIFO: return " FIFO";
    case SCHED_RR: return " RR";
    case SCHED_IDLE: return " IDLE";
    default: return " other";
  }
}

// Every thread of `pid` and of the processes below it, by "comm/tid".
std::map<std::string, RunWait> Threads(pid_t root, bool with_children) {
  std::vector<pid_t> pids{root};
  if (with_children) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      // Field 4 of stat is the parent; the web processes are children of the program.
      const std::string line = ReadLine(entry.path() / "stat");
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == root) pids.push_back(pid);
    }
  }
  std::map<std::string, RunWait> threads;
  for (const pid_t pid : pids) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
      const std::string name =
          ReadLine(task.path() / "comm") + PolicyOf(task.path() / "stat") + "/" + task.path().filename().string();
      threads[name] = ReadRunWait(task.path() / "schedstat");
    }
  }
  return threads;
}

// Busy and total jiffies of the processors this bench may run on.
std::pair<long long, long long> ProcessorTicks() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  std::ifstream stat("/proc/stat");
  std::string line;
  long long busy = 0, total = 0;
  while (std::getline(stat, line)) {
    int cpu = -1;
    if (std::sscanf(line.c_str(), "cpu%d", &cpu) != 1 || !CPU_ISSET(cpu, &mine)) continue;
    std::istringstream fields(line.substr(line.find(' ')));
    long long v[8] = {};  // user nice system idle iowait irq softirq steal
    for (long long& f : v) fields >> f;
    for (const long long f : v) total += f;
    busy += v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  }
  return {busy, total};
}

// Where the processors went over one phase.
class Shares {
 public:
  Shares(pid_t server, pid_t program) : server_(server), program_(program) {}
  void Begin() {
    at_ = bench::NowNs();
    server_at_ = Threads(server_, false);
    program_at_ = program_ > 0 ? Threads(program_, true) : std::map<std::string, RunWait>{};
    ticks_at_ = ProcessorTicks();
  }
  // "X 71 (waits 12); processors 80 %; <thread> run (wait) ..." in per cent of one processor.
  std::string End() const {
    const double wall = static_cast<double>(bench::NowNs() - at_);
    const auto pct = [wall](long long ns) { return static_cast<int>(static_cast<double>(ns) / wall * 100 + 0.5); };
    const auto ticks = ProcessorTicks();
    const long long total = ticks.second - ticks_at_.second;
    const int busy =
        total > 0 ? static_cast<int>(
                        100.0 * static_cast<double>(ticks.first - ticks_at_.first) / static_cast<double>(total) + 0.5)
                  : -1;
    RunWait server = Sum(Threads(server_, false), server_at_);
    std::string line = "X " + std::to_string(pct(server.run)) + " (waits " + std::to_string(pct(server.wait)) +
                       "); processors " + std::to_string(busy) + " % busy";
    if (program_ <= 0) return line;
    struct Row {
      std::string name;
      RunWait used;
    };
    std::vector<Row> rows;
    RunWait all;
    for (const auto& [name, now] : Threads(program_, true)) {
      const auto before = program_at_.find(name);
      const RunWait b = before == program_at_.end() ? RunWait{} : before->second;
      Row row{name, {now.run - b.run, now.wait - b.wait}};
      all.run += row.used.run;
      all.wait += row.used.wait;
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.used.run > b.used.run; });
    line += "; program and web " + std::to_string(pct(all.run)) + " (waits " + std::to_string(pct(all.wait)) + "):";
    for (size_t i = 0; i < rows.size() && i < 6; ++i) {
      line += " " + rows[i].name + " " + std::to_string(pct(rows[i].used.run)) + " (" +
              std::to_string(pct(rows[i].used.wait)) + ")";
    }
    return line;
  }

 private:
  static RunWait Sum(const std::map<std::string, RunWait>& now, const std::map<std::string, RunWait>& before) {
    RunWait sum;
    for (const auto& [name, n] : now) {
      const auto b = before.find(name);
      sum.run += n.run - (b == before.end() ? 0 : b->second.run);
      sum.wait += n.wait - (b == before.end() ? 0 : b->second.wait);
    }
    return sum;
  }
  pid_t server_, program_;
  int64_t at_ = 0;
  std::map<std::string, RunWait> server_at_, program_at_;
  std::pair<long long, long long> ticks_at_;
};

// The plain unpaced loop, one flush per click.
double Loop(bench::PressListener& listener, double seconds, Shares& shares, std::string* where) {
  listener.Start();
  shares.Begin();
  bench::UnpacedLoop(seconds);
  *where = shares.End();
  std::this_thread::sleep_for(300ms);
  return bench::PressRate(listener.Take());
}

void WriteConfig(const fs::path& data, int outputs) {
  constexpr uint32_t kButtons[] = {1, 2, 4, 5, 6};
  fs::create_directories(data);
  fs::remove(data / "sequences.json");
  std::string list;
  for (int i = 0; i < outputs; ++i) {
    list += std::string(i ? "," : "") + "{\"name\":\"cap " + std::to_string(i + 1) +
            "\",\"kind\":0,\"vk\":" + std::to_string(kButtons[i % 5]) +
            ",\"enabled\":true,\"cps\":" + std::to_string(kCap) +
            ",\"hold_mode\":false,\"activation_key\":" + std::to_string(kToggleKey) + "}";
  }
  std::ofstream(data / "config.json") << R"({"current":0,"global_config":{"auto_run_on_launch":true},)"
                                      << R"("profiles":[{"name":"Bench","cfg":{"outputs":[)" << list << "]}}]}";
}

// Hands the session's folders to `uid`: the program as another user writes its config, caches and
// sockets there.
void HandFoldersTo(uid_t uid, gid_t gid) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "TAVRIN_DATA_DIR"}) {
    const char* folder = std::getenv(name);
    if (!folder) continue;
    std::error_code error;
    lchown(folder, uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) lchown(entry.path().c_str(), uid, gid);
  }
}

// The program, as `user` when that is not who runs this bench (which must then be root).
pid_t Start(const std::string& program, const std::string& user) {
  const passwd* as = getpwnam(user.c_str());
  if (!as) return -1;
  const uid_t uid = as->pw_uid;
  const gid_t gid = as->pw_gid;
  if (geteuid() == 0) HandFoldersTo(uid, gid);
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

pid_t StartProbe(pid_t program, const std::string& user, double seconds) {
  const char* probe = std::getenv("TAVRIN_CAP_PROBE");
  if (!probe || !*probe) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("PROBE_PID", std::to_string(program).c_str(), 1);
    setenv("PROBE_USER", user.c_str(), 1);
    setenv("PROBE_SECONDS", std::to_string(static_cast<int>(seconds)).c_str(), 1);
    execl("/bin/sh", "sh", "-c", probe, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void Tap(Display* display, XDevice* keyboard) {
  testing_support::XvfbKey(display, keyboard, kToggleKey, true);
  std::this_thread::sleep_for(50ms);
  testing_support::XvfbKey(display, keyboard, kToggleKey, false);
}

struct Phase {
  double rate = 0;  // clicks a second at the server
  std::string where;
};

Phase Measure(bench::PressListener& listener, Shares& shares, pid_t pid, const std::string& user, double seconds) {
  Phase phase;
  listener.Start();
  shares.Begin();
  const pid_t probe = StartProbe(pid, user, seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  phase.rate = bench::PressRate(listener.Take());
  phase.where = shares.End();
  if (probe > 0) waitpid(probe, nullptr, 0);
  return phase;
}

// The program's clicks at the server over `seconds` with its window in front, then with `other`
// in front, switched on and off by the person's key; rates of 0 when its window never showed.
std::pair<Phase, Phase> Program(bench::PressListener& listener, Display* input, XDevice* keyboard,
                                const std::string& program, const std::string& user, double seconds, pid_t server,
                                Window other) {
  std::pair<Phase, Phase> phases;
  const pid_t pid = Start(program, user);
  if (pid <= 0) return phases.first.where = "could not start as " + user, phases;
  Window window = 0;
  for (int i = 0; i < 300 && window == 0; ++i) {
    window = testing_support::ManagedWindowOf(input, pid);
    if (window == 0) std::this_thread::sleep_for(100ms);
  }
  if (window == 0) return testing_support::StopProcess(pid), phases.first.where = "no window", phases;
  std::this_thread::sleep_for(kSettle);
  testing_support::RequestActivation(input, window);
  // The clicks land on the other program's window under the pointer, not on ours.
  XWarpPointer(input, 0, DefaultRootWindow(input), 0, 0, 0, 0, 1650, 880);
  XSync(input, False);
  Shares shares(server, pid);
  Tap(input, keyboard);
  std::this_thread::sleep_for(500ms);
  phases.first = Measure(listener, shares, pid, user, seconds);
  testing_support::RequestActivation(input, other);
  std::this_thread::sleep_for(500ms);
  phases.second = Measure(listener, shares, pid, user, seconds);
  Tap(input, keyboard);
  std::this_thread::sleep_for(300ms);
  testing_support::StopProcess(pid);
  return phases;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [seconds] [runs] [outputs]\n", argv[0]);
    return 2;
  }
  XInitThreads();
  const std::string program = argv[1];
  const double seconds = argc > 2 ? std::max(0.5, std::strtod(argv[2], nullptr)) : 5.0;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  const int outputs = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 5) : 1;
  const char* server_pid = std::getenv("TAVRIN_XSERVER_PID");
  const char* data = std::getenv("TAVRIN_DATA_DIR");
  if (!server_pid || !data) return std::fprintf(stderr, "TAVRIN_XSERVER_PID and TAVRIN_DATA_DIR must be set\n"), 2;
  const pid_t server = std::atoi(server_pid);
  std::vector<std::string> users;
  {
    const passwd* me = getpwuid(geteuid());
    std::stringstream list(std::getenv("TAVRIN_CAP_USERS") ? std::getenv("TAVRIN_CAP_USERS") : "");
    for (std::string user; std::getline(list, user, ',');) {
      if (!user.empty()) users.push_back(user);
    }
    if (users.empty()) users.push_back(me ? me->pw_name : "root");
  }
  WriteConfig(data, outputs);

  Display* input = XOpenDisplay(nullptr);
  if (!input) return std::fprintf(stderr, "no X display\n"), 1;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XDevice* keyboard = testing_support::OpenXvfbKeyboard(input);
  if (!keyboard) return std::fprintf(stderr, "no Xvfb keyboard\n"), 1;
  const Window other = testing_support::MakeOtherWindow(input);
  testing_support::MakeClickTarget(input);
  bench::PressListener listener;
  if (!listener.Open()) return std::fprintf(stderr, "no XInput2\n"), 1;

  std::printf(
      "%d output(s) at the %u/s cap, %.1f s a phase, %d runs; clicks/s at the server, "
      "processor use in %% of one processor\n",
      outputs, kCap, seconds, runs);
  Shares loop_shares(server, 0);
  std::string where;
  Loop(listener, 1.0, loop_shares, &where);  // warms the server up
  // By "root in front", "root behind", ...: the rates and their ratios to the loop run before.
  std::map<std::string, std::vector<double>> ratios, rates, beside;
  std::vector<std::string> order;
  std::vector<double> loops;
  for (int run = 1; run <= runs; ++run) {
    for (const std::string& user : users) {
      const double loop = Loop(listener, seconds, loop_shares, &where);
      std::printf("run %d  loop %7.0f/s   %s\n", run, loop, where.c_str());
      const auto [front, behind] = Program(listener, input, keyboard, program, user, seconds, server, other);
      for (const auto& [state, phase] : {std::pair{"in front", front}, std::pair{"behind", behind}}) {
        const std::string key = user + " " + state;
        std::printf("       %-15s %7.0f/s = %.2f x the loop   %s\n", key.c_str(), phase.rate,
                    loop > 0 ? phase.rate / loop : 0, phase.where.c_str());
        if (!rates.contains(key)) order.push_back(key);
        rates[key].push_back(phase.rate);
        beside[key].push_back(loop);
        ratios[key].push_back(loop > 0 ? phase.rate / loop : 0);
      }
      std::fflush(stdout);
      loops.push_back(loop);
    }
  }
  listener.Close();
  // The program cannot click faster than its cap, however much more the server takes.
  const double cap = static_cast<double>(kCap) * outputs;
  std::printf("\nmedian over %d runs: the loop %.0f/s (the outputs' cap %.0f/s)\n", runs, Median(loops), cap);
  for (const std::string& key : order) {
    const std::vector<double>& r = ratios[key];
    std::vector<double> reach;
    for (size_t i = 0; i < r.size(); ++i) reach.push_back(rates[key][i] / std::min(cap, beside[key][i]));
    std::printf(
        "  program as %-15s %.0f/s, %.2f x the loop (%.2f-%.2f), %.2f x the lesser of the loop and the cap "
        "(%.2f-%.2f); goal 0.9 x\n",
        key.c_str(), Median(rates[key]), Median(r), *std::min_element(r.begin(), r.end()),
        *std::max_element(r.begin(), r.end()), Median(reach), *std::min_element(reach.begin(), reach.end()),
        *std::max_element(reach.begin(), reach.end()));
  }
  return 0;
}
