// The click engine clicking one output at fixed rates and at its maximum, beside a plain XTest
// loop paced at absolute deadlines (what the machine allows) and xdotool, all counted by an
// XInput2 listener on the same server. Figures are printed, never asserted.
// Usage: tavrin_engine_bench [seconds per run]   (bench/run_engine_bench.sh starts Xvfb)
// TAVRIN_BENCH_LOAD=N runs N busy loops beside the whole bench (engine and reference alike), to
// see what a loaded machine does to both; keep such runs short on a shared machine.
// TAVRIN_BENCH_RATES=1000,max runs only the rates listed (10, 20, 100, 1000, max);
// TAVRIN_BENCH_ROUNDS=N the toggle rounds (12; 0 for none).
// The run at 1000/s is traced: each stall (a gap of two intervals or more between clicks handed
// to the server) is printed with what held it. TAVRIN_BENCH_KEEP_TRACE=1 keeps the trace file
// (/tmp/tavrin_engine_bench_trace_PID) for a closer look.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/engine_loop.h"
#include "engine/engine_startup.h"
#include "engine/input_trace.h"
#include "engine/key_state.h"
#include "engine/tick_clock.h"
#include "platform/hooks.h"
#include "press_listener.h"
#include "program_input.h"
#include "store/store.h"

namespace {

using bench::CpuSeconds;
using bench::NowNs;
using bench::PressListener;

struct Figures {
  double rate = 0;       // achieved presses per second
  double median_us = 0;  // |interval - target|
  double p99_us = 0;
  double cpu_per_s = 0;  // CPU seconds per second of clicking
  size_t presses = 0;
  int64_t counted = -1;  // the clicks the engine's statistics counted (engine rows only)
  // Intervals under half the period asked: clicks that caught up on a late one, which the
  // clicking rules never allow (paced runs only). The listener stamps presses as it reads them,
  // so a listener that woke late adds some of its own; the engine's stamps (engine rows) do not.
  size_t under_half = 0;
  int64_t engine_under_half = -1;
};

size_t UnderHalf(const std::vector<int64_t>& times, double period_ns) {
  size_t n = 0;
  for (size_t i = 1; i < times.size(); ++i) n += static_cast<double>(times[i] - times[i - 1]) < period_ns / 2;
  return n;
}

// Where a paced run lost its clicks. The engine never catches up: a click that leaves late
// pushes every later one back, so the time lost is the span minus the intervals delivered. The
// program's click stamps, taken as the sender hands each click to the server, tell the program's
// losses apart from the server's.
struct Losses {
  double server_lost_ms = 0;              // span at the server minus (presses - 1) intervals
  double engine_lost_ms = 0;              // the same over the program's click stamps
  size_t stalls = 0;                      // gaps between the engine's clicks of two intervals or more
  double stall_ms = 0;                    // their length beyond one interval
  double longest_gap_ms = 0;              // between two of the engine's clicks
  size_t half_late = 0;                   // clicks the engine sent more than half an interval after their due time
  double half_late_ms = 0;                // their lateness beyond half an interval
  std::vector<std::string> stall_causes;  // each stall of the trace, with what held it
};

// How long the engine and the sender threads waited for a processor so far, sampled every
// millisecond while a traced run lasts: a stall that these waits fill was the scheduler's, not the
// program's. The threads are found by their names, pinned or not (as an ordinary user they are not).
class RunQueueWaits {
 public:
  void Start() {
    FindThreads();
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        samples_.push_back({NowNs(), Waited(engine_), Waited(sender_)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // What the thread (0 engine, 1 sender) waited for its processor between two moments.
  int64_t WaitedBetween(int which, int64_t from, int64_t to) const {
    const auto at = [&](int64_t t) {
      const auto it =
          std::lower_bound(samples_.begin(), samples_.end(), t, [](const Sample& s, int64_t v) { return s.ns < v; });
      const Sample& s = it == samples_.end() ? samples_.back() : *it;
      return which == 0 ? s.engine : s.sender;
    };
    return samples_.empty() ? 0 : at(to) - at(from);
  }

 private:
  struct Sample {
    int64_t ns, engine, sender;
  };
  static int64_t Waited(pid_t tid) {
    if (tid == 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
    std::FILE* f = std::fopen(path, "r");
    long long run = 0, wait = 0;
    if (f) {
      if (std::fscanf(f, "%lld %lld", &run, &wait) != 2) wait = 0;
      std::fclose(f);
    }
    return wait;
  }
  void FindThreads() {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/task"), closedir);
    while (dirent* entry = dir ? readdir(dir.get()) : nullptr) {
      const pid_t tid = std::atoi(entry->d_name);
      if (tid <= 0) continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
      std::ifstream comm(path);
      std::string name;
      if (!std::getline(comm, name)) continue;
      if (name == "tavrin:engine") engine_ = tid;
      if (name == "tavrin:sender") sender_ = tid;
    }
  }
  pid_t engine_ = 0, sender_ = 0;
  std::vector<Sample> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each stall of a traced run with its cause. Click i is the i-th press handed to the server
// (one output, every press a click); its pass is when the engine decided it. A stall whose pass
// came an interval or more after the last one is the engine's (its wait woke late); one whose
// pass was on time the sender's: it either waited for the server's answer (a server-wait entry
// lies in the gap) or ran late itself.
std::vector<std::string> StallCauses(const std::string& trace_path, uint32_t cps, const RunQueueWaits& waits) {
  std::vector<std::string> causes;
  std::FILE* file = std::fopen(trace_path.c_str(), "r");
  if (!file || cps == 0) {
    if (file) std::fclose(file);
    return causes;
  }
  const auto period = static_cast<int64_t>(1e9 / cps);
  std::vector<std::pair<uint64_t, int64_t>> passes;  // the pass's mark, when it began
  std::vector<uint64_t> click_passes;
  std::vector<int64_t> presses, send_ends;                 // when each press's system call began and ended
  std::vector<std::pair<int64_t, uint32_t>> server_waits;  // began, us
  std::vector<std::pair<int64_t, int64_t>> oversleeps;     // when an engine sleep ended, how late
  struct SenderSleep {
    int64_t began, woke;
    unsigned wait;  // 2 spacing, 3 idle
  };
  std::vector<SenderSleep> sender_sleeps;
  unsigned long long mark = 0, c = 0;
  long long ns = 0;
  unsigned a = 0, b = 0;
  char kind[32];
  while (std::fscanf(file, "%llu %lld %31s %u %u %llu", &mark, &ns, kind, &a, &b, &c) == 6) {
    const std::string k = kind;
    if (k == "pass") passes.emplace_back(c, ns);  // the pass's own mark, which its clicks carry
    else if (k == "click") click_passes.push_back(c);
    else if (k == "send") {
      presses.insert(presses.end(), a, static_cast<int64_t>(c));
      send_ends.insert(send_ends.end(), a, static_cast<int64_t>(ns));
    } else if (k == "server-wait") {
      server_waits.emplace_back(static_cast<int64_t>(c), a);
    } else if (k == "slept" && b <= 1) {
      oversleeps.emplace_back(ns, ns - static_cast<int64_t>(c) - int64_t{a} * 1000);
    } else if (k == "slept") {
      sender_sleeps.push_back({static_cast<int64_t>(c), ns, b});
    }
  }
  std::fclose(file);
  const auto pass_at = [&](uint64_t m) -> int64_t {
    const auto it = std::lower_bound(passes.begin(), passes.end(), std::make_pair(m, INT64_MIN));
    return it != passes.end() && it->first == m ? it->second : 0;
  };
  std::vector<int64_t> decided;  // when the pass that decided each click began, in order
  for (const uint64_t m : click_passes) {
    if (const int64_t at = pass_at(m)) decided.push_back(at);
  }
  for (size_t i = 1; i < presses.size(); ++i) {
    const int64_t gap = presses[i] - presses[i - 1];
    if (gap < 2 * period) continue;
    // The later press carries the first click decided after the press before (the ring keeps
    // their order), or, when none was, the last one decided before that press.
    const auto first_in = std::upper_bound(decided.begin(), decided.end(), presses[i - 1]);
    const auto end_in = std::lower_bound(decided.begin(), decided.end(), presses[i]);
    if (end_in == decided.begin()) continue;
    const int64_t pass1 = first_in < end_in ? *first_in : *(end_in - 1);
    const auto decided_in_gap = static_cast<size_t>(std::max<ptrdiff_t>(0, end_in - first_in));
    const int64_t engine_late = pass1 - presses[i - 1] - period;
    const int64_t sender_late = presses[i] - pass1;
    uint32_t waited_us = 0;
    for (const auto& [began, us] : server_waits) {
      if (began >= presses[i - 1] && began < presses[i]) waited_us += us;
    }
    char line[256];
    const int64_t engine_queued = waits.WaitedBetween(0, presses[i - 1], pass1);
    const int64_t sender_queued = waits.WaitedBetween(1, presses[i - 1], presses[i]);
    if (engine_late >= sender_late) {
      int64_t overslept = 0;  // the latest wake of the engine's sleeps before it decided
      for (const auto& [woke, late] : oversleeps) {
        if (woke > presses[i - 1] && woke <= pass1) overslept = std::max(overslept, late);
      }
      std::snprintf(line, sizeof line,
                    "gap %.1f ms: the engine decided the click %.1f ms late (a sleep woke %.1f ms late, %.1f ms "
                    "waiting for its processor)",
                    gap * 1e-6, engine_late * 1e-6, overslept * 1e-6, engine_queued * 1e-6);
    } else if (sender_queued >= period) {
      std::snprintf(line, sizeof line, "gap %.1f ms: the sender waited %.1f ms for its processor", gap * 1e-6,
                    sender_queued * 1e-6);
    } else if (waited_us > 0) {
      std::snprintf(line, sizeof line, "gap %.1f ms: the sender waited %.1f ms for the server's answer", gap * 1e-6,
                    waited_us * 1e-3);
    } else if (const int64_t call = send_ends[i - 1] - presses[i - 1]; call >= period) {
      std::snprintf(line, sizeof line, "gap %.1f ms: the system call that sent the click before took %.1f ms",
                    gap * 1e-6, call * 1e-6);
    } else {
      int64_t spacing = 0, idle = 0;  // the sender's sleeps after the click was queued
      for (const SenderSleep& z : sender_sleeps) {
        const int64_t slept = std::min(z.woke, presses[i]) - std::max(z.began, pass1);
        if (slept > 0) (z.wait == 2 ? spacing : idle) += slept;
      }
      std::snprintf(line, sizeof line,
                    "gap %.1f ms: the sender sent the click %.1f ms after it was queued (%.1f ms of it in spacing "
                    "sleeps, %.1f ms idle), not waiting for its processor nor for the server",
                    gap * 1e-6, sender_late * 1e-6, spacing * 1e-6, idle * 1e-6);
    }
    std::string cause = line;
    size_t went = 0;  // the presses that left with the later one
    for (size_t j = i; j < presses.size() && presses[j] == presses[i]; ++j) ++went;
    if (decided_in_gap > went) cause += "; " + std::to_string(decided_in_gap - went) + " more click(s) decided in it";
    causes.push_back(std::move(cause));
  }
  return causes;
}

double LostMs(const std::vector<int64_t>& times, double period_ns) {
  if (times.size() < 2) return 0;
  return (static_cast<double>(times.back() - times.front()) - static_cast<double>(times.size() - 1) * period_ns) * 1e-6;
}

// The first output's click stamps [from, to) in nanoseconds; empty when the ring wrapped.
std::vector<int64_t> EngineClickTimes(uint32_t from, uint32_t to) {
  std::vector<int64_t> times;
  const auto hz = static_cast<double>(g_tick_clock.tsc_hz.load());
  if (to - from > ClickStats::kRingStamps || hz <= 0) return times;
  const ClickStats::Ring& ring = g_click_stats.rings[0];
  for (uint32_t i = from; i != to; ++i) {
    times.push_back(
        static_cast<int64_t>(static_cast<double>(ring.stamps[i % ClickStats::kRingStamps].load()) / hz * 1e9));
  }
  return times;
}

Losses MeasureLosses(const std::vector<int64_t>& server, const std::vector<int64_t>& engine, uint32_t cps) {
  Losses l;
  if (cps == 0) return l;
  const double period_ns = 1e9 / cps;
  l.server_lost_ms = LostMs(server, period_ns);
  l.engine_lost_ms = LostMs(engine, period_ns);
  for (size_t i = 1; i < engine.size(); ++i) {
    const auto gap = static_cast<double>(engine[i] - engine[i - 1]);
    l.longest_gap_ms = std::max(l.longest_gap_ms, gap * 1e-6);
    if (gap < 2 * period_ns) continue;
    ++l.stalls;
    l.stall_ms += (gap - period_ns) * 1e-6;
  }
  // A click more than a whole interval late restarts its schedule from now and records no
  // lateness; those show only as stalls above.
  const uint32_t n = std::min(g_latency_stats.write_count.load(), LatencyStats::kSamples);
  const double half_us = 0.5e6 / cps;
  for (uint32_t i = 0; i < n; ++i) {
    const auto late_us = static_cast<double>(g_latency_stats.samples[i].load());
    if (late_us <= half_us) continue;
    ++l.half_late;
    l.half_late_ms += (late_us - half_us) * 1e-3;
  }
  return l;
}

// `target` 0: errors against the mean interval (unpaced runs).
Figures Measure(const std::vector<int64_t>& times, double target_rate, double cpu, double seconds) {
  Figures f;
  f.presses = times.size();
  f.cpu_per_s = seconds > 0 ? cpu / seconds : 0;
  if (times.size() < 3) return f;
  const double span = static_cast<double>(times.back() - times.front()) * 1e-9;
  f.rate = static_cast<double>(times.size() - 1) / span;
  const double target_us = 1e6 / (target_rate > 0 ? target_rate : f.rate);
  std::vector<double> errors;
  for (size_t i = 1; i < times.size(); ++i) {
    errors.push_back(std::fabs(static_cast<double>(times[i] - times[i - 1]) * 1e-3 - target_us));
  }
  std::sort(errors.begin(), errors.end());
  f.median_us = errors[errors.size() / 2];
  f.p99_us = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
  if (target_rate > 0) f.under_half = UnderHalf(times, 1e9 / target_rate);
  return f;
}

void UseRate(uint32_t cps) { bench::UseOutputs(cps, 1); }

Figures RunEngine(PressListener& listener, uint32_t cps, double seconds, Losses* losses = nullptr) {
  UseRate(cps);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  g_latency_stats.Clear();
  listener.Start();
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - listener.CpuUsed();
  const uint32_t stamps_from = g_click_stats.rings[0].write_count.load();
  // The paced run at 1000/s is traced, so that each stall shows what held it.
  const std::string trace_path = "/tmp/tavrin_engine_bench_trace_" + std::to_string(getpid());
  RunQueueWaits waits;
  if (losses) {
    InputTrace::Start(trace_path);
    waits.Start();
  }
  bench::ClickFor(1, seconds);
  if (losses) {
    waits.Stop();
    InputTrace::Finish();
  }
  const uint32_t stamps_to = g_click_stats.rings[0].write_count.load();
  const double cpu1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - listener.CpuUsed();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<int64_t> times = listener.Take();
  const std::vector<int64_t> engine_times = EngineClickTimes(stamps_from, stamps_to);
  if (losses) {
    *losses = MeasureLosses(times, engine_times, cps);
    losses->stall_causes = StallCauses(trace_path, cps, waits);
    if (!std::getenv("TAVRIN_BENCH_KEEP_TRACE")) std::remove(trace_path.c_str());
  }
  Figures f = Measure(times, cps >= 1'000'000 ? 0 : cps, cpu1 - cpu0, seconds);
  if (cps < 1'000'000 && !engine_times.empty()) {
    f.engine_under_half = static_cast<int64_t>(UnderHalf(engine_times, 1e9 / cps));
  }
  // Set against the presses the server received, over the whole run with its start and stop.
  f.counted = g_click_stats.rings[0].write_count.load() - stamps_from;
  return f;
}

// CPU seconds per second with the clicker on (armed) or off and no output switched on: what
// waiting for the user's key costs the engine, the sender and the hook threads.
double RunWaiting(PressListener& listener, bool armed, double seconds) {
  UseRate(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ClickEngine::toggle_mask = 0;
  ClickEngine::running = armed;
  ClickEngine::Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - listener.CpuUsed();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - listener.CpuUsed();
  ClickEngine::running = false;
  ClickEngine::Wake();
  return (cpu1 - cpu0) / seconds;
}

// A plain XTest loop: one click per absolute deadline, or unpaced for rate 0.
Figures RunReference(PressListener& listener, uint32_t cps, double seconds) {
  double cpu = 0;
  listener.Start();
  std::thread loop([&] {
    Display* d = XOpenDisplay(nullptr);
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const int64_t start = NowNs(), end = start + static_cast<int64_t>(seconds * 1e9);
    const int64_t period = cps ? 1'000'000'000 / cps : 0;
    int64_t deadline = start;
    while (NowNs() < end) {
      if (period) {
        deadline += period;
        const timespec ts{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
      }
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XFlush(d);
    }
    XSync(d, False);
    cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    XCloseDisplay(d);
  });
  loop.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return Measure(listener.Take(), cps, cpu, seconds);
}

// xdotool click --repeat N --delay D, its own CPU time from the child's resource usage.
Figures RunXdotool(PressListener& listener, uint32_t cps, double seconds, bool* available) {
  const uint32_t delay_ms = cps ? 1000 / cps : 0;
  const uint64_t repeat = cps ? static_cast<uint64_t>(seconds * cps) : 20'000;
  listener.Start();
  const int64_t start = NowNs();
  const pid_t child = fork();
  if (child == 0) {
    const std::string r = std::to_string(repeat), d = std::to_string(delay_ms);
    execlp("xdotool", "xdotool", "click", "--repeat", r.c_str(), "--delay", d.c_str(), "1", nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  *available = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const double elapsed = static_cast<double>(NowNs() - start) * 1e-9;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return Measure(listener.Take(), cps, cpu, elapsed);
}

// Rounds of one toggle output at 1000/s switched on by a tap of its key on the Xvfb keyboard
// (physical input for the hooks), left clicking for 300 ms and tapped off again, with pauses of
// 150-400 ms between rounds: a user tapping the key. Per round, from the listener: how long the
// first press took after the tap on, and the presses of the 300 ms before the tap off (about 300
// when the clicks start at once and keep the rate); from the engine's own stamps, the intervals
// under half the period.
struct Rounds {
  std::vector<double> first_ms;
  std::vector<size_t> before_stop;
  size_t under_half = 0;
  int64_t intervals = 0;
};

Rounds RunRounds(PressListener& listener, int rounds) {
  Rounds r;
  Display* input = XOpenDisplay(nullptr);
  XDevice* keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
  if (!keyboard) {
    if (input) XCloseDisplay(input);
    return r;
  }
  constexpr uint32_t kKey = 70;  // the first output's activation key (bench::UseOutputs)
  const auto tap = [&] {
    testing_support::XvfbKey(input, keyboard, kKey, true);
    testing_support::XvfbKey(input, keyboard, kKey, false);
  };
  UseRate(1000);
  ClickEngine::toggle_mask = 0;
  ClickEngine::running = true;
  ClickEngine::Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  listener.Start();
  std::mt19937 rng(20261217);
  std::vector<std::pair<int64_t, int64_t>> spans;  // tap on, tap off
  std::vector<std::pair<uint32_t, uint32_t>> stamps;
  for (int i = 0; i < rounds; ++i) {
    const uint32_t from = g_click_stats.rings[0].write_count.load();
    const int64_t on = NowNs();
    tap();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t off = NowNs();
    tap();
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 251));
    spans.emplace_back(on, off);
    stamps.emplace_back(from, g_click_stats.rings[0].write_count.load());
  }
  ClickEngine::running = false;
  ClickEngine::toggle_mask = 0;
  ClickEngine::Wake();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<int64_t> times = listener.Take();
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto [on, off] = spans[i];
    const auto first = std::lower_bound(times.begin(), times.end(), on);
    r.first_ms.push_back(first == times.end() ? -1 : static_cast<double>(*first - on) * 1e-6);
    r.before_stop.push_back(static_cast<size_t>(
        std::count_if(times.begin(), times.end(), [&](int64_t t) { return t >= off - 300'000'000 && t < off; })));
    const std::vector<int64_t> engine = EngineClickTimes(stamps[i].first, stamps[i].second);
    r.under_half += UnderHalf(engine, 1e6);
    r.intervals += engine.empty() ? 0 : static_cast<int64_t>(engine.size() - 1);
  }
  XCloseDevice(input, keyboard);
  XCloseDisplay(input);
  return r;
}

void PrintRounds(const Rounds& r) {
  if (r.first_ms.empty()) {
    std::printf("toggle rounds: no Xvfb keyboard on this display\n");
    return;
  }
  std::printf("toggle rounds at 1000/s (%zu): first press after the tap, ms:", r.first_ms.size());
  for (double ms : r.first_ms) std::printf(" %.0f", ms);
  std::printf("\n  presses in the 300 ms before the tap off:");
  for (size_t n : r.before_stop) std::printf(" %zu", n);
  std::printf("\n  engine intervals under half the period: %zu of %lld\n", r.under_half,
              static_cast<long long>(r.intervals));
}

void Row(const char* who, const char* rate, const Figures& f) {
  const std::string counted = f.counted >= 0 ? std::to_string(f.counted) : "-";
  std::string under = std::to_string(f.under_half);
  if (f.engine_under_half >= 0) under += "/" + std::to_string(f.engine_under_half);
  std::printf("%-10s %8s %10.1f %9zu %9s %11.1f %11.1f %9.4f %9s\n", who, rate, f.rate, f.presses, counted.c_str(),
              f.median_us, f.p99_us, f.cpu_per_s, under.c_str());
}

}  // namespace

// N child processes that spin until killed.
std::vector<pid_t> StartLoad(int n) {
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) children.push_back(pid);
  }
  return children;
}

void StopLoad(const std::vector<pid_t>& children) {
  for (const pid_t pid : children) kill(pid, SIGKILL);
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);
}

std::string LoadAverage() {
  char text[128] = {};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
    std::fclose(f);
  }
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

int main(int argc, char** argv) {
  XInitThreads();
  const char* load_env = std::getenv("TAVRIN_BENCH_LOAD");
  const std::vector<pid_t> load = StartLoad(load_env ? std::max(0, std::atoi(load_env)) : 0);
  if (!load.empty()) std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("busy loops beside the bench: %zu; /proc/loadavg at the start: %s\n", load.size(), LoadAverage().c_str());
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 3.0;
  PressListener listener(1);
  if (!listener.Open()) {
    std::fprintf(stderr, "cannot open the display or XInput2 (DISPLAY=%s)\n", std::getenv("DISPLAY"));
    StopLoad(load);
    return 1;
  }
  const int64_t calibration_start = NowNs();
  EngineStartup();
  const double calibration_ms = static_cast<double>(NowNs() - calibration_start) * 1e-6;
  Store::instance = std::make_unique<Store>();
  // The hooks as the program runs them: an armed engine waits for what they report.
  std::thread key_hook(KeyState::KeyHookThread), mouse_hook(KeyState::MouseHookThread);
  std::thread engine(ClickEngine::ThreadMain);
  const double off_cpu = RunWaiting(listener, false, seconds);
  const double armed_cpu = RunWaiting(listener, true, seconds);

  struct Run {
    const char* label;
    uint32_t cps;
  };
  const Run runs[] = {{"10", 10}, {"20", 20}, {"100", 100}, {"1000", 1000}, {"max", 0}};
  std::printf("%-10s %8s %10s %9s %9s %11s %11s %9s %9s\n", "clicker", "target", "achieved", "presses", "counted",
              "median|e|us", "p99|e|us", "cpu s/s", "<half");
  Figures engine_1000, reference_1000, engine_max, reference_max, engine_20;
  Losses losses_1000;
  struct Paced {
    uint32_t cps;
    Figures engine, reference;
  };
  std::vector<Paced> paced;  // at 10, 100, 1000/s
  bool have_xdotool = true;
  // TAVRIN_BENCH_RATES=1000,max runs only those rates (the goals of the others then read 0).
  const char* only = std::getenv("TAVRIN_BENCH_RATES");
  for (const Run& run : runs) {
    if (only && ("," + std::string(only) + ",").find("," + std::string(run.label) + ",") == std::string::npos) continue;
    const Figures e =
        RunEngine(listener, run.cps ? run.cps : 1'000'000, seconds, run.cps == 1000 ? &losses_1000 : nullptr);
    const Figures r = RunReference(listener, run.cps, seconds);
    Row("engine", run.label, e);
    Row("xtest-ref", run.label, r);
    if (have_xdotool) {
      const Figures x = RunXdotool(listener, run.cps, std::min(seconds, run.cps == 10 ? seconds : 2.0), &have_xdotool);
      if (have_xdotool) Row("xdotool", run.label, x);
    }
    if (run.cps == 10 || run.cps == 100 || run.cps == 1000) paced.push_back({run.cps, e, r});
    if (run.cps == 20) engine_20 = e;
    if (run.cps == 1000) engine_1000 = e, reference_1000 = r;
    if (run.cps == 0) engine_max = e, reference_max = r;
  }
  const char* rounds_env = std::getenv("TAVRIN_BENCH_ROUNDS");
  const int rounds = rounds_env ? std::atoi(rounds_env) : 12;
  if (rounds > 0) PrintRounds(RunRounds(listener, rounds));
  ClickEngine::quit = true;
  ClickEngine::Wake();
  engine.join();
  platform::QuitHookLoops();
  key_hook.join();
  mouse_hook.join();
  listener.Close();
  StopLoad(load);
  std::printf("/proc/loadavg at the end: %s\n", LoadAverage().c_str());

  std::printf("\ngoals (figure, then its ratio to the goal's reference):\n");
  std::printf("  tick-clock calibration: %.1f ms (goal under 50 ms)\n", calibration_ms);
  std::printf("  CPU, clicker off (engine, sender, hooks): %.3f %% of a core\n", off_cpu * 100);
  std::printf("  CPU, clicker on, no key held: %.3f %% of a core (goal under 1 %%)\n", armed_cpu * 100);
  std::printf("  CPU at 20/s (engine side only): %.3f %% of a core (goal under 2 %% with the page)\n",
              engine_20.cpu_per_s * 100);
  for (const Paced& p : paced) {
    std::printf("  delivered at %u/s: engine %.4f x, reference %.4f x of the target, engine/reference %.4f%s\n", p.cps,
                p.engine.rate / p.cps, p.reference.rate / p.cps,
                p.reference.rate > 0 ? p.engine.rate / p.reference.rate : 0,
                p.cps == 1000 ? " (goal at least 0.995)" : "");
  }
  std::printf(
      "  time lost at 1000/s: %.1f ms at the server, %.1f ms at the engine; %zu stalls of over an interval "
      "hold %.1f ms (longest gap %.1f ms); %zu clicks went out over half an interval late, by %.1f ms "
      "beyond it in all\n",
      losses_1000.server_lost_ms, losses_1000.engine_lost_ms, losses_1000.stalls, losses_1000.stall_ms,
      losses_1000.longest_gap_ms, losses_1000.half_late, losses_1000.half_late_ms);
  std::printf("  stalls of the traced run at 1000/s (%zu):\n", losses_1000.stall_causes.size());
  for (const std::string& cause : losses_1000.stall_causes) std::printf("    %s\n", cause.c_str());
  std::printf("  one output at its maximum: %.0f/s = %.3f x its 20,000/s cap (goal at least 0.95 x)\n", engine_max.rate,
              engine_max.rate / 20'000);
  std::printf("  p99 error at 1000/s: engine %.1f us, 1.1 x reference %.1f us\n", engine_1000.p99_us,
              1.1 * reference_1000.p99_us);
  std::printf("  maximum rate: engine %.0f/s, 0.9 x reference unpaced %.0f/s\n", engine_max.rate,
              0.9 * reference_max.rate);
  std::printf("  achieved rates must lie within 0.2%% of their targets; CPU at 20/s under 0.01 s/s\n");
  if (!have_xdotool) std::printf("  (xdotool not found: its rows are missing)\n");
  return 0;
}
