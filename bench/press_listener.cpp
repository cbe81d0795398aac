/*
 * Measures clicking at the X server: a listener thread drains raw button events from its own
 * display connection and stamps them, while the benchmark thread reads the stamps. The two share
 * the stamp list under a mutex, and the stop flag and CPU figure as atomics. Open comes first,
 * then Start and Take around each measured phase, and Close last. The clicks come either from a
 * bare XTest loop or from the engine, which takes its outputs from the current profile before it
 * is switched on.
 */
#include "press_listener.h"

#include <poll.h>

#include <chrono>
#include <iterator>

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "engine/click_engine.h"
#include "store/store.h"
#include "xtest_devices.h"

namespace bench {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The thread starts last because Run reads the display, opcode and device ids without a lock.
bool PressListener::Open() {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return false;
  if (!testing_support::OpenXInput2(display_, &opcode_)) return false;
  xtest_ = testing_support::XtestDeviceIds(display_);
  testing_support::SelectRawEvents(display_, {XI_RawButtonPress});
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Joins before closing the display, which Run uses until it sees the flag.
void PressListener::Close() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_) XCloseDisplay(display_);
}

void PressListener::Start() {
  std::lock_guard lock(mutex_);
  times_.clear();
}

std::vector<int64_t> PressListener::Take() {
  std::lock_guard lock(mutex_);
  return std::move(times_);
}

void PressListener::Run() {
  pollfd p{ConnectionNumber(display_), POLLIN, 0};
  while (!done_) {
    testing_support::DrainRawEvents(display_, opcode_, [&](const XIRawEvent& raw) {
      if (raw.evtype == XI_RawButtonPress && (button_ == 0 || static_cast<unsigned>(raw.detail) == button_) &&
          xtest_.count(raw.sourceid)) {
        std::lock_guard lock(mutex_);
        times_.push_back(NowNs());
      }
    });
    cpu_ = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    // The 5 ms limit lets the loop see done_ even when no events arrive.
    poll(&p, 1, 5);
  }
}

void UnpacedLoop(double seconds) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
  while (NowNs() < end) {
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

double PressRate(const std::vector<int64_t>& times) {
  if (times.size() < 2) return 0;
  // Stamps bound one interval fewer than their number: 5 stamps spanning 2 ms give 4 / 0.002 =
  // 2000 a second.
  return static_cast<double>(times.size() - 1) / (static_cast<double>(times.back() - times.front()) * 1e-9);
}

void UseOutputs(uint32_t cps, size_t count) {
  constexpr uint32_t kButtons[] = {1, 2, 4, 5, 6};
  Profile p = Store::instance->CopyCurrentProfile();
  p.cfg.outputs.clear();
  for (size_t i = 0; i < count; ++i) {
    Output o;
    // The buttons repeat after five: output 5 gets button 1 again, with activation key 75.
    o.SetKey(kButtons[i % std::size(kButtons)]);
    o.cps = cps;
    o.hold_mode = false;
    o.SetActivationKey(static_cast<uint32_t>(70 + i));
    p.cfg.outputs.push_back(o);
  }
  Store::instance->UpdateCurrentProfile(p);
  ClickEngine::ApplyProfile();
  ClickEngine::Wake();
}

void ClickFor(uint64_t toggle_mask, double seconds) {
  ClickEngine::toggle_mask = toggle_mask;
  ClickEngine::running = true;
  ClickEngine::Wake();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  ClickEngine::running = false;
  ClickEngine::toggle_mask = 0;
  ClickEngine::Wake();
}

}  // namespace bench
