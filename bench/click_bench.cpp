// The engine's maximum click rate, counted by an XInput2 listener on the same server: one output
// clicking as fast as its 50 us minimum interval lets it, several outputs together, and the ring
// with its sender thread alone, each beside a plain unpaced XTest loop run in between (the
// reference: what the server takes from one client on this machine right now).
// Each run also shows where the processors went in each phase, in per cent of one processor: the
// X server (its pid in TAVRIN_XSERVER_PID) with the time it waited for a processor, the engine,
// the sender, the hook threads, the listener and the reference loop. A server that waits long
// while it runs less than in the reference is starved by our threads, not short of input.
// Usage: tavrin_click_bench [seconds per run] [runs]   (bench/run_click_bench.sh starts Xvfb)
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

#include "engine/click_engine.h"
#include "engine/engine_loop.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "platform/hooks.h"
#include "platform/proc_figures.h"
#include "press_listener.h"
#include "store/store.h"

namespace {

constexpr double kOneOutputCap = 20'000;  // the 50 us minimum interval
constexpr size_t kSeveralOutputs = 4;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The processor time of the X server and of the threads that carry the clicks, read around a
// phase.
class CpuShares {
 public:
  void Watch(const char* name, std::thread& t) { Watch(name, t.native_handle()); }
  void Watch(const char* name, pthread_t thread) {
    const clockid_t clock = ClockOf(thread);
    threads_.push_back({name, [clock] { return bench::CpuSeconds(clock); }});
  }
  void Watch(const char* name, std::function<double()> seconds) { threads_.push_back({name, std::move(seconds)}); }
  void Begin() {
    started_ = bench::NowNs();
    server_ = ServerSeconds();
    server_queued_ = ServerQueuedSeconds();
    for (Watched& w : threads_) w.at = w.seconds();
  }
  // "X 98 engine 100 ..." in per cent of one processor since Begin.
  std::string End() const {
    const double wall = static_cast<double>(bench::NowNs() - started_) * 1e-9;
    const auto share = [wall](double used) { return static_cast<int>(used / wall * 100 + 0.5); };
    std::string line = "X " + (server_ < 0 ? std::string("?") : std::to_string(share(ServerSeconds() - server_)));
    // Runnable but not on a processor: a starved server, not an idle one.
    line += " (waits " + std::to_string(share(ServerQueuedSeconds() - server_queued_)) + ")";
    for (const Watched& w : threads_)
      line += std::string(" ") + w.name + " " + std::to_string(share(w.seconds() - w.at));
    return line;
  }

 private:
  struct Watched {
    const char* name;
    std::function<double()> seconds;
    double at = 0;
  };
  static clockid_t ClockOf(pthread_t thread) {
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(thread, &clock);
    return clock;
  }
  static const char* ServerPid() { return std::getenv("TAVRIN_XSERVER_PID"); }
  static double ServerSeconds() {
    uint64_t time_100ns = 0;
    const char* pid = ServerPid();
    if (!pid || !platform::ReadProcessCpuTime("/proc", static_cast<uint32_t>(std::atoi(pid)), &time_100ns)) return -1;
    return static_cast<double>(time_100ns) * 1e-7;
  }
  // The second field of the server's schedstat: nanoseconds spent runnable on a run queue.
  static double ServerQueuedSeconds() {
    const char* pid = ServerPid();
    if (!pid) return 0;
    std::FILE* f = std::fopen((std::string("/proc/") + pid + "/schedstat").c_str(), "r");
    if (!f) return 0;
    unsigned long long running = 0, waiting = 0;
    const int read = std::fscanf(f, "%llu %llu", &running, &waiting);
    std::fclose(f);
    return read == 2 ? static_cast<double>(waiting) * 1e-9 : 0;
  }
  std::vector<Watched> threads_;
  int64_t started_ = 0;
  double server_ = -1, server_queued_ = 0;
};

// A plain loop of XTest clicks, one flush per click, for `seconds`; `shares` gets the processor
// shares while it clicks.
double Reference(bench::PressListener& listener, double seconds, CpuShares& cpu, std::string* shares) {
  listener.Start();
  cpu.Begin();
  bench::UnpacedLoop(seconds);
  *shares = cpu.End();
  Pause(300);
  return bench::PressRate(listener.Take());
}

// `outputs` toggled outputs at 1,000,000/s each (their minimum interval caps them).
double Engine(bench::PressListener& listener, size_t outputs, double seconds, CpuShares& cpu, std::string* shares) {
  bench::UseOutputs(1'000'000, outputs);
  Pause(100);
  listener.Start();
  cpu.Begin();
  bench::ClickFor((uint64_t{1} << outputs) - 1, seconds);
  *shares = cpu.End();
  Pause(300);
  return bench::PressRate(listener.Take());
}

// Clicks queued by this thread as fast as the ring takes them and sent by the sender thread,
// with the engine thread parked (clicker off while it waits, on for the sender).
double RingAlone(bench::PressListener& listener, double seconds) {
  platform::Input pair[2];
  pair[0].type = pair[1].type = platform::INPUT_MOUSE;
  pair[0].mi.flags = platform::MOUSEEVENTF_LEFTDOWN;
  pair[1].mi.flags = platform::MOUSEEVENTF_LEFTUP;
  ClickEngine::running = true;
  InputSender::Start();
  InputSender::SetDirect(false);
  listener.Start();
  const int64_t end = bench::NowNs() + static_cast<int64_t>(seconds * 1e9);
  while (bench::NowNs() < end) {
    InputSender::BeginPass();
    if (!InputSender::SendPair(pair)) std::this_thread::yield();
  }
  Pause(300);
  ClickEngine::running = false;
  InputSender::Stop();
  return bench::PressRate(listener.Take());
}

struct Spread {
  std::vector<double> values;
  double Min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  double Median() const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

void Line(const char* label, const Spread& s, const char* goal) {
  std::printf("  %-34s median %7.0f/s  range %7.0f-%7.0f  %s\n", label, s.Median(), s.Min(), s.Max(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 2.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  bench::PressListener listener;
  if (!listener.Open()) {
    std::fprintf(stderr, "cannot open the display or XInput2 (DISPLAY=%s)\n", std::getenv("DISPLAY"));
    return 1;
  }
  EngineStartup();
  Store::instance = std::make_unique<Store>();
  // The hooks as the program runs them; they see every click the server takes.
  std::thread key_hook(KeyState::KeyHookThread), mouse_hook(KeyState::MouseHookThread);
  std::thread engine(ClickEngine::ThreadMain);
  CpuShares cpu;
  std::string ref_cpu, one_cpu, several_cpu;
  Reference(listener, seconds / 4, cpu, &ref_cpu);  // warm the server up
  // The engine thread has started the sender by now.
  cpu.Watch("engine", engine);
  cpu.Watch("sender", InputSender::ThreadHandle());
  cpu.Watch("key hook", key_hook);
  cpu.Watch("mouse hook", mouse_hook);
  cpu.Watch("listener", [&listener] { return listener.CpuUsed(); });
  cpu.Watch("reference loop", [] { return bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID); });

  Spread reference, one, several, one_ratio, several_ratio;
  std::printf("run  reference  one output  %zu outputs  (clicks/s at the server; CPU %% of a processor)\n",
              kSeveralOutputs);
  for (int run = 0; run < runs; ++run) {
    const double ref = Reference(listener, seconds, cpu, &ref_cpu);
    const double e1 = Engine(listener, 1, seconds, cpu, &one_cpu);
    const double en = Engine(listener, kSeveralOutputs, seconds, cpu, &several_cpu);
    std::printf("%3d  %9.0f  %10.0f  %10.0f\n", run + 1, ref, e1, en);
    std::printf("       CPU reference: %s\n       CPU one output: %s\n       CPU %zu outputs: %s\n", ref_cpu.c_str(),
                one_cpu.c_str(), kSeveralOutputs, several_cpu.c_str());
    reference.values.push_back(ref);
    one.values.push_back(e1);
    several.values.push_back(en);
    one_ratio.values.push_back(e1 / kOneOutputCap);
    several_ratio.values.push_back(ref > 0 ? en / ref : 0);
  }
  ClickEngine::quit = true;
  ClickEngine::Wake();
  engine.join();
  ClickEngine::quit = false;
  const double ring = RingAlone(listener, seconds);
  platform::QuitHookLoops();
  key_hook.join();
  mouse_hook.join();
  listener.Close();

  std::printf("\nmaximum rate over %d runs of %.1f s:\n", runs, seconds);
  Line("reference (plain unpaced XTest)", reference, "");
  Line("one output", one, "cap 20,000/s");
  Line(("several outputs (" + std::to_string(kSeveralOutputs) + ")").c_str(), several, "");
  std::printf("  ring + sender alone: %.0f/s\n", ring);
  std::printf("goals (median, range):\n");
  std::printf("  one output / its cap:          %.3f (%.3f-%.3f)  goal at least 0.95\n", one_ratio.Median(),
              one_ratio.Min(), one_ratio.Max());
  std::printf("  several outputs / reference:   %.3f (%.3f-%.3f)  goal at least 0.90\n", several_ratio.Median(),
              several_ratio.Min(), several_ratio.Max());
  return 0;
}
