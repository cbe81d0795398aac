// How late the clicks stop, as the X server sees it: the whole program on the desktop it is
// started on, its keys pressed through the Xvfb keyboard device as a person's would be, an XInput2
// listener recording what the server received. For each stop, the time from the key to the last
// click the server took: a hold key's release, a toggle key's second tap, the emergency key; with
// the program's window in front and minimised. Beside it, the reference: a plain XTest clicker in
// this process that clicks while a key is held and stops on its release, through the same server.
// Figures are printed, never asserted.
// Usage: tavrin_stop_bench <program> [rounds]   (bench/run_stop_bench.sh starts the desktop)
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "program_input.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testing_support::Recorder;
using testing_support::Seen;

constexpr uint32_t kToggleKey = 118;     // F7: right button at 100 per second, toggle mode
constexpr uint32_t kHoldKey = 119;       // F8: left button at 1000 per second, hold mode
constexpr uint32_t kEmergencyKey = 120;  // F9
constexpr uint32_t kSwitchKey = 121;     // F10: the clicker's switch
constexpr uint32_t kReferenceKey = 122;  // F11: the reference clicker's key (middle button)

int KeycodeOf(uint32_t vk) { return static_cast<int>(platform::scan_evdev::VkToKeycode(vk)); }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A plain clicker: while the key is down on the Xvfb keyboard it clicks the middle button every
// millisecond, one flush per click, and stops when it sees the release.
class ReferenceClicker {
 public:
  ReferenceClicker() : thread_([this] { Run(); }) {}
  ~ReferenceClicker() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    Display* listen = XOpenDisplay(nullptr);
    Display* click = XOpenDisplay(nullptr);
    int opcode = 0;
    if (!listen || !click || !testing_support::OpenXInput2(listen, &opcode)) return;
    const std::set<int> xtest = testing_support::XtestDeviceIds(listen);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(listen, DefaultRootWindow(listen), &mask, 1);
    XSync(listen, False);
    bool down = false;
    pollfd fd{ConnectionNumber(listen), POLLIN, 0};
    while (!stop_) {
      poll(&fd, 1, down ? 1 : 20);
      testing_support::DrainRawEvents(listen, opcode, [&](const XIRawEvent& raw) {
        if (raw.deviceid != raw.sourceid || xtest.count(raw.sourceid) || raw.detail != KeycodeOf(kReferenceKey)) return;
        down = raw.evtype == XI_RawKeyPress;
      });
      if (down) {
        XTestFakeButtonEvent(click, 2, True, CurrentTime);
        XTestFakeButtonEvent(click, 2, False, CurrentTime);
        XFlush(click);
      }
    }
    XCloseDisplay(click);
    XCloseDisplay(listen);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Figures {
  std::vector<long> ms;
  void Print(const char* what) const {
    if (ms.empty()) {
      std::printf("  %-44s no samples\n", what);
      return;
    }
    std::vector<long> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const long over = std::count_if(sorted.begin(), sorted.end(), [](long v) { return v > 20; });
    std::printf("  %-44s median %3ld ms, 90th %4ld ms, max %4ld ms, over 20 ms %ld of %zu\n", what,
                sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted.back(), over, sorted.size());
  }
};

// For each press of `stop_key` (or its release), the last press of `button` by XTest that the
// server took before the next press of `start_key`, in ms after the stop.
Figures LastClickAfter(const std::vector<Seen>& seen, uint32_t stop_key, bool on_release, int nth_of_two,
                       uint32_t start_key, int button) {
  const int stop_code = KeycodeOf(stop_key), start_code = KeycodeOf(start_key);
  const int stop_type = on_release ? XI_RawKeyRelease : XI_RawKeyPress;
  Figures f;
  int count = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    if (s.xtest || s.type != stop_type || s.detail != stop_code) continue;
    if (nth_of_two >= 0 && count++ % 2 != nth_of_two) continue;
    Time last = s.server_ms;
    for (size_t k = i + 1; k < seen.size(); ++k) {
      const Seen& t = seen[k];
      if (!t.xtest && t.type == XI_RawKeyPress && t.detail == start_code) break;
      if (t.xtest && t.type == XI_RawButtonPress && t.detail == button) last = std::max(last, t.server_ms);
    }
    f.ms.push_back(static_cast<long>(last - s.server_ms));
  }
  return f;
}

class Bench {
 public:
  Bench(std::string program, int rounds) : program_(std::move(program)), rounds_(rounds) {}

  void Run(bool minimised) {
    Display* input = XOpenDisplay(nullptr);
    XDevice* keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
    if (!keyboard) {
      std::fprintf(stderr, "no Xvfb keyboard on this display\n");
      std::exit(1);
    }
    testing_support::MakeClickTarget(input);
    const pid_t program = Start(input, minimised);
    Recorder recorder(DisplayString(input));
    ReferenceClicker reference;
    std::mt19937 rng(20261215);
    auto pause = [&](int lo, int hi) {
      std::this_thread::sleep_for(std::chrono::milliseconds(lo + static_cast<int>(rng() % (hi - lo + 1))));
    };
    auto key = [&](uint32_t vk, bool down) { testing_support::XvfbKey(input, keyboard, vk, down); };
    for (int i = 0; i < rounds_; ++i) {  // hold and release, the program and the reference in turn
      key(kHoldKey, true);
      pause(100, 300);
      key(kHoldKey, false);
      pause(150, 200);
      key(kReferenceKey, true);
      pause(100, 300);
      key(kReferenceKey, false);
      pause(150, 200);
    }
    for (int i = 0; i < rounds_; ++i) {  // a toggle tap on, a tap off
      key(kToggleKey, true);
      key(kToggleKey, false);
      pause(200, 300);
      key(kToggleKey, true);
      key(kToggleKey, false);
      pause(150, 200);
    }
    for (int i = 0; i < std::max(3, rounds_ / 4); ++i) {  // the emergency key while holding
      std::this_thread::sleep_for(350ms);                 // the switch key acts once per 300 ms
      key(kSwitchKey, true);
      key(kSwitchKey, false);
      std::this_thread::sleep_for(100ms);
      key(kHoldKey, true);
      pause(200, 300);
      key(kEmergencyKey, true);
      key(kEmergencyKey, false);
      pause(150, 200);
      key(kHoldKey, false);
    }
    std::this_thread::sleep_for(300ms);
    const std::vector<Seen> seen = recorder.Take();
    testing_support::StopProcess(program);
    XCloseDevice(input, keyboard);
    XCloseDisplay(input);

    std::printf("window %s, from the stop to the last click the X server took:\n",
                minimised ? "minimised" : "in front");
    LastClickAfter(seen, kHoldKey, true, -1, kHoldKey, 1).Print("hold key released (1000/s)");
    LastClickAfter(seen, kReferenceKey, true, -1, kReferenceKey, 2).Print("reference: plain XTest clicker released");
    LastClickAfter(seen, kToggleKey, false, 1, kToggleKey, 3).Print("toggle key tapped off (100/s)");
    LastClickAfter(seen, kEmergencyKey, false, -1, kSwitchKey, 1).Print("emergency key while holding (1000/s)");
  }

 private:
  pid_t Start(Display* input, bool minimised) {
    const char* dir = std::getenv("TAVRIN_DATA_DIR");
    const fs::path data = dir ? dir : fs::temp_directory_path();
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json")
        << R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)"
        << R"("emergency_stop_key":)" << kEmergencyKey << R"(,"toggle_hotkey":)" << kSwitchKey << R"(,"outputs":[)"
        << R"({"name":"hold","kind":0,"vk":1,"enabled":true,"cps":1000,"hold_mode":true,"activation_key":)" << kHoldKey
        << "},"
        << R"({"name":"toggle","kind":0,"vk":2,"enabled":true,"cps":100,"hold_mode":false,"activation_key":)"
        << kToggleKey << "}]}}]}";
    const pid_t pid = testing_support::Spawn({program_});
    if (minimised) {
      testing_support::MinimizeWindowOf(input, pid);
    } else {
      // The window comes to the front as it opens; the page needs a moment more.
      WaitFor([&] { return testing_support::ActiveWindow(input) != 0; }, 30s);
      std::this_thread::sleep_for(5s);
    }
    return pid;
  }

  std::string program_;
  int rounds_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  Bench bench(argv[1], rounds);
  bench.Run(false);
  bench.Run(true);
  return 0;
}
