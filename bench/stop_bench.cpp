// How late the clicks stop, as the X server sees it: the whole program on the desktop it is
// started on, its keys pressed through the Xvfb keyboard device as a person's would be, an XInput2
// listener recording what the server received. For each stop, the time from the key to the last
// click the server took: a hold key's release, a toggle key's second tap, the emergency key; with
// the program's window in front and minimised. Beside it, the reference: a plain XTest clicker in
// this process that clicks while a key is held and stops on its release, through the same server.
// Then the page's Stop button clicked with the Xvfb pointer while an output of each kind clicks
// (PageStopBench), and the Sequences page's "Stop all" clicked while a sequence types into another
// window (StopAllBench). The program holds its own clicks and keys back from its own window, so
// these two judge the stop by what the program did, from its trace (TAVRIN_TRACE): the X server
// stamps its events with CLOCK_MONOTONIC in milliseconds and the trace with CLOCK_MONOTONIC in
// nanoseconds, so the person's press and the program's stop are on one clock.
// Figures are printed, never asserted.
// Usage: tavrin_stop_bench <program> [rounds] [keys,page,stopall]   (bench/run_stop_bench.sh starts
// the desktop; the third argument picks the measures, all by default)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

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
#include "program_trace.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testing_support::Recorder;
using testing_support::Seen;
using testing_support::ServerNs;
using testing_support::SteadyNs;
using testing_support::TraceEntry;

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

fs::path DataFolder() {
  const char* dir = std::getenv("TAVRIN_DATA_DIR");
  return dir ? dir : fs::temp_directory_path();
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
    const fs::path data = DataFolder();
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

// The count of the key presses that reached the program's page, kept by libtavrin_page_keys.so
// (page_keys.cpp) in the program: the keys the X server gave the program's window are not all
// the page's, since the program drops its own typing there. Beside it, the page's mouse presses
// and those on "Stop all", which tell a press that missed the button from one lost on the way.
class PageKeys {
 public:
  PageKeys() {
    library_ = fs::read_symlink("/proc/self/exe").parent_path() / "libtavrin_page_keys.so";
    file_ = DataFolder() / "page-keys";
    if (!fs::exists(library_)) return;
    const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    void* map = nullptr;
    if (ftruncate(fd, kSize) == 0) map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != nullptr && map != MAP_FAILED) shared_ = static_cast<std::atomic<int64_t>*>(map);
  }
  ~PageKeys() {
    if (shared_) munmap(shared_, kSize);
  }
  PageKeys(const PageKeys&) = delete;
  PageKeys& operator=(const PageKeys&) = delete;

  // Loads the counter into the program started next (Disarm after starting it).
  void Arm() {
    if (!shared_) return;
    for (size_t i = 0; i < kWords; ++i) shared_[i].store(i == 0 ? -1 : 0);
    setenv("LD_PRELOAD", library_.c_str(), 1);
    setenv("TAVRIN_PAGE_KEYS", file_.c_str(), 1);
  }
  static void Disarm() {
    unsetenv("LD_PRELOAD");
    unsetenv("TAVRIN_PAGE_KEYS");
  }
  struct Counts {
    long keys = -1;                     // the key presses the page has had; -1 when it could not be asked
    long presses = 0, on_stop_all = 0;  // its mouse presses, and those on "Stop all"
  };
  Counts Count() {
    if (!shared_) return {};
    const int64_t question = shared_[1].fetch_add(1) + 1;
    if (!WaitFor([&] { return shared_[2].load() == question; }, 2s)) return {};
    return {static_cast<long>(shared_[0].load()), static_cast<long>(shared_[3].load()),
            static_cast<long>(shared_[4].load())};
  }

 private:
  static constexpr size_t kWords = 5;  // as page_keys.cpp keeps them
  static constexpr size_t kSize = kWords * sizeof(int64_t);
  fs::path library_, file_;
  // The key count, questions asked, questions answered, mouse presses, those on "Stop all".
  std::atomic<int64_t>* shared_ = nullptr;
};

// Starts the program with the data folder's config.json and sequences.json as given, its trace
// written to `trace` when it ends and, when `page_keys` is given, the page's key counter loaded
// into it; waits until its window is in front with the page shown.
pid_t StartProgram(Display* input, const std::string& program, const std::string& config, const std::string& sequences,
                   const fs::path& trace, PageKeys* page_keys = nullptr) {
  const fs::path data = DataFolder();
  if (sequences.empty()) {
    fs::remove(data / "sequences.json");
  } else {
    std::ofstream(data / "sequences.json") << sequences;
  }
  std::ofstream(data / "config.json") << config;
  fs::remove(trace);
  setenv("TAVRIN_TRACE", trace.c_str(), 1);
  if (page_keys) page_keys->Arm();
  const pid_t pid = testing_support::Spawn({program});
  unsetenv("TAVRIN_TRACE");
  PageKeys::Disarm();
  // The program's own window, not the other window that was active before it opened.
  const Atom wm_pid = XInternAtom(input, "_NET_WM_PID", False);
  WaitFor(
      [&] {
        const Window active = testing_support::ActiveWindow(input);
        const std::vector<unsigned long> owner =
            active != 0 ? testing_support::Cardinals(input, active, wm_pid) : std::vector<unsigned long>{};
        return !owner.empty() && static_cast<pid_t>(owner[0]) == pid;
      },
      30s);
  std::this_thread::sleep_for(5s);  // the page needs a moment more
  return pid;
}

// The person's press of the left button on the Xvfb mouse, in the trace's nanoseconds; `fallback`
// when the recorder did not see it.
int64_t PersonsPressNs(const std::vector<Seen>& seen, int64_t fallback) {
  for (const Seen& s : seen) {
    if (!s.xtest && s.type == XI_RawButtonPress && s.detail == 1) return ServerNs(s.server_ms, s.arrived_ns);
  }
  return fallback;
}

constexpr int64_t kLostAfterNs = 3'000'000'000;  // a press not acted on in 3 s was lost
constexpr uint32_t kPageSource = 0;              // ClickEngine::RunSource::kPage in the trace's switch entries

long WholeMs(int64_t ns) { return static_cast<long>(ns / 1'000'000); }

// The Dashboard's Stop button clicked with the Xvfb pointer, as a person clicks it, while an output
// clicks 1000 times a second and the program's window is in front; once for each kind of output:
// the left button (what a new output clicks), the right and the middle button, the key "A" and the
// wheel. Each round the output clicks in another program's window (a key output types into it,
// the window having the keyboard's focus); the hand moves onto the button, rests 40-150 ms,
// presses and lets go after 50-90 ms, and then rests there 400 ms more (even rounds) or moves back
// at once (odd rounds).
//
// The program holds its own clicks back while the pointer rests on its window (and its keys while
// the window has the focus), so what the X server took does not tell whether the press stopped the
// output; the program's trace does. Per press, the time from the press (the server's stamp) to the
// page's switch-off. Back in the other window the output clicks again only if it was not stopped:
// a round ends once it has been quiet there for 300 ms, or 3 s after the press. A press not
// followed by the page's switch-off within that was lost; the other window's own take of the press
// (the output's button was down there at that moment, so the server gave it the press) is told
// apart. Beside it, the last click the server took after the press (clicks that still went after
// it), and apart from the timed rounds those in which the clicker was switched off before the
// press (by anything: the output's own clicks on Stop did that while they could reach it).
class PageStopBench {
 public:
  // What the output presses, and how the X server reports each of its clicks.
  struct OutputKind {
    const char* name;
    int kind;     // the output's kind in config.json: 0 a mouse button, 1 a key, 3 the wheel turned down
    uint32_t vk;  // its key: 1 the left button, 2 the right, 4 the middle, 0x41 "A"; none for the wheel
    int type;     // the raw event of one click
    int detail;   // its X button or key code
  };

  PageStopBench(std::string program, int rounds) : program_(std::move(program)), rounds_(rounds) {}

  void Run(const OutputKind& kind) {
    kind_ = kind;
    Hands hands;
    OtherWindow sink(hands.input, false, 1400, 700, 500, 360);
    const fs::path trace =
        DataFolder() / ("page-stop-trace-" + std::to_string(kind.kind) + "-" + std::to_string(kind.vk) + ".txt");
    const pid_t program = StartProgram(hands.input, program_, Config(), "", trace);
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
    // switched (a lost press leaves it on): its key flips the output while the clicker is on, the
    // switch key flips the clicker.
    auto clicking = [&] {
      recorder.Take();
      std::this_thread::sleep_for(100ms);
      return CountClicks(recorder.Take()) > 0;
    };
    // After a press that stopped it (the usual round) the clicker is off and the output's toggle
    // with it: the switch key and then the output's key start it at once.
    auto start_clicking = [&](bool stopped_last) {
      if (stopped_last) {
        hands.Tap(kSwitchKey);
        std::this_thread::sleep_for(50ms);  // the switch goes through the program's hotkey tick
        hands.Tap(kPageOutputKey);
      }
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (clicking()) return true;
        hands.Tap(kPageOutputKey);
        if (clicking()) return true;
        std::this_thread::sleep_for(350ms);  // the switch key acts once per 300 ms
        hands.Tap(kSwitchKey);
      }
      return clicking();
    };

    std::vector<Round> rounds;
    int not_started = 0;
    // The last round ended with the output quiet in the other window; the check above left it so.
    bool quiet = true;
    for (int i = 0; hit && i < rounds_; ++i) {
      Round round;
      round.stay = i % 2 == 0;
      into_other_window();
      if (!start_clicking(quiet)) {
        ++not_started;
        continue;
      }
      round.clicking_ns = SteadyNs();
      pause(150, 350);
      recorder.Take();
      hands.Move(stop);
      pause(40, 150);  // a hand comes to rest before it presses
      const int sink_before = sink.PersonLeftPresses();
      round.pressed_ns = SteadyNs();
      hands.Button(true);
      pause(50, 90);
      hands.Button(false);
      if (round.stay) std::this_thread::sleep_for(400ms);
      into_other_window();
      const int64_t back_ns = SteadyNs();
      const int64_t left_ns = std::max<int64_t>(0, round.pressed_ns + kLostAfterNs - back_ns);
      quiet = WaitFor([&] { return QuietSince(recorder.Peek(), back_ns, 300); },
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(left_ns)));
      round.ended_ns = SteadyNs();
      round.seen = recorder.Take();
      round.other_took = sink.PersonLeftPresses() != sink_before;
      rounds.push_back(std::move(round));
    }
    testing_support::StopProcess(program);

    std::printf("  %s output:\n", kind.name);
    if (!hit) {
      std::printf("    the Stop button is not where this bench clicks (the page's layout moved): not measured\n");
      return;
    }
    Judge(rounds, testing_support::OfKind(testing_support::ReadTrace(trace), "switch"));
    if (not_started > 0) std::printf("    %-42s %d\n", "rounds the output would not start", not_started);
  }

 private:
  static constexpr uint32_t kPageOutputKey = 117;  // F6: the output at 1000 per second, toggle mode

  struct Round {
    bool stay = false;        // the pointer rested on Stop after the click
    int64_t clicking_ns = 0;  // the output was seen clicking
    int64_t pressed_ns = 0;   // the bench pressed (its own clock: the fallback for the server's stamp)
    int64_t ended_ns = 0;     // quiet in the other window, or 3 s after the press
    std::vector<Seen> seen;   // from the hand's move onto Stop to the round's end
    bool other_took = false;  // the other window took the person's press
  };

  bool IsClick(const Seen& s) const { return s.xtest && s.type == kind_.type && s.detail == kind_.detail; }

  int CountClicks(const std::vector<Seen>& seen) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [this](const Seen& s) { return IsClick(s); }));
  }

  // No click of the output for the last `ms`, counted from `since_ns` at the earliest.
  bool QuietSince(const std::vector<Seen>& seen, int64_t since_ns, long ms) const {
    int64_t last = since_ns;
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (IsClick(*it)) {
        last = std::max(last, it->arrived_ns);
        break;
      }
    }
    return SteadyNs() - last > ms * 1'000'000;
  }

  // Each round by the trace's switches: switched off before the press, lost, or timed.
  void Judge(const std::vector<Round>& rounds, const std::vector<TraceEntry>& switches) const {
    Figures off_left_on, off_moved_away, last_left_on, last_moved_away;
    int lost = 0, lost_elsewhere = 0, elsewhere = 0, off_before = 0;
    for (const Round& r : rounds) {
      const int64_t press_ns = PersonsPressNs(r.seen, r.pressed_ns);
      const int64_t until_ns = std::min(press_ns + kLostAfterNs, r.ended_ns);
      bool switched_off_before = false;
      int64_t off_ns = -1;
      for (const TraceEntry& e : switches) {
        if (e.b != 0) continue;
        if (e.ns >= r.clicking_ns && e.ns < press_ns) switched_off_before = true;
        if (off_ns < 0 && e.a == kPageSource && e.ns >= press_ns && e.ns < until_ns) off_ns = e.ns;
      }
      elsewhere += r.other_took;
      if (switched_off_before) {
        ++off_before;
        continue;
      }
      if (off_ns < 0) {
        ++lost;
        lost_elsewhere += r.other_took;
        continue;
      }
      int64_t last_ns = press_ns;
      for (const Seen& s : r.seen) {
        if (IsClick(s)) last_ns = std::max(last_ns, ServerNs(s.server_ms, s.arrived_ns));
      }
      (r.stay ? off_left_on : off_moved_away).ms.push_back(WholeMs(off_ns - press_ns));
      (r.stay ? last_left_on : last_moved_away).ms.push_back(WholeMs(last_ns - press_ns));
    }
    off_left_on.Print("  switch-off, pointer left on Stop");
    off_moved_away.Print("  switch-off, pointer moved away at once");
    last_left_on.Print("  last click, pointer left on Stop");
    last_moved_away.Print("  last click, pointer moved away at once");
    std::printf("    %-42s %d of %zu, %d of them pressed on the other window\n", "presses not switching off in 3 s",
                lost, rounds.size(), lost_elsewhere);
    std::printf("    %-42s %d\n", "switched off before the press", off_before);
    std::printf("    %-42s %d\n", "presses the other window took", elsewhere);
  }

  std::string Config() const {
    return R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)" +
           WindowSettings(0) + R"("emergency_stop_key":)" + std::to_string(kEmergencyKey) + R"(,"toggle_hotkey":)" +
           std::to_string(kSwitchKey) + R"(,"outputs":[{"name":"fast","kind":)" + std::to_string(kind_.kind) +
           R"(,"vk":)" + std::to_string(kind_.vk) +
           R"(,"enabled":true,"cps":1000,"hold_mode":false,"activation_key":)" + std::to_string(kPageOutputKey) +
           "}]}}]}";
  }

  std::string program_;
  int rounds_;
  OutputKind kind_{};
};

// The Sequences page's "Stop all" clicked with the Xvfb pointer while a sequence types a long text
// (20,000 characters, no pause between them, over and over until stopped) into another program's
// window, which has the keyboard's focus. The person's hand rests on the button; 300 ms after the first typed key
// reaches the X server it presses for 50-90 ms. The click brings the program's window to the
// front, so whatever is typed after it goes to the program's window. Each round runs a fresh
// program, so that nothing typed into the page in one round weighs on the next, and its trace
// tells when the run was stopped: the program holds its own keys back while its window has the
// focus, so the keys the X server took after the press do not tell whether the press stopped the
// run. Nor does a run that ends by itself: the keys held back are let go at once, so a single pass
// would end some 100-200 ms after the focus moved, before the page's stop came, and look like a
// lost press; the sequence loops, so only a stop ends it.
// Per round: the time from the press to the run's stop (lost when none came within 3 s), to
// the last key the typing pressed, the characters typed before and after the press, and how many
// reached the other window, the program's window (the typed keys the X server took, less those
// the other window took: the program's is the only other window that has the focus) and the
// program's page (counted in the page).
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
    PageKeys page_keys;
    std::mt19937 rng(20261219);
    std::printf(
        "the Sequences page's \"Stop all\" clicked 300 ms into typing %zu characters (looped) into another window,\n"
        "window in front:\n",
        kTextLength);
    Figures press_to_stop, press_to_last;
    int stopped_rounds = 0, measured = 0, missed_rounds = 0;
    for (int round = 1; round <= rounds_; ++round) {
      const fs::path trace = DataFolder() / ("stop-all-trace-" + std::to_string(round) + ".txt");
      const pid_t program = StartProgram(hands.input, program_, Config(), Sequences(text), trace, &page_keys);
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
      const int64_t pressed_ns = SteadyNs();
      hands.Button(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + static_cast<int>(rng() % 41)));
      hands.Button(false);
      // Until no typed key has come for half a second, and 3 s after the press at the least (6 s at
      // most: a run the press did not stop types on): the program holds its keys back while its
      // window has the focus, so such a run may type on unseen, and only the trace tells.
      size_t count_then = 0;
      auto quiet_since = std::chrono::steady_clock::now();
      WaitFor(
          [&] {
            const size_t now_count = static_cast<size_t>(CountTyped(recorder.Peek()));
            if (now_count != count_then) {
              count_then = now_count;
              quiet_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - quiet_since > 500ms && SteadyNs() > pressed_ns + kLostAfterNs;
          },
          6s);
      std::this_thread::sleep_for(100ms);  // the other window and the page take the last ones
      const PageKeys::Counts page = page_keys.Count();
      // Taken together: a run that was not stopped still types into one window or the other.
      const std::vector<Seen> seen = recorder.Take();
      const long into_other = other.InjectedKeys() - other_before;
      // Whatever stops the run after this is the program's end.
      const int64_t ending_ns = SteadyNs();
      testing_support::StopProcess(program);

      const long typed = CountTyped(seen);
      const int64_t press_ns = PersonsPressNs(seen, pressed_ns);
      int64_t last_ns = press_ns;
      long before_press = 0;
      for (const Seen& s : seen) {
        const int64_t at = ServerNs(s.server_ms, s.arrived_ns);
        if (IsTyped(s) && at < press_ns) ++before_press;
        if (s.xtest && s.type == XI_RawKeyPress) last_ns = std::max(last_ns, at);
      }
      int64_t stop_ns = -1;
      for (const TraceEntry& e : testing_support::OfKind(testing_support::ReadTrace(trace), "run-stop")) {
        if (e.ns >= press_ns && e.ns < std::min(press_ns + kLostAfterNs, ending_ns)) {
          stop_ns = e.ns;
          break;
        }
      }
      const bool stopped = stop_ns >= 0;
      // The page had the press, but not on the button: it was not showing "Stop all" there yet.
      const bool missed = !stopped && page.keys >= 0 && page.presses > 0 && page.on_stop_all == 0;
      if (missed) {
        ++missed_rounds;
      } else {
        ++measured;
      }
      if (stopped) {
        ++stopped_rounds;
        press_to_stop.ms.push_back(WholeMs(stop_ns - press_ns));
        press_to_last.ms.push_back(WholeMs(last_ns - press_ns));
      }
      std::string verdict = "NOT stopped in 3 s";
      if (stopped) verdict = "stopped " + std::to_string(WholeMs(stop_ns - press_ns)) + " ms after the press";
      if (missed) verdict += " (the press missed the button)";
      if (!stopped && page.keys >= 0 && page.presses == 0) verdict += " (the page never had the press)";
      const std::string into_page = page.keys >= 0 ? std::to_string(page.keys) : "(not counted)";
      std::printf(
          "  round %d: %s, the last key %ld ms after it; %ld characters before the press, %ld after; "
          "%ld reached the other window, %ld the program's window, %s its page\n",
          round, verdict.c_str(), WholeMs(last_ns - press_ns), before_press, typed - before_press, into_other,
          typed - into_other, into_page.c_str());
    }
    std::printf("  %-44s %d of %d\n", "rounds stopped within 3 s", stopped_rounds, measured);
    if (missed_rounds > 0) {
      std::printf("  %-44s %d\n", "presses that missed the button (not counted)", missed_rounds);
    }
    press_to_stop.Print("press to the run's stop");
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
           std::to_string(kTriggerKey) + R"(,"activation_mode":0,"loop_mode":2,"actions":[)" +
           R"({"type":"TypeText","type_num":13,"text_to_type":")" + text + R"("}]}])";
  }

  std::string program_;
  int rounds_;
};

// The window manager's active window may name a window that is already gone (the last round's
// program's): looking at it is no fault of the measure. Any other error ends the bench, as Xlib's
// own handler would.
int IgnoreGoneWindows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  char text[256];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [rounds] [keys,page,stopall]\n", argv[0]);
    return 2;
  }
  XSetErrorHandler(IgnoreGoneWindows);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::string only = argc > 3 ? argv[3] : "keys,page,stopall";
  if (only.find("keys") != std::string::npos) {
    Bench bench(argv[1], rounds);
    bench.Run(false);
    bench.Run(true);
  }
  if (only.find("page") != std::string::npos) {
    std::printf(
        "the page's Stop button clicked while an output clicks 1000/s, window in front; from the press\n"
        "(the X server's stamp) to the program's switch-off, and to the output's last click (a key\n"
        "output: its last key press) the X server took:\n");
    using Kind = PageStopBench::OutputKind;
    for (const Kind& kind :
         {Kind{"left button (a new output's)", 0, 1, XI_RawButtonPress, 1},
          Kind{"right button", 0, 2, XI_RawButtonPress, 3}, Kind{"middle button", 0, 4, XI_RawButtonPress, 2},
          Kind{"key A", 1, 0x41, XI_RawKeyPress, KeycodeOf(0x41)}, Kind{"wheel (down)", 3, 0, XI_RawButtonPress, 5}}) {
      PageStopBench(argv[1], rounds).Run(kind);
    }
  }
  // A fresh program each round: a few rounds are enough to see each way a stop can go.
  if (only.find("stopall") != std::string::npos) StopAllBench(argv[1], std::max(4, rounds / 2)).Run();
  return 0;
}
