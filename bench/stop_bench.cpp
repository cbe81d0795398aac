// How late the clicks stop, as the X server sees it: the whole program on the desktop it is
// started on, its keys pressed through the Xvfb keyboard device as a person's would be, an XInput2
// listener recording what the server received. For each stop, the time from the key to the last
// click the server took: a hold key's release, a toggle key's second tap, the emergency key; with
// the program's window in front and minimised. Beside it, the reference: a plain XTest clicker in
// this process that clicks while a key is held and stops on its release, through the same server.
// Then the page's Stop button clicked with the Xvfb pointer while a left-button, a right-button and
// a key output click (PageStopBench), and the Sequences page's "Stop all" clicked while a sequence
// types into another window (StopAllBench).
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

// Shift and the third level's shift, which typing presses around some characters.
bool IsModifierKeycode(int keycode) { return keycode == 50 || keycode == 62 || keycode == 92 || keycode == 108; }

// A window of another program that takes the clicks and keys that reach it, as an application
// would, and counts them by their source: a person's device or XTest. Unmanaged, it sits in a
// corner where clicks that no window takes would fall through to the desktop (the window manager
// opens its menus there); managed, the window manager places it where asked and activates it.
class OtherWindow {
 public:
  OtherWindow(Display* input, bool managed, int x, int y, int w, int h) : display_(XOpenDisplay(DisplayString(input))) {
    if (!display_ || !testing_support::OpenXInput2(display_, &opcode_)) return;
    xtest_ = testing_support::XtestDeviceIds(display_);
    XSetWindowAttributes a{};
    a.override_redirect = managed ? False : True;
    a.background_pixel = 0x445566;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                      0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(display_, window_, &hints);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, window_, &mask, 1);
    XMapRaised(display_, window_);
    XSync(display_, False);
    thread_ = std::thread([this] {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      while (!stop_) {
        poll(&fd, 1, 20);
        testing_support::DrainXInput2Events<XIDeviceEvent>(display_, opcode_, [this](const XIDeviceEvent& e) {
          const bool injected = xtest_.count(e.sourceid) > 0;
          if (e.evtype == XI_ButtonPress && e.detail == 1 && !injected) ++person_left_presses_;
          if (e.evtype == XI_KeyPress && injected && !IsModifierKeycode(e.detail)) ++injected_keys_;
        });
      }
    });
  }
  ~OtherWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  Window window() const { return window_; }
  // The person's left presses it took.
  int PersonLeftPresses() const { return person_left_presses_.load(); }
  // The key presses from XTest it took, modifiers aside: one per typed character of a plain text.
  int InjectedKeys() const { return injected_keys_.load(); }
  // Takes the keyboard's focus, as a click on it would; asked through the caller's connection, since
  // this window's own belongs to its listening thread.
  void Focus(Display* via) const {
    XSetInputFocus(via, window_, RevertToPointerRoot, CurrentTime);
    XSync(via, False);
  }

 private:
  Display* display_;
  int opcode_ = 0;
  std::set<int> xtest_;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> person_left_presses_{0}, injected_keys_{0};
  std::thread thread_;
};

struct Point {
  int x = 0, y = 0;
};

// The person's hands on the Xvfb keyboard and mouse.
struct Hands {
  Display* input = nullptr;
  XDevice* keyboard = nullptr;
  XDevice* mouse = nullptr;

  Hands() : input(XOpenDisplay(nullptr)) {
    keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
    mouse = input ? testing_support::OpenXvfbMouse(input) : nullptr;
    if (!keyboard || !mouse) {
      std::fprintf(stderr, "no Xvfb keyboard or mouse on this display\n");
      std::exit(1);
    }
  }
  ~Hands() {
    XCloseDevice(input, mouse);
    XCloseDevice(input, keyboard);
    XCloseDisplay(input);
  }
  void Tap(uint32_t vk) {
    testing_support::XvfbKey(input, keyboard, vk, true);
    testing_support::XvfbKey(input, keyboard, vk, false);
  }
  void Move(Point p) {
    int axes[2] = {p.x, p.y};
    XTestFakeDeviceMotionEvent(input, mouse, False, 0, axes, 2, 0);
    XSync(input, False);
  }
  void Button(bool down) {
    XTestFakeDeviceButtonEvent(input, mouse, 1, down, nullptr, 0, 0);
    XSync(input, False);
  }
};

// The program's window, placed where the page's controls are at known places: x 40, y 30,
// 1200 x 740, on the page `page` (its number in the page's list: 0 the Dashboard, 2 Sequences).
std::string WindowSettings(int page) {
  return R"("window_x":40,"window_y":30,"window_width":1200,"window_height":740,"window_pos_saved":true,)"
         R"("start_page":)" +
         std::to_string(page) + R"(,"last_page":)" + std::to_string(page) + ",";
}

// Where a control of the page is, a fixed distance from the top-left corner of the active window
// (the program's, just opened at the size WindowSettings gives).
Point InActiveWindow(Display* input, int dx, int dy) {
  const Window w = testing_support::ActiveWindow(input);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(input, w, DefaultRootWindow(input), 0, 0, &x, &y, &child);
  return {x + dx, y + dy};
}

// Starts the program with the data folder's config.json and sequences.json as given, and waits
// until its window is in front with the page shown.
pid_t StartProgram(Display* input, const std::string& program, const std::string& config,
                   const std::string& sequences) {
  const char* dir = std::getenv("TAVRIN_DATA_DIR");
  const fs::path data = dir ? dir : fs::temp_directory_path();
  if (sequences.empty()) {
    fs::remove(data / "sequences.json");
  } else {
    std::ofstream(data / "sequences.json") << sequences;
  }
  std::ofstream(data / "config.json") << config;
  const pid_t pid = testing_support::Spawn({program});
  WaitFor([&] { return testing_support::ActiveWindow(input) != 0; }, 30s);
  std::this_thread::sleep_for(5s);  // the page needs a moment more
  return pid;
}

// The Dashboard's Stop button clicked with the Xvfb pointer, as a person clicks it, while an output
// clicks 1000 times a second and the program's window is in front; once for each kind of output:
// the left button (what a new output clicks), the right button, and the key "A". Each round the
// output clicks in another program's window (a key output types into it, the window having the
// keyboard's focus); the hand moves onto the button, rests 40-150 ms, presses and lets go after
// 50-90 ms, and then stays (even rounds) or moves back at once (odd rounds). For each press, the
// time to the last click the X server took (for the key output, the last key press); a press after
// which the clicks went on for 3 s was lost, and the other window's own take of the press (the
// output's button was down there at that moment, so the server gave it the press) is told apart.
// Counted apart, not timed: the rounds in which the clicker was switched off while the hand
// rested on Stop, before the press (a button output's own clicks land on the button then), and
// those in which the output was not clicking when the hand arrived (an earlier press acted late).
class PageStopBench {
 public:
  // What the output presses, and how the X server reports each of its clicks.
  struct OutputKind {
    const char* name;
    uint32_t vk;  // the output's key: 1 the left button, 2 the right one, 0x41 "A"
    int type;     // the raw event of one click
    int detail;   // its X button or key code
  };

  PageStopBench(std::string program, int rounds) : program_(std::move(program)), rounds_(rounds) {}

  void Run(const OutputKind& kind) {
    kind_ = kind;
    Hands hands;
    OtherWindow sink(hands.input, false, 1400, 700, 500, 360);
    const pid_t program = StartProgram(hands.input, program_, Config(), "");
    const Point stop = InActiveWindow(hands.input, 291, 162);
    Recorder recorder(DisplayString(hands.input));
    std::mt19937 rng(20261217);
    auto pause = [&](int lo, int hi) {
      std::this_thread::sleep_for(std::chrono::milliseconds(lo + static_cast<int>(rng() % (hi - lo + 1))));
    };
    const Point away{1650, 880};  // inside the other window
    auto into_other_window = [&] {
      hands.Move(away);
      if (kind.type == XI_RawKeyPress) sink.Focus(hands.input);
    };

    // The button is where this bench expects it: a click there while the clicker waits switches it
    // off, and the output's key then clicks nothing. A page still loading misses the first tries.
    bool hit = false;
    for (int attempt = 0; attempt < 5 && !hit; ++attempt) {
      hands.Move(stop);
      std::this_thread::sleep_for(100ms);
      hands.Button(true);
      std::this_thread::sleep_for(60ms);
      hands.Button(false);
      into_other_window();
      std::this_thread::sleep_for(500ms);
      recorder.Take();
      hands.Tap(kPageOutputKey);
      std::this_thread::sleep_for(300ms);
      hit = CountClicks(recorder.Take()) == 0;
      if (!hit) {
        hands.Tap(kPageOutputKey);
        std::this_thread::sleep_for(1s);
      }
    }
    // Each round starts with the output clicking in the other window, whatever the last one left
    // switched (a stop that came late, a lost one): its key flips the output while the clicker is
    // on, the switch key flips the clicker.
    auto clicking = [&] {
      recorder.Take();
      std::this_thread::sleep_for(150ms);
      return CountClicks(recorder.Take()) > 0;
    };
    auto start_clicking = [&] {
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (clicking()) return true;
        hands.Tap(kPageOutputKey);
        if (clicking()) return true;
        std::this_thread::sleep_for(350ms);  // the switch key acts once per 300 ms
        hands.Tap(kSwitchKey);
      }
      return clicking();
    };

    Figures left_on, moved_away;
    int lost = 0, taken_elsewhere = 0, not_started = 0, switched_off_by_itself = 0, not_clicking = 0;
    for (int i = 0; hit && i < rounds_; ++i) {
      const bool stay = i % 2 == 0;
      into_other_window();
      if (!start_clicking()) {
        ++not_started;
        continue;
      }
      pause(150, 350);
      recorder.Take();
      hands.Move(stop);
      pause(40, 150);  // a hand comes to rest before it presses
      const int sink_before = sink.PersonLeftPresses();
      hands.Button(true);
      pause(50, 90);
      hands.Button(false);
      if (!stay) hands.Move(away);
      const bool stopped = WaitFor([&] { return QuietFor(recorder.Peek(), 400); }, 3s);
      const std::vector<Seen> seen = recorder.Take();
      if (!stopped) {
        ++lost;
        if (sink.PersonLeftPresses() != sink_before) ++taken_elsewhere;
        continue;
      }
      switch (const Timing t = PressToLastClick(seen); t.state) {
        case Timing::kTimed: (stay ? left_on : moved_away).ms.push_back(t.ms); break;
        case Timing::kStoppedOnStop: ++switched_off_by_itself; break;
        case Timing::kNotClicking: ++not_clicking; break;
      }
    }
    testing_support::StopProcess(program);

    std::printf("  %s output:\n", kind.name);
    if (!hit) {
      std::printf("    the Stop button is not where this bench clicks (the page's layout moved): not measured\n");
      return;
    }
    left_on.Print("  pointer left on the button");
    moved_away.Print("  pointer moved away at once");
    std::printf("    %-42s %d of %d, %d of them pressed on the other window\n", "presses that did not stop in 3 s",
                lost, rounds_, taken_elsewhere);
    std::printf("    %-42s %d\n", "switched off on Stop before the press", switched_off_by_itself);
    if (not_clicking > 0) std::printf("    %-42s %d\n", "not clicking when the hand came", not_clicking);
    if (not_started > 0) std::printf("    %-42s %d\n", "rounds the output would not start", not_started);
  }

 private:
  static constexpr uint32_t kPageOutputKey = 117;  // F6: the output at 1000 per second, toggle mode

  struct Timing {
    enum State { kTimed, kStoppedOnStop, kNotClicking } state = kNotClicking;
    long ms = 0;
  };

  bool IsClick(const Seen& s) const { return s.xtest && s.type == kind_.type && s.detail == kind_.detail; }

  int CountClicks(const std::vector<Seen>& seen) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [this](const Seen& s) { return IsClick(s); }));
  }

  // No click of the output for the last `ms` of what was recorded.
  bool QuietFor(const std::vector<Seen>& seen, long ms) const {
    const int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (IsClick(*it)) return now_ns - it->arrived_ns > ms * 1'000'000;
    }
    return true;
  }

  // From the person's press to the output's last click after it, in the server's milliseconds. An
  // output that clicked after the hand came onto Stop (where `seen` begins) but not in the 20 ms
  // before the press, nor after it, had been switched off while the hand rested there: a button
  // output by its own clicks on the button. One that did not click at all since was not clicking.
  Timing PressToLastClick(const std::vector<Seen>& seen) const {
    Time press = 0, before = 0, last = 0;
    for (const Seen& s : seen) {
      if (!s.xtest && s.type == XI_RawButtonPress && s.detail == 1 && press == 0) press = s.server_ms;
      if (press == 0 && IsClick(s)) before = s.server_ms;
      if (press != 0 && IsClick(s)) last = std::max(last, s.server_ms);
    }
    if (press == 0 || before == 0) return {};
    if (press - before > 20 && last == 0) return {Timing::kStoppedOnStop, 0};
    return {Timing::kTimed, last > press ? static_cast<long>(last - press) : 0};
  }

  std::string Config() const {
    return R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)" +
           WindowSettings(0) + R"("emergency_stop_key":)" + std::to_string(kEmergencyKey) + R"(,"toggle_hotkey":)" +
           std::to_string(kSwitchKey) + R"(,"outputs":[{"name":"fast","kind":)" + (kind_.vk > 6 ? "1" : "0") +
           R"(,"vk":)" + std::to_string(kind_.vk) +
           R"(,"enabled":true,"cps":1000,"hold_mode":false,"activation_key":)" + std::to_string(kPageOutputKey) +
           "}]}}]}";
  }

  std::string program_;
  int rounds_;
  OutputKind kind_{};
};

// The Sequences page's "Stop all" clicked with the Xvfb pointer while a sequence types a long text
// (20,000 characters, no pause between them) into another program's window, which has the
// keyboard's focus. The person's hand rests on the button; 300 ms after the first typed key
// reaches the X server it presses for 50-90 ms. The click brings the program's window to the
// front, so whatever is typed after it goes to the program's own page. Each round runs a fresh
// program, so that nothing typed into the page in one round weighs on the next. Per round: did the
// typing stop, the time from the press to the last key the typing pressed, and how many characters
// reached the other window and the program's page (the typed keys the X server took, less those
// the other window took: the page's window is the only other one that has the focus).
class StopAllBench {
 public:
  StopAllBench(std::string program, int rounds) : program_(std::move(program)), rounds_(rounds) {}

  void Run() {
    std::string text;
    while (text.size() < kTextLength) text += "The quick brown Fox jumps over the lazy Dog 42 times. ";
    text.resize(kTextLength);
    Hands hands;
    OtherWindow other(hands.input, true, 1300, 100, 500, 400);
    Recorder recorder(DisplayString(hands.input));
    std::mt19937 rng(20261219);
    std::printf(
        "the Sequences page's \"Stop all\" clicked 300 ms into typing %zu characters into another window,\n"
        "window in front:\n",
        kTextLength);
    Figures press_to_last;
    int stopped_rounds = 0, measured = 0;
    for (int round = 1; round <= rounds_; ++round) {
      const pid_t program = StartProgram(hands.input, program_, Config(), Sequences(text));
      // The other window may still be the active one while the program's opens.
      WaitFor(
          [&] {
            const Window active = testing_support::ActiveWindow(hands.input);
            return active != 0 && active != other.window();
          },
          10s);
      const Point stop_all = InActiveWindow(hands.input, kStopAllX, kStopAllY);
      testing_support::RequestActivation(hands.input, other.window());
      const bool focused = WaitFor([&] { return testing_support::ActiveWindow(hands.input) == other.window(); }, 5s);
      hands.Move(stop_all);
      std::this_thread::sleep_for(200ms);
      const int other_before = other.InjectedKeys();
      recorder.Take();
      hands.Tap(kTriggerKey);
      const bool began = WaitFor([&] { return CountTyped(recorder.Peek()) > 0; }, 3s);
      if (!focused || !began) {
        std::printf("  round %d: %s\n", round, focused ? "the typing did not start" : "the other window took no focus");
        testing_support::StopProcess(program);
        continue;
      }
      std::this_thread::sleep_for(300ms);
      hands.Button(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + static_cast<int>(rng() % 41)));
      hands.Button(false);
      // Until no typed key has come for half a second (a minute at most).
      size_t count_then = 0;
      auto quiet_since = std::chrono::steady_clock::now();
      WaitFor(
          [&] {
            const size_t now_count = static_cast<size_t>(CountTyped(recorder.Peek()));
            if (now_count != count_then) {
              count_then = now_count;
              quiet_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - quiet_since > 500ms;
          },
          60s);
      std::this_thread::sleep_for(100ms);  // the other window's listener reads the last ones
      const std::vector<Seen> seen = recorder.Take();
      testing_support::StopProcess(program);

      const long typed = CountTyped(seen);
      const long into_other = other.InjectedKeys() - other_before;
      Time press = 0, last = 0;
      long before_press = 0;
      for (const Seen& s : seen) {
        if (!s.xtest && s.type == XI_RawButtonPress && s.detail == 1 && press == 0) press = s.server_ms;
        if (s.xtest && s.type == XI_RawKeyPress) last = std::max(last, s.server_ms);
        if (press == 0 && IsTyped(s)) ++before_press;
      }
      if (before_press >= static_cast<long>(kTextLength)) {
        std::printf("  round %d: the whole text was typed before the press\n", round);
        continue;
      }
      const bool stopped = typed < static_cast<long>(kTextLength);
      ++measured;
      if (stopped) ++stopped_rounds;
      const long late = press != 0 && last > press ? static_cast<long>(last - press) : 0;
      if (stopped) press_to_last.ms.push_back(late);
      std::printf(
          "  round %d: %s, the last key %ld ms after the press; %ld characters before the press, %ld after; "
          "%ld reached the other window, %ld the program's page\n",
          round, stopped ? "stopped" : "NOT stopped (the whole text typed)", late, before_press, typed - before_press,
          into_other, typed - into_other);
    }
    std::printf("  %-44s %d of %d\n", "rounds stopped", stopped_rounds, measured);
    press_to_last.Print("press to the last typed key (rounds stopped)");
  }

 private:
  static constexpr size_t kTextLength = 20'000;
  static constexpr uint32_t kTriggerKey = 117;  // F6: starts the typing sequence
  // "Stop all" at the right end of the Sequences page's head, from the window's top-left corner.
  static constexpr int kStopAllX = 1144, kStopAllY = 72;

  static bool IsTyped(const Seen& s) { return s.xtest && s.type == XI_RawKeyPress && !IsModifierKeycode(s.detail); }
  static long CountTyped(const std::vector<Seen>& seen) { return std::count_if(seen.begin(), seen.end(), IsTyped); }

  static std::string Config() {
    return R"({"current":0,"global_config":{},"profiles":[{"name":"Typing","cfg":{)" + WindowSettings(2) +
           R"("emergency_stop_key":)" + std::to_string(kEmergencyKey) + "}}]}";
  }

  static std::string Sequences(const std::string& text) {
    return R"([{"id":"s2026121900000000001","name":"Typing","enabled":true,"trigger_key":)" +
           std::to_string(kTriggerKey) + R"(,"activation_mode":0,"loop_mode":0,"actions":[)" +
           R"({"type":"TypeText","type_num":13,"text_to_type":")" + text + R"("}]}])";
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
  std::printf(
      "the page's Stop button clicked while an output clicks 1000/s, window in front,\n"
      "from the press to the output's last click (a key output: its last key press) the X server took:\n");
  using Kind = PageStopBench::OutputKind;
  for (const Kind& kind :
       {Kind{"left button (a new output's)", 1, XI_RawButtonPress, 1}, Kind{"right button", 2, XI_RawButtonPress, 3},
        Kind{"key A", 0x41, XI_RawKeyPress, KeycodeOf(0x41)}}) {
    PageStopBench(argv[1], rounds).Run(kind);
  }
  // A fresh program each round: a few rounds are enough to see each way a stop can go.
  StopAllBench(argv[1], std::max(4, rounds / 2)).Run();
  return 0;
}
