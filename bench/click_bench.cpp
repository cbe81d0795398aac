// The engine's maximum click rate, counted by an XInput2 listener on the same server: one output
// clicking as fast as its 50 us minimum interval lets it, several outputs together, and the ring
// with its sender thread alone, each beside a plain unpaced XTest loop run in between (the
// reference: what the server takes from one client on this machine right now).
// Usage: tavrin_click_bench [seconds per run] [runs]   (bench/run_click_bench.sh starts Xvfb)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "engine/click_engine.h"
#include "engine/engine_loop.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "platform/hooks.h"
#include "press_listener.h"
#include "store/store.h"

namespace {

constexpr double kOneOutputCap = 20'000;  // the 50 us minimum interval
constexpr size_t kSeveralOutputs = 4;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A plain loop of XTest clicks, one flush per click, for `seconds`.
double Reference(bench::PressListener& listener, double seconds) {
  listener.Start();
  Display* d = XOpenDisplay(nullptr);
  const int64_t end = bench::NowNs() + static_cast<int64_t>(seconds * 1e9);
  while (bench::NowNs() < end) {
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  }
  XSync(d, False);
  XCloseDisplay(d);
  Pause(300);
  return bench::PressRate(listener.Take());
}

// `outputs` toggled outputs at 1,000,000/s each (their minimum interval caps them).
double Engine(bench::PressListener& listener, size_t outputs, double seconds) {
  bench::UseOutputs(1'000'000, outputs);
  Pause(100);
  listener.Start();
  bench::ClickFor((uint64_t{1} << outputs) - 1, seconds);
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
  InputSender::direct = false;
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
  Reference(listener, seconds / 4);  // warm the server up

  Spread reference, one, several, one_ratio, several_ratio;
  std::printf("run  reference  one output  %zu outputs  (clicks/s at the server)\n", kSeveralOutputs);
  for (int run = 0; run < runs; ++run) {
    const double ref = Reference(listener, seconds);
    const double e1 = Engine(listener, 1, seconds);
    const double en = Engine(listener, kSeveralOutputs, seconds);
    std::printf("%3d  %9.0f  %10.0f  %10.0f\n", run + 1, ref, e1, en);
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
