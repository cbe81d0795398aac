#pragma once
// What the benchmarks share: an XInput2 listener that stamps the button presses the X server
// takes from XTest devices, the clocks they measure with, and a profile of clicking outputs.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace bench {

int64_t NowNs();
double CpuSeconds(clockid_t clock);

// Time stamps of XTest button presses, taken on arrival on the listener's own connection and
// thread. `button` 0 counts every button.
class PressListener {
 public:
  explicit PressListener(unsigned button = 0) : button_(button) {}
  bool Open();
  void Close();
  // Forgets the presses seen so far.
  void Start();
  std::vector<int64_t> Take();
  // The listener thread's own CPU seconds, to leave out of the process's.
  double CpuUsed() const { return cpu_.load(); }

 private:
  void Run();

  unsigned button_;
  Display* display_ = nullptr;
  int opcode_ = 0;
  std::set<int> xtest_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<double> cpu_{0.0};
  std::mutex mutex_;
  std::vector<int64_t> times_;
};

// The peer of the highest rates: left-button clicks through XTest on a connection of its own, as
// fast as the server takes them, one flush a click, for `seconds`; returns once the server has
// them all.
void UnpacedLoop(double seconds);

// Presses per second between the first and the last stamp (0 with fewer than two).
double PressRate(const std::vector<int64_t>& times);

// Makes the current profile `count` toggled outputs clicking `cps` each, on the left, right,
// middle and X buttons in turn, and hands it to the engine.
void UseOutputs(uint32_t cps, size_t count);

// Switches the outputs of the mask on, lets the engine click for `seconds`, then off.
void ClickFor(uint64_t toggle_mask, double seconds);

}  // namespace bench
