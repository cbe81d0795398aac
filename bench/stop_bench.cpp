// How late the clicks stop, as the X server sees it: the whole program on the desktop it is
// started on, its keys pressed through the Xvfb keyboard device as a person's would be, an XInput2
// listener recording what the server received. For each stop, the time from the key to the last
// click the server took: a hold key's release, a toggle key's second tap, the emergency key; with
// the program's window in front and minimised. Beside it, the reference: a plain XTest clicker in
// this process that clicks while a key is held and stops on its release, through the same server.
// Then the page's Stop button clicked with the Xvfb pointer (PageStopBench).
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
#include <optional>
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

// A window of another program that takes the clicks landing on it, as an application would: clicks
// that no window takes fall through to the desktop, where the window manager opens its menus.
class ClickSink {
 public:
  explicit ClickSink(Display* input) : display_(XOpenDisplay(DisplayString(input))) {
    if (!display_) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x445566;
    a.event_mask = ButtonPressMask | ButtonReleaseMask;
    const Window w = XCreateWindow(display_, DefaultRootWindow(display_), 1400, 700, 500, 360, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(display_, w);
    XSync(display_, False);
    thread_ = std::thread([this] {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      while (!stop_) {
        poll(&fd, 1, 20);
        while (XPending(display_)) {
          XEvent e;
          XNextEvent(display_, &e);
          if (e.type == ButtonPress && e.xbutton.button == 1) ++left_presses_;
        }
      }
    });
  }
  ~ClickSink() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  // A point inside it.
  static constexpr int kX = 1650, kY = 880;
  // Left presses it took: the output clicks the right button, so these are the user's.
  int LeftPresses() const { return left_presses_.load(); }

 private:
  Display* display_;
  std::atomic<bool> stop_{false};
  std::atomic<int> left_presses_{0};
  std::thread thread_;
};

// The Dashboard's Stop button clicked with the Xvfb pointer, as a person clicks it, while an output
// clicks the right button 1000 times a second where the pointer is (the right button, so that its
// own clicks on the button press nothing) and the program's window is in front. Each round the
// output clicks in another program's window; the hand moves onto the button, rests, presses and
// lets go after 50-90 ms, and then stays (even rounds) or moves back at once (odd rounds). For each
// press, the time to the last click the X server took; a press after which the clicks went on for
// 3 s was lost, and the other window's own take of the press (the output's button was down there
// at that moment, so the server gave it the press) is told apart. A round whose output had stopped
// before the press (an earlier press acted late) is counted apart, not timed.
class PageStopBench {
 public:
  PageStopBench(std::string program, int rounds) : program_(std::move(program)), rounds_(rounds) {}

  void Run() {
    Display* input = XOpenDisplay(nullptr);
    XDevice* keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
    XDevice* mouse = input ? OpenXvfbMouse(input) : nullptr;
    if (!keyboard || !mouse) {
      std::fprintf(stderr, "no Xvfb keyboard or mouse on this display\n");
      std::exit(1);
    }
    ClickSink sink(input);
    const pid_t program = Start(input);
    const Point stop = StopButton(input);
    Recorder recorder(DisplayString(input));
    std::mt19937 rng(20261217);
    auto pause = [&](int lo, int hi) {
      std::this_thread::sleep_for(std::chrono::milliseconds(lo + static_cast<int>(rng() % (hi - lo + 1))));
    };
    auto tap = [&](uint32_t vk) {
      testing_support::XvfbKey(input, keyboard, vk, true);
      testing_support::XvfbKey(input, keyboard, vk, false);
    };
    auto move = [&](Point p) {
      int axes[2] = {p.x, p.y};
      XTestFakeDeviceMotionEvent(input, mouse, False, 0, axes, 2, 0);
      XSync(input, False);
    };
    auto button = [&](bool down) {
      XTestFakeDeviceButtonEvent(input, mouse, 1, down, nullptr, 0, 0);
      XSync(input, False);
    };
    const Point away{ClickSink::kX, ClickSink::kY};

    // The button is where this bench expects it: a click there while the clicker waits switches it
    // off, and the output's key then clicks nothing. A page still loading misses the first tries.
    bool hit = false;
    for (int attempt = 0; attempt < 5 && !hit; ++attempt) {
      move(stop);
      std::this_thread::sleep_for(100ms);
      button(true);
      std::this_thread::sleep_for(60ms);
      button(false);
      move(away);
      std::this_thread::sleep_for(500ms);
      recorder.Take();
      tap(kPageOutputKey);
      std::this_thread::sleep_for(300ms);
      hit = CountInjectedPresses(recorder.Take()) == 0;
      if (!hit) {
        tap(kPageOutputKey);
        std::this_thread::sleep_for(1s);
      }
    }
    // Each round starts with the output clicking in the other window, whatever the last one left
    // switched (a stop that came late, a lost one): its key flips the output while the clicker is
    // on, the switch key flips the clicker.
    auto clicking = [&] {
      recorder.Take();
      std::this_thread::sleep_for(150ms);
      return CountInjectedPresses(recorder.Take()) > 0;
    };
    auto start_clicking = [&] {
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (clicking()) return true;
        tap(kPageOutputKey);
        if (clicking()) return true;
        std::this_thread::sleep_for(350ms);  // the switch key acts once per 300 ms
        tap(kSwitchKey);
      }
      return clicking();
    };

    Figures left_on, moved_away;
    int lost = 0, taken_elsewhere = 0, not_clicking = 0;
    for (int i = 0; hit && i < rounds_; ++i) {
      const bool stay = i % 2 == 0;
      move(away);
      if (!start_clicking()) {
        ++not_clicking;
        continue;
      }
      pause(150, 350);
      recorder.Take();
      move(stop);
      pause(40, 80);  // a hand comes to rest before it presses
      const int sink_before = sink.LeftPresses();
      button(true);
      pause(50, 90);
      button(false);
      if (!stay) move(away);
      const bool stopped = WaitFor([&] { return QuietFor(recorder.Peek(), 400); }, 3s);
      const std::vector<Seen> seen = recorder.Take();
      if (!stopped) {
        ++lost;
        if (sink.LeftPresses() != sink_before) ++taken_elsewhere;
        continue;
      }
      const std::optional<long> ms = PressToLastClick(seen);
      if (!ms) {
        ++not_clicking;  // an earlier stop acted after all, before this press
        continue;
      }
      (stay ? left_on : moved_away).ms.push_back(*ms);
    }
    testing_support::StopProcess(program);
    XCloseDevice(input, mouse);
    XCloseDevice(input, keyboard);
    XCloseDisplay(input);

    std::printf(
        "the page's Stop button clicked while an output clicks 1000/s, window in front,\n"
        "from the press to the last click the X server took:\n");
    if (!hit) {
      std::printf("  the Stop button is not where this bench clicks (the page's layout moved): not measured\n");
      return;
    }
    left_on.Print("pointer left on the button");
    moved_away.Print("pointer moved away at once");
    std::printf("  %-44s %d of %d, %d of them pressed on the other window\n", "presses that did not stop in 3 s", lost,
                rounds_, taken_elsewhere);
    if (not_clicking > 0) std::printf("  %-44s %d\n", "rounds not clicking when pressed", not_clicking);
  }

 private:
  struct Point {
    int x = 0, y = 0;
  };
  static constexpr uint32_t kPageOutputKey = 117;  // F6: right button at 1000 per second, toggle mode

  static XDevice* OpenXvfbMouse(Display* display) {
    XDevice* mouse = nullptr;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (std::string(info[i].name) == "Xvfb mouse") mouse = XOpenDevice(display, info[i].deviceid);
    }
    XIFreeDeviceInfo(info);
    return mouse;
  }

  static int CountInjectedPresses(const std::vector<Seen>& seen) {
    return static_cast<int>(
        std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.xtest && s.type == XI_RawButtonPress; }));
  }

  // Nothing pressed by XTest for the last `ms` of what was recorded.
  static bool QuietFor(const std::vector<Seen>& seen, long ms) {
    const int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->xtest && it->type == XI_RawButtonPress) return now_ns - it->arrived_ns > ms * 1'000'000;
    }
    return true;
  }

  // From the user's press to the last press by XTest after it, in the server's milliseconds;
  // nothing when the output had not clicked in the 20 ms before the press.
  static std::optional<long> PressToLastClick(const std::vector<Seen>& seen) {
    Time press = 0, before = 0, last = 0;
    for (const Seen& s : seen) {
      const bool injected = s.xtest && s.type == XI_RawButtonPress;
      if (!s.xtest && s.type == XI_RawButtonPress && s.detail == 1 && press == 0) press = s.server_ms;
      if (press == 0 && injected) before = s.server_ms;
      if (press != 0 && injected) last = std::max(last, s.server_ms);
    }
    if (press == 0 || before == 0 || press - before > 20) return std::nullopt;
    return last > press ? static_cast<long>(last - press) : 0;
  }

  pid_t Start(Display* input) {
    const char* dir = std::getenv("TAVRIN_DATA_DIR");
    const fs::path data = dir ? dir : fs::temp_directory_path();
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json")
        << R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)"
        << R"("window_x":40,"window_y":30,"window_width":1200,"window_height":740,"window_pos_saved":true,)"
        << R"("emergency_stop_key":)" << kEmergencyKey << R"(,"toggle_hotkey":)" << kSwitchKey << R"(,"outputs":[)"
        << R"({"name":"fast","kind":0,"vk":2,"enabled":true,"cps":1000,"hold_mode":false,"activation_key":)"
        << kPageOutputKey << "}]}}]}";
    const pid_t pid = testing_support::Spawn({program_});
    WaitFor([&] { return testing_support::ActiveWindow(input) != 0; }, 30s);
    std::this_thread::sleep_for(5s);  // the page needs a moment more
    return pid;
  }

  // The Dashboard's Stop button, where the page lays it out in a window of this size: its label, a
  // fixed distance from the window's top-left corner.
  static Point StopButton(Display* input) {
    const Window w = testing_support::ActiveWindow(input);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(input, w, DefaultRootWindow(input), 0, 0, &x, &y, &child);
    return {x + 291, y + 162};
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
  PageStopBench(argv[1], rounds).Run();
  return 0;
}
