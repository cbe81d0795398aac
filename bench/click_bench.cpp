// Injected clicks per second through the engine's ring and sender thread, beside raw XTest
// from a plain loop, both counted by an XInput2 listener on the same server.
// Usage: tavrin_click_bench [clicks]   (DISPLAY must name a server; bench/run_click_bench.sh
// starts a private Xvfb)
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "xtest_devices.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts button presses from XTEST devices, on its own connection and thread.
class PressCounter {
 public:
  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    if (!testing_support::OpenXInput2(display_, &opcode_)) return false;
    xtest_ = testing_support::XtestDeviceIds(display_);
    testing_support::SelectRawEvents(display_, {XI_RawButtonPress});
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Close() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  // Waits until `target` presses have been counted since the last reset; the time of the last.
  bool WaitFor(uint64_t target, Clock::time_point* last) {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (count_.load() < target) {
      if (Clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    *last = Clock::time_point(Clock::duration(last_.load()));
    return true;
  }
  void ResetCount() { count_ = 0; }

 private:
  void Run() {
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    while (!done_) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(display_, &e.xcookie)) {
          continue;
        }
        const auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
        if (raw->evtype == XI_RawButtonPress && xtest_.count(raw->sourceid)) {
          last_ = Clock::now().time_since_epoch().count();
          ++count_;
        }
        XFreeEventData(display_, &e.xcookie);
      }
      poll(&p, 1, 20);
    }
  }

  Display* display_ = nullptr;
  int opcode_ = 0;
  std::set<int> xtest_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> count_{0};
  std::atomic<Clock::rep> last_{0};
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A plain loop of XTest clicks, one flush per click.
double RawXTest(PressCounter& counter, uint64_t clicks) {
  Display* d = XOpenDisplay(nullptr);
  counter.ResetCount();
  const auto start = Clock::now();
  for (uint64_t i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  }
  XSync(d, False);
  Clock::time_point last;
  const bool ok = counter.WaitFor(clicks, &last);
  XCloseDisplay(d);
  return ok ? clicks / Seconds(start, last) : 0.0;
}

// Clicks queued by this thread (as the engine does) and sent by the sender thread.
double ThroughRing(PressCounter& counter, uint64_t clicks, uint64_t* ring_full) {
  platform::Input pair[2];
  pair[0].type = pair[1].type = platform::INPUT_MOUSE;
  pair[0].mi.flags = platform::MOUSEEVENTF_LEFTDOWN;
  pair[1].mi.flags = platform::MOUSEEVENTF_LEFTUP;
  ClickEngine::running = true;
  InputSender::Start();
  InputSender::direct = false;
  counter.ResetCount();
  const auto start = Clock::now();
  for (uint64_t i = 0; i < clicks; ++i) {
    while (!InputSender::SendPair(pair)) {
      ++*ring_full;
      std::this_thread::yield();
    }
  }
  Clock::time_point last;
  const bool ok = counter.WaitFor(clicks, &last);
  ClickEngine::running = false;
  InputSender::Stop();
  return ok ? clicks / Seconds(start, last) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  const uint64_t clicks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  PressCounter counter;
  if (!counter.Open()) {
    std::fprintf(stderr, "cannot open the display or XInput2 (DISPLAY=%s)\n", std::getenv("DISPLAY"));
    return 1;
  }
  RawXTest(counter, clicks / 10);  // warm the server up
  const double raw = RawXTest(counter, clicks);
  uint64_t ring_full = 0;
  const double ring = ThroughRing(counter, clicks, &ring_full);
  counter.Close();
  std::printf("clicks per run:            %llu\n", static_cast<unsigned long long>(clicks));
  std::printf("raw XTest (plain loop):    %.0f clicks/s\n", raw);
  std::printf("ring + sender thread:      %.0f clicks/s (ring full %llu times)\n", ring,
              static_cast<unsigned long long>(ring_full));
  std::printf("ratio ring / raw:          %.1f%% (goal: at least 90%%)\n", raw > 0 ? 100.0 * ring / raw : 0.0);
  return raw > 0 && ring > 0 ? 0 : 1;
}
