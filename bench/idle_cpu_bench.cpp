// The whole program's processor use while it waits: the program and its web processes, read
// from /proc over a fixed window in each state a user leaves it in (clicker off, clicker on with
// no key held, clicking at 20 per second), with the window in front and minimised; clicking with a
// hold output and with a toggle output, and switched off again after clicking. Beside them, the
// peer: a bare WebKitGTK window (tavrin_bare_web_view, next to this bench) showing the same page
// and painting as the program paints, in front, minimised, and changing one number 20 times a
// second. Run it on a private X server with a window manager (bench/run_idle_cpu_bench.sh).
// Usage: tavrin_idle_cpu_bench <program> <data dir> <page.html> [window_s]
// The data states (data-empty, data-outputs, data-seqs, data-steps, data-picture, data-all) start
// the program on a data folder with much in it, the window in front and the clicker off; each is
// measured once its start-up work is over, and the seconds that took are printed beside it.
// xtest-click measures the peer of the clicking states, a plain XTest clicker at 20 per second;
// direct-click-min clicks minimised with the toggle output and the direct injection method.
// Each state also lists the busiest threads with their wake-ups per second (context switches), and
// for the program the messages a second it posted to its page (libtavrin_message_count.so, next to
// this bench, loaded into the program to count them; absent, nothing is counted).
// TAVRIN_IDLE_PROBE, when set, is a shell command run beside each window with PROBE_PID,
// PROBE_STATE and PROBE_SECONDS in its environment (perf record -p, strace -c, ...).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "program_input.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kHoldKey = 119;    // F8: the one output, left button, held down (or tapped) to click
constexpr uint32_t kSwitchKey = 120;  // F9: switches the clicker on and off
constexpr int kRate = 20;

// Empty when the file cannot be read: a /proc file of a process that exits while it is read fails
// in the middle (the stream's buffer throws), and that process is simply gone from the sample.
std::string ReadText(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The fields of a /proc stat line after the command name, which may hold spaces.
std::vector<std::string> StatFields(const fs::path& path) {
  const std::string text = ReadText(path);
  const size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// utime + stime in clock ticks; fields 14 and 15 of stat, 12th and 13th after the name.
long long CpuTicks(const fs::path& stat) {
  const std::vector<std::string> f = StatFields(stat);
  return f.size() > 12 ? std::stoll(f[11]) + std::stoll(f[12]) : -1;
}

// The nanoseconds a thread has run, from schedstat: the scheduler's own count, whatever the
// kernel's way of charging stat's ticks (a thread that runs a few hundred microseconds 20 times
// a second is a few ticks over the window there).
long long RunNanos(const fs::path& schedstat) {
  std::istringstream in(ReadText(schedstat));
  long long ns = -1;
  in >> ns;
  return ns;
}

std::string Comm(const fs::path& dir) {
  std::string name = ReadText(dir / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string LoadAverage() {
  std::string line = ReadText("/proc/loadavg");
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Every process below `root`, found through the parent ids in /proc.
std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::vector<std::string> f = StatFields(entry.path() / "stat");
    if (f.size() > 1) parent[std::stoi(name)] = std::stoi(f[1]);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t up = ppid; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Voluntary plus involuntary context switches of one thread: each is a wake-up or a preemption.
long long Switches(const fs::path& status) {
  std::istringstream in(ReadText(status));
  long long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// The one processor a thread is pinned to, from status's Cpus_allowed_list; -1 when it may run on
// more than one.
int PinnedCpu(const fs::path& status) {
  std::istringstream in(ReadText(status));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
    const std::string list = line.substr(line.find(':') + 1);
    const size_t first = list.find_first_not_of(" \t");
    if (first == std::string::npos || list.find_first_of(",-", first) != std::string::npos) return -1;
    return std::atoi(list.c_str() + first);
  }
  return -1;
}

struct Sample {
  std::map<pid_t, long long> processes;      // the program and its children
  std::map<std::string, long long> threads;  // the program's threads by tid and name
  std::map<std::string, long long> switches;
  std::map<std::string, int> pinned;  // the processor each pinned thread keeps to
  std::map<std::string, long long> run_ns;
};

Sample Take(pid_t program) {
  Sample s;
  s.processes[program] = CpuTicks(fs::path("/proc") / std::to_string(program) / "stat");
  for (const pid_t child : Descendants(program)) {
    s.processes[child] = CpuTicks(fs::path("/proc") / std::to_string(child) / "stat");
  }
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(program) / "task")) {
    const std::string name = task.path().filename().string() + " " + Comm(task.path());
    s.threads[name] = CpuTicks(task.path() / "stat");
    s.switches[name] = Switches(task.path() / "status");
    if (const int cpu = PinnedCpu(task.path() / "status"); cpu >= 0) {
      s.pinned[name] = cpu;
      s.run_ns[name] = RunNanos(task.path() / "schedstat");
    }
  }
  return s;
}

struct Thread {
  double cpu = 0, wakes = 0;
  std::string name;
  double run = 0;  // from schedstat, % of one core; for the pinned threads only
  bool operator<(const Thread& o) const { return cpu != o.cpu ? cpu < o.cpu : wakes < o.wakes; }
};

// The counters that libtavrin_message_count.so keeps in the program: [0] every message posted to
// the page, [1] the state messages. Null when the program runs without it.
struct MessageCounter {
  std::string library, file;
  std::atomic<uint64_t>* counts = nullptr;
  pid_t program = 0;  // the process that counts: the program started last
} s_messages;

void OpenMessageCounter(const fs::path& library, const fs::path& file) {
  if (!fs::exists(library)) return;
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  void* map = nullptr;
  if (ftruncate(fd, 2 * sizeof(uint64_t)) == 0) {
    map = mmap(nullptr, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  close(fd);
  if (map == nullptr || map == MAP_FAILED) return;
  s_messages.library = library.string();
  s_messages.file = file.string();
  s_messages.counts = static_cast<std::atomic<uint64_t>*>(map);
}

struct Figures {
  double program = 0, web = 0;
  double messages = -1, state_messages = -1;  // a second; negative: not counted
  std::vector<Thread> threads;
  Thread ui;  // the program's main thread, which runs the UI and its loop
  // The click engine keeps to the second-last processor, the input sender to the last: the
  // threads have no names of their own, and their ids only follow the start-up's order.
  Thread engine, sender;
  std::string load;  // /proc/loadavg as the window ended
};

pid_t StartProbe(pid_t program, const char* state, int window_s) {
  const char* probe = std::getenv("TAVRIN_IDLE_PROBE");
  if (!probe || !*probe) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("PROBE_PID", std::to_string(program).c_str(), 1);
    setenv("PROBE_STATE", state, 1);
    setenv("PROBE_SECONDS", std::to_string(window_s).c_str(), 1);
    execl("/bin/sh", "sh", "-c", probe, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

Figures Measure(pid_t program, int window_s, const char* state) {
  const pid_t probe = StartProbe(program, state, window_s);
  const bool counted = s_messages.counts != nullptr && program == s_messages.program;
  const uint64_t messages = counted ? s_messages.counts[0].load() : 0;
  const uint64_t state_messages = counted ? s_messages.counts[1].load() : 0;
  const Sample before = Take(program);
  std::this_thread::sleep_for(std::chrono::seconds(window_s));
  const Sample after = Take(program);
  if (probe > 0) waitpid(probe, nullptr, 0);
  const double scale = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / window_s;
  Figures f;
  if (counted) {
    f.messages = static_cast<double>(s_messages.counts[0].load() - messages) / window_s;
    f.state_messages = static_cast<double>(s_messages.counts[1].load() - state_messages) / window_s;
  }
  for (const auto& [pid, ticks] : after.processes) {
    const auto was = before.processes.find(pid);
    const long long used = ticks - (was == before.processes.end() ? 0 : was->second);
    (pid == program ? f.program : f.web) += static_cast<double>(used) * scale;
  }
  for (const auto& [name, ticks] : after.threads) {
    const auto was = before.threads.find(name);
    const long long used = ticks - (was == before.threads.end() ? 0 : was->second);
    const auto switched = before.switches.find(name);
    const long long wakes = after.switches.at(name) - (switched == before.switches.end() ? 0 : switched->second);
    const Thread thread{static_cast<double>(used) * scale, static_cast<double>(wakes) / window_s, name};
    if (name.rfind(std::to_string(program) + " ", 0) == 0) f.ui = thread;
    if (const auto pin = after.pinned.find(name); pin != after.pinned.end()) {
      static const long processors = sysconf(_SC_NPROCESSORS_ONLN);
      Thread pinned = thread;
      const auto ran = before.run_ns.find(name);
      if (ran != before.run_ns.end()) {
        pinned.run = static_cast<double>(after.run_ns.at(name) - ran->second) / 1e7 / window_s;
      }
      if (pin->second == processors - 2) f.engine = pinned;
      if (pin->second == processors - 1) f.sender = pinned;
    }
    if (used > 0 || wakes > window_s) f.threads.push_back(thread);
  }
  std::sort(f.threads.rbegin(), f.threads.rend());
  f.load = LoadAverage();
  return f;
}

void Print(const char* state, const Figures& f, double goal) {
  const double total = f.program + f.web;
  std::printf("%-34s %6.2f %%  (program %5.2f, web %5.2f)", state, total, f.program, f.web);
  if (goal > 0) {
    std::printf("  goal < %.1f %%: %s (%.2f x)", goal, total < goal ? "met" : "NOT met", total / goal);
  }
  std::printf("\n");
  for (size_t i = 0; i < std::min<size_t>(4, f.threads.size()); ++i) {
    std::printf("%38s %5.2f %%  %s\n", "", f.threads[i].cpu, f.threads[i].name.c_str());
  }
  // Wake-ups cost more than their processor time shows (the X server and the scheduler pay too).
  std::vector<Thread> by_wakes = f.threads;
  std::sort(by_wakes.begin(), by_wakes.end(), [](const Thread& a, const Thread& b) { return a.wakes > b.wakes; });
  double all_wakes = 0;
  for (const Thread& t : by_wakes) all_wakes += t.wakes;
  std::printf("%38s %7.0f wake-ups/s in all threads; busiest:", "", all_wakes);
  for (size_t i = 0; i < std::min<size_t>(5, by_wakes.size()); ++i) {
    std::printf(" %s %.0f,", by_wakes[i].name.c_str(), by_wakes[i].wakes);
  }
  std::printf("\n%38s %5.2f %%  %.0f wake-ups/s in the UI thread\n", "", f.ui.cpu, f.ui.wakes);
  if (f.messages >= 0) {
    std::printf("%38s %7.1f state messages/s (%.1f messages/s to the page)\n", "", f.state_messages, f.messages);
  }
  if (!f.engine.name.empty() || !f.sender.name.empty()) {
    std::printf("%38s engine thread %.0f wake-ups/s, ran %.2f %%; sender %.0f wake-ups/s, ran %.2f %%\n", "",
                f.engine.wakes, f.engine.run, f.sender.wakes, f.sender.run);
  }
  std::printf("%38s load %s\n", "", f.load.c_str());
  std::fflush(stdout);
}

// TAVRIN_IDLE_ONLY lists the states to measure (comma-separated, as the probe names them); the
// others last as long but are not measured, so that every state starts as long after start-up as
// in a full run. Unset: all of them.
bool Wanted(const char* state) {
  const char* only = std::getenv("TAVRIN_IDLE_ONLY");
  if (!only || !*only) return true;
  const std::string list = "," + std::string(only) + ",";
  return list.find("," + std::string(state) + ",") != std::string::npos;
}

void Report(const char* label, pid_t program, int window_s, const char* state, double goal) {
  if (Wanted(state)) {
    Print(label, Measure(program, window_s, state), goal);
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(window_s));
  }
}

std::string OutputJson(bool hold) {
  return "{\"name\":\"bench\",\"kind\":0,\"vk\":1,\"enabled\":true,\"cps\":" + std::to_string(kRate) +
         ",\"hold_mode\":" + (hold ? "true" : "false") + ",\"activation_key\":" + std::to_string(kHoldKey) + "}";
}

// `direct`: the profile's injection method 1, the engine thread sending its clicks itself.
void WriteConfig(const fs::path& data, bool auto_run, bool hold = true, bool direct = false) {
  fs::create_directories(data);
  fs::remove(data / "sequences.json");
  std::ofstream(data / "config.json") << "{\"current\":0,\"global_config\":{\"auto_run_on_launch\":"
                                      << (auto_run ? "true" : "false")
                                      << "},\"profiles\":[{\"name\":\"Bench\",\"cfg\":{\"toggle_hotkey\":" << kSwitchKey
                                      << ",\"injection_method\":" << (direct ? 1 : 0) << ",\"outputs\":["
                                      << OutputJson(hold) << "]}}]}";
}

// The data folders of a user with much in them, each shown with the window in front and the
// clicker off: nothing on screen changes, so each should cost what the empty folder costs.
enum DataKind : unsigned { kOutputs = 1, kSequences = 2, kLongSequence = 4, kPicture = 8 };

struct DataState {
  const char* name;
  const char* label;
  unsigned kinds;
};

constexpr DataState kDataStates[] = {
    {"data-empty", "empty data folder, in front", 0},
    {"data-outputs", "50 outputs, in front", kOutputs},
    {"data-seqs", "1,000 sequences, in front", kSequences},
    {"data-steps", "one 10,000-step sequence, in front", kLongSequence},
    {"data-picture", "50 MB background picture, in front", kPicture},
    {"data-all", "all of these, in front", kOutputs | kSequences | kLongSequence | kPicture},
};

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const auto at = [&](size_t k) { return k < bytes.size() ? static_cast<uint8_t>(bytes[k]) : 0u; };
    const uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 4096 x 4096 picture of 24-bit pixels, about 50 MB as a file, with a pattern that changes
// across it.
std::string LargeBitmap() {
  constexpr uint32_t kSide = 4096, kRow = kSide * 3, kPixels = kRow * kSide;
  std::string bmp;
  bmp.reserve(54 + kPixels);
  bmp += "BM";
  PutLe(bmp, 54 + kPixels, 4);
  PutLe(bmp, 0, 4);
  PutLe(bmp, 54, 4);
  PutLe(bmp, 40, 4);
  PutLe(bmp, kSide, 4);
  PutLe(bmp, kSide, 4);
  PutLe(bmp, 1, 2);
  PutLe(bmp, 24, 2);
  PutLe(bmp, 0, 4);
  PutLe(bmp, kPixels, 4);
  PutLe(bmp, 2835, 4);
  PutLe(bmp, 2835, 4);
  PutLe(bmp, 0, 4);
  PutLe(bmp, 0, 4);
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      bmp += static_cast<char>((x * 7 + y) & 0xFF);
      bmp += static_cast<char>((x ^ y) & 0xFF);
      bmp += static_cast<char>((y * 3 + (x >> 4)) & 0xFF);
    }
  }
  return bmp;
}

// A few steps of the common kinds, each with its own figure.
std::string StepsJson(int count, int seed) {
  static constexpr std::pair<const char*, const char*> kSteps[] = {
      {R"({"type":"MouseLeftClick","x":)", R"(,"y":300,"click_use_pos":true})"},
      {R"({"type":"Delay","delay_ms":)", "}"},
      {R"({"type":"KeyPress","vk":65,"delay_ms":)", "}"},
      {R"({"type":"TypeText","text_to_type":"step )", "\"}"},
      {R"({"type":"MouseMove","x":)", R"(,"y":120})"},
  };
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    const auto& [head, tail] = kSteps[i % 5];
    if (i > 0) out += ',';
    out += head + std::to_string(10 + (seed + i) % 1000) + tail;
  }
  return out + "]";
}

std::string SequencesJson(unsigned kinds) {
  std::string out = "[";
  const auto add = [&](const std::string& id, const std::string& steps) {
    if (out.size() > 1) out += ',';
    out += R"({"id":")" + id + R"(","name":"Sequence )" + id + R"(","group":"Bench","loop_mode":0,"actions":)" + steps +
           "}";
  };
  if (kinds & kSequences) {
    for (int i = 0; i < 1000; ++i) add("bench" + std::to_string(i), StepsJson(5, i));
  }
  if (kinds & kLongSequence) add("long", StepsJson(10000, 0));
  return out + "]";
}

// The clicker off, the data of `kinds` in the folder, nothing else from an earlier state.
void WriteDataFolder(const fs::path& data, unsigned kinds) {
  fs::remove_all(data);
  fs::create_directories(data);
  std::string outputs = OutputJson(true);
  if (kinds & kOutputs) {
    for (int i = 1; i < 50; ++i) outputs += "," + OutputJson(true);
  }
  std::string picture_cfg;
  if (kinds & kPicture) {
    static const std::string picture = Base64(LargeBitmap());
    std::ofstream(data / "bg_active.dat", std::ios::binary) << picture;
    std::ofstream(data / "bg_active.meta", std::ios::binary) << "bmp\r\n";
    picture_cfg = R"(,"bg_anim_type":"image","bg_image_path":"uploaded.bmp","bg_image_opacity":0.55)";
  }
  std::ofstream(data / "config.json") << R"({"current":0,"global_config":{"auto_run_on_launch":false},)"
                                      << R"("profiles":[{"name":"Bench","cfg":{"toggle_hotkey":)" << kSwitchKey
                                      << R"(,"outputs":[)" << outputs << "]" << picture_cfg << R"(},"sequences":)"
                                      << SequencesJson(kinds) << "}]}";
}

void Tap(Display* display, XDevice* keyboard, uint32_t key) {
  testing_support::XvfbKey(display, keyboard, key, true);
  std::this_thread::sleep_for(50ms);
  testing_support::XvfbKey(display, keyboard, key, false);
}

// The processor time of the program and all its children so far, in clock ticks; a child that
// exited took its ticks with it.
long long TreeTicks(pid_t program) {
  long long ticks = std::max(0LL, CpuTicks(fs::path("/proc") / std::to_string(program) / "stat"));
  for (const pid_t child : Descendants(program)) {
    ticks += std::max(0LL, CpuTicks(fs::path("/proc") / std::to_string(child) / "stat"));
  }
  return ticks;
}

// Start-up is not idle time: with a large data folder the program decodes, writes and sends its
// data for many seconds after its window is up, longer on a loaded machine. Reads the program and
// web processes second by second until kQuietSeconds in a row each cost at most `idle_bound`
// (% of one core), at most until `limit` after start, and at least until `trace` after start;
// prints the readings and returns the seconds from start until the quiet seconds began (or the
// limit, when they never came). A steady cost above the bound is not hidden: the state is then
// measured at the limit, whatever it costs.
constexpr int kQuietSeconds = 3;
double SettleAfterStart(pid_t program, std::chrono::steady_clock::time_point started, double idle_bound,
                        std::chrono::seconds limit, std::chrono::seconds trace) {
  const double scale = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::string readings;
  int quiet = 0;
  double settled = -1;
  long long was = TreeTicks(program);
  auto at = std::chrono::steady_clock::now();
  char first[64];
  std::snprintf(first, sizeof first, "first %.0f s %.1f %%;", std::chrono::duration<double>(at - started).count(),
                static_cast<double>(was) * scale / std::max(1.0, std::chrono::duration<double>(at - started).count()));
  for (;;) {
    const double since_start = std::chrono::duration<double>(at - started).count();
    if (settled >= 0 && since_start >= static_cast<double>(trace.count())) break;
    if (settled < 0 && since_start >= static_cast<double>(limit.count())) break;
    at += 1s;
    std::this_thread::sleep_until(at);
    const long long now = TreeTicks(program);
    const double second = static_cast<double>(now - was) * scale;
    was = now;
    char one[16];
    std::snprintf(one, sizeof one, " %.0f", second);
    readings += one;
    quiet = second <= idle_bound ? quiet + 1 : 0;
    if (settled < 0 && quiet == kQuietSeconds) settled = since_start + 1 - kQuietSeconds;
  }
  if (settled >= 0) {
    std::printf("%38s start-up over %.0f s after start (%d s in a row at most %.1f %%)\n", "", settled, kQuietSeconds,
                idle_bound);
  } else {
    std::printf("%38s start-up NOT over by %lld s after start (no %d s in a row at most %.1f %%)\n", "",
                static_cast<long long>(limit.count()), kQuietSeconds, idle_bound);
  }
  std::printf("%38s %% a second from start: %s%s\n", "", first, readings.c_str());
  return settled >= 0 ? settled : static_cast<double>(limit.count());
}

pid_t StartWith(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The program, with the message counter loaded into it when there is one.
pid_t Start(const std::string& program) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (s_messages.counts != nullptr) {
      setenv("LD_PRELOAD", s_messages.library.c_str(), 1);
      setenv("TAVRIN_MESSAGE_COUNT", s_messages.file.c_str(), 1);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  s_messages.program = pid;
  return pid;
}

void Stop(pid_t pid) { testing_support::StopProcess(pid); }

// Raises and focuses the window through the window manager, as a click on its task bar entry.
void Activate(Display* display, Window w) {
  testing_support::RequestActivation(display, w);
  XSync(display, False);
}

// Minimises the window and waits until the web view has stopped drawing (1.5 s after it left
// sight).
void Minimise(Display* display, Window window) {
  XIconifyWindow(display, window, DefaultScreen(display));
  XSync(display, False);
  std::this_thread::sleep_for(2s);
}

// The peer of the clicking states: a process of its own that clicks the left button through
// XTest at 20 per second, each click at an absolute deadline, for `seconds`.
pid_t StartPlainClicker(int seconds) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(1);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kRate);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (auto deadline = std::chrono::steady_clock::now(); deadline < end;) {
    deadline += period;
    std::this_thread::sleep_until(deadline);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  }
  XCloseDisplay(d);
  _exit(0);
}

Window WaitForWindow(Display* display, pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (const Window w = testing_support::ManagedWindowOf(display, pid)) return w;
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <program> <data dir> <page.html> [window_s]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const fs::path data = argv[2];
  const std::string page = argv[3];
  const fs::path here = fs::path(fs::read_symlink("/proc/self/exe")).parent_path();
  const std::string bare = (here / "tavrin_bare_web_view").string();
  OpenMessageCounter(here / "libtavrin_message_count.so", fs::path(data).concat(".messages"));
  const int window_s = argc > 4 ? std::max(1, std::atoi(argv[4])) : 30;
  constexpr auto kSettle = 6s;  // start-up and the page's first paint are not idle time

  Display* input = XOpenDisplay(nullptr);
  if (!input) return std::fprintf(stderr, "no X display\n"), 1;
  // A window of the list may be gone by the time its owner is asked for.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XDevice* keyboard = testing_support::OpenXvfbKeyboard(input);
  if (!keyboard) return std::fprintf(stderr, "no Xvfb keyboard\n"), 1;
  testing_support::MakeClickTarget(input);
  std::printf("CPU of the program and its web processes over %d s per state, %% of one core\n", window_s);
  std::printf("/proc/loadavg at the start: %s\n", LoadAverage().c_str());

  // The peer first: the bare window in front and minimised, then changing one number 20 times a
  // second in front.
  if (Wanted("peer-front") || Wanted("peer-min") || Wanted("peer-tick-front")) {
    pid_t peer = StartWith({bare, page});
    Window pw = WaitForWindow(input, peer);
    if (pw == 0) return std::fprintf(stderr, "the bare window did not appear\n"), Stop(peer), 1;
    std::this_thread::sleep_for(kSettle);
    Activate(input, pw);
    Report("peer: bare window, in front", peer, window_s, "peer-front", 0);
    Minimise(input, pw);
    Report("peer: bare window, minimised", peer, window_s, "peer-min", 0);
    Stop(peer);
    if (Wanted("peer-tick-front")) {
      peer = StartWith({bare, "--tick", std::to_string(kRate), page});
      pw = WaitForWindow(input, peer);
      if (pw == 0) return std::fprintf(stderr, "the bare window did not appear\n"), Stop(peer), 1;
      std::this_thread::sleep_for(kSettle);
      Activate(input, pw);
      Report("peer: one number 20/s, in front", peer, window_s, "peer-tick-front", 0);
      Stop(peer);
    }
  }

  if (Wanted("xtest-click")) {
    const pid_t clicker = StartPlainClicker(window_s + 2);
    std::this_thread::sleep_for(1s);
    Report("peer: plain XTest clicker 20/s", clicker, window_s, "xtest-click", 0);
    waitpid(clicker, nullptr, 0);
  }

  pid_t pid = 0;
  Window w = 0;
  if (Wanted("off-front") || Wanted("off-min")) {
    // Clicker off: the page in front, then the window minimised.
    WriteConfig(data, false);
    pid = Start(program);
    w = WaitForWindow(input, pid);
    if (w == 0) return std::fprintf(stderr, "the program's window did not appear\n"), Stop(pid), 1;
    std::this_thread::sleep_for(kSettle);
    Activate(input, w);
    Report("clicker off, window in front", pid, window_s, "off-front", 0);
    Minimise(input, w);
    Report("clicker off, window minimised", pid, window_s, "off-min", 0.5);
    Stop(pid);
  }

  if (Wanted("armed-min") || Wanted("click-min") || Wanted("click-front") || Wanted("armed-front") ||
      Wanted("armed-behind") || Wanted("click-behind")) {
    // Clicker on from the start: armed, then clicking, minimised and in front.
    WriteConfig(data, true);
    pid = Start(program);
    w = WaitForWindow(input, pid);
    if (w == 0) return std::fprintf(stderr, "the program's window did not appear\n"), Stop(pid), 1;
    std::this_thread::sleep_for(kSettle);
    Minimise(input, w);
    Report("clicker on, no key, minimised", pid, window_s, "armed-min", 1.0);
    testing_support::XvfbKey(input, keyboard, kHoldKey, true);
    std::this_thread::sleep_for(1s);
    Report("clicking 20/s, minimised", pid, window_s, "click-min", 2.0);
    Activate(input, w);
    std::this_thread::sleep_for(1s);
    Report("clicking 20/s, window in front", pid, window_s, "click-front", 5.0);
    testing_support::XvfbKey(input, keyboard, kHoldKey, false);
    std::this_thread::sleep_for(1s);
    Report("clicker on, no key, window in front", pid, window_s, "armed-front", 0);
    // Behind another program's window, ours still in sight (the page keeps drawing).
    const Window other = testing_support::MakeOtherWindow(input);
    std::this_thread::sleep_for(500ms);
    Activate(input, other);
    std::this_thread::sleep_for(2s);
    Report("clicker on, no key, behind a window", pid, window_s, "armed-behind", 0);
    testing_support::XvfbKey(input, keyboard, kHoldKey, true);
    std::this_thread::sleep_for(1s);
    Report("clicking 20/s, behind a window", pid, window_s, "click-behind", 0);
    testing_support::XvfbKey(input, keyboard, kHoldKey, false);
    XDestroyWindow(input, other);
    Stop(pid);
  }

  // A toggle output: one tap starts the clicks, another stops them; then the clicker is switched
  // off, as after a clicking session.
  // The program started on a toggle output, minimised, and the output tapped on: false when its
  // window did not appear.
  const auto toggle_clicking_minimised = [&](bool direct) {
    WriteConfig(data, true, false, direct);
    pid = Start(program);
    w = WaitForWindow(input, pid);
    if (w == 0) return std::fprintf(stderr, "the program's window did not appear\n"), Stop(pid), false;
    std::this_thread::sleep_for(kSettle);
    Minimise(input, w);
    Tap(input, keyboard, kHoldKey);
    std::this_thread::sleep_for(1s);
    return true;
  };
  if (Wanted("toggle-click-min") || Wanted("toggle-click-front") || Wanted("off-min-after")) {
    if (!toggle_clicking_minimised(false)) return 1;
    Report("clicking 20/s, minimised, toggle output", pid, window_s, "toggle-click-min", 2.0);
    Activate(input, w);
    std::this_thread::sleep_for(1s);
    Report("clicking 20/s, in front, toggle output", pid, window_s, "toggle-click-front", 0);
    Tap(input, keyboard, kHoldKey);
    std::this_thread::sleep_for(200ms);
    Tap(input, keyboard, kSwitchKey);
    std::this_thread::sleep_for(500ms);
    Minimise(input, w);
    Report("clicker off after clicking, minimised", pid, window_s, "off-min-after", 0.5);
    Stop(pid);
  }

  // The same toggle output with the direct injection method: no sender thread between the engine
  // and the display server, one wake-up a click.
  if (Wanted("direct-click-min")) {
    if (!toggle_clicking_minimised(true)) return 1;
    Report("clicking 20/s, minimised, toggle, direct", pid, window_s, "direct-click-min", 2.0);
    Tap(input, keyboard, kHoldKey);
    Stop(pid);
  }

  // Large data folders, the clicker off and the window in front, each beside the empty folder of
  // the same run.
  // Each waits until its start-up is over (an idle second costs at most 5 % of a core, or twice
  // the empty folder's figure of this run when that is more), so that the window measures idle.
  // TAVRIN_IDLE_TRACE=60 prints the readings of each second until 60 s after start.
  const char* trace_text = std::getenv("TAVRIN_IDLE_TRACE");
  const auto trace = std::chrono::seconds(trace_text ? std::atoi(trace_text) : 0);
  constexpr auto kLongestStartUp = 90s;
  double empty_front = 0;
  for (const DataState& state : kDataStates) {
    if (!Wanted(state.name)) continue;
    WriteDataFolder(data, state.kinds);
    const auto started = std::chrono::steady_clock::now();
    pid = Start(program);
    w = WaitForWindow(input, pid);
    if (w == 0) return std::fprintf(stderr, "the program's window did not appear\n"), Stop(pid), 1;
    std::this_thread::sleep_for(kSettle);
    Activate(input, w);
    std::this_thread::sleep_for(1s);
    std::printf("%s\n", state.label);
    SettleAfterStart(pid, started, std::max(5.0, 2 * empty_front), kLongestStartUp, trace);
    const Figures f = Measure(pid, window_s, state.name);
    Print(state.label, f, 0);
    if (state.kinds == 0) empty_front = f.program + f.web;
    if (state.kinds != 0 && empty_front > 0) {
      std::printf("%38s %.2f x the empty folder (goal at most 1.2 x)\n", "", (f.program + f.web) / empty_front);
    }
    Stop(pid);
  }

  std::printf("/proc/loadavg at the end: %s\n", LoadAverage().c_str());
  XCloseDevice(input, keyboard);
  XCloseDisplay(input);
  return 0;
}
