// The whole program under Xvfb with a window manager: it starts and shows its window, refuses a
// second instance, and saves config.json and exits 0 when its window is closed or it is sent
// SIGTERM; quick taps of its switch key behind another window each switch the clicker, and so does
// the key pressed by another program while the window is minimised.
// Autostart::Set's entry appears and disappears.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/autostart.h"
#include "child_process.h"
#include "model/diag_log.h"
#include "platform/app_icon.h"
#include "platform/autostart.h"
#include "platform/linux/scan_evdev_table.h"
#include "program_desktop.h"
#include "program_input.h"
#include "raw_listener.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;

namespace {

using testing_support::ActiveWindow;
using testing_support::Spawn;
using testing_support::WaitExit;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Window FindNamed(Display* d, Window w, const std::string& name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool match = name == title;
    XFree(title);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindNamed(d, children[i], name);
  if (children) XFree(children);
  return found;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// A client message about window w of the given type with one datum, sent to `to`.
void SendClientMessage(Display* d, Window to, Window w, const char* type, long datum, long mask) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = datum;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, to, False, mask, &e);
  XFlush(d);
}

void SendDelete(Display* d, Window w) {
  SendClientMessage(d, w, w, "WM_PROTOCOLS", static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False)), NoEventMask);
}

// Asks the window manager to put a window in front, as the user would (source 2: a pager).
void Activate(Display* d, Window w) {
  SendClientMessage(d, DefaultRootWindow(d), w, "_NET_ACTIVE_WINDOW", 2,
                    SubstructureRedirectMask | SubstructureNotifyMask);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<testing_support::ProgramDesktop>("1280x800x24");
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Windows come and go while the test looks through them (the second instance's message box,
    // the web view's helpers): a window gone in between is not an error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    data_ = getenv("TAVRIN_DATA_DIR");
    fs::remove(data_ / "config.json");
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    desktop_.reset();
  }

  // Starts the program; returns once its static start-up (the clock calibration) has run, so
  // that what follows times only the start-up proper.
  pid_t StartProgram() {
    const std::string log = DiagLog::Path();
    const size_t before = fs::exists(log) ? ReadText(log).size() : 0;
    const pid_t pid = Spawn({TAVRIN_EXE});
    EXPECT_TRUE(
        WaitFor([&] { return ReadText(log).find("Application starting", before) != std::string::npos; }, 10000));
    return pid;
  }

  Window WaitWindow(const std::string& name, int timeout_ms) {
    Window w = 0;
    WaitFor(
        [&] {
          w = FindNamed(display_, DefaultRootWindow(display_), name);
          return w && Viewable(display_, w);
        },
        timeout_ms);
    return w;
  }

  // The switch key F9 and one hold-mode output on F6: the middle button at 50 per second.
  void WriteSwitchAndHoldConfig() {
    std::ofstream(data_ / "config.json")
        << R"({"current":0,"global_config":{"auto_run_on_launch":false},"profiles":[{"name":"Taps","cfg":{)"
        << R"("toggle_hotkey":120,"outputs":[{"name":"m","kind":0,"vk":4,"enabled":true,"cps":50,)"
        << R"("hold_mode":true,"activation_key":117}]}}]})";
  }

  // The program with that config, its window shown and its hooks running: they start after the
  // window, and until they run no press reaches the program.
  pid_t StartWithSwitchAndHold() {
    WriteSwitchAndHoldConfig();
    const pid_t pid = StartProgram();
    EXPECT_NE(WaitWindow("Tavrin", 20000), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return pid;
  }

  // A key of the Xvfb keyboard, as a person presses it; in the server once this returns.
  void Key(XDevice* keyboard, uint32_t vk, bool down) {
    XTestFakeDeviceKeyEvent(display_, keyboard, platform::scan_evdev::VkToKeycode(vk), down, nullptr, 0, 0);
    XSync(display_, False);
  }

  // Whether the clicker is on, from the clicks of the config's hold-mode output (the middle
  // button) while a person holds its key. A busy machine can be slow to show the first of them,
  // so a silent look is made twice.
  bool Clicking(XDevice* keyboard, testing_support::RawListener& listener, uint32_t hold_key) {
    constexpr int kMiddle = 2;  // as X numbers it
    const auto clicks_while_held = [&] {
      listener.Collect(1);
      Key(keyboard, hold_key, true);
      int clicks = 0;
      for (const auto& e : listener.Collect(400, 12)) {
        clicks += e.from_xtest && e.type == XI_RawButtonPress && e.detail == kMiddle;
      }
      Key(keyboard, hold_key, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return clicks;
    };
    return clicks_while_held() >= 2 || clicks_while_held() >= 2;
  }

  std::unique_ptr<testing_support::ProgramDesktop> desktop_;
  Display* display_ = nullptr;
  fs::path data_;
};

TEST_F(ProgramTest, StartsRefusesASecondInstanceAndSavesWhenClosed) {
  const pid_t first = StartProgram();
  const Window window = WaitWindow("Tavrin", 2000);
  ASSERT_NE(window, 0u) << "no window within 2 s of the start-up";

  const pid_t second = Spawn({TAVRIN_EXE});
  const Window box = WaitWindow("Error", 10000);
  ASSERT_NE(box, 0u) << "the second instance showed no message";
  SendDelete(display_, box);
  EXPECT_EQ(WaitExit(second, 5000), 0);

  SendDelete(display_, window);
  EXPECT_EQ(WaitExit(first, 5000), 0);
  const std::string config = ReadText(data_ / "config.json");
  EXPECT_NE(config.find("\"window_pos_saved\": true"), std::string::npos) << config.substr(0, 200);
  EXPECT_TRUE(fs::exists(data_ / "sequences.json"));
}

// Started on two processors, no thread of the program may run on another, and only the threads
// the program raises itself (unnamed, or the bus thread it raises with the UI thread) run at a
// real-time policy: the web engine raises threads of its own, and the graphics library's
// shader-cache thread asks for every processor.
TEST_F(ProgramTest, EveryThreadKeepsToTheStartProcessorsAndOnlyTheProgramsOwnRunRaised) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 3) GTEST_SKIP() << "needs three processors, to start the program on two of them";
  std::string two;
  int chosen = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && chosen < 2; --cpu) {
    if (!CPU_ISSET(cpu, &mine)) continue;
    two = std::to_string(cpu) + (chosen++ ? "," + two : "");
  }
  const std::string log = DiagLog::Path();
  const size_t before = fs::exists(log) ? ReadText(log).size() : 0;
  const pid_t pid = Spawn({"taskset", "-c", two, TAVRIN_EXE});
  ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("Application starting", before) != std::string::npos; }, 10000));
  ASSERT_NE(WaitWindow("Tavrin", 20000), 0u);
  // The web engine's and the graphics library's threads come while the page loads after the window.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  cpu_set_t start;
  ASSERT_EQ(sched_getaffinity(pid, sizeof start, &start), 0);
  ASSERT_EQ(CPU_COUNT(&start), 2);
  const std::string own_name = [&] {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
  }();
  // The UI thread, the bus thread and the threads that time and watch the clicks, by their names.
  const std::set<std::string> raised_on_purpose{own_name,        "gdbus",        "tavrin:engine",
                                                "tavrin:sender", "tavrin:mouse", "tavrin:keys"};
  std::string strays;
  const auto none_stray = [&] {
    strays.clear();
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      const auto tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      cpu_set_t set, both;
      if (sched_getaffinity(tid, sizeof set, &set) != 0) continue;  // ended meanwhile
      CPU_AND(&both, &set, &start);
      if (!CPU_EQUAL(&both, &set)) strays += name + " on " + std::to_string(CPU_COUNT(&set)) + " processors; ";
      const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
      const bool realtime = policy == SCHED_FIFO || policy == SCHED_RR;
      if (realtime && !raised_on_purpose.contains(name)) strays += name + " raised; ";
    }
    return strays.empty();
  };
  EXPECT_TRUE(WaitFor(none_stray, 10000)) << strays;
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
}

TEST_F(ProgramTest, SigtermShutsDownInOrder) {
  const pid_t pid = StartProgram();
  ASSERT_NE(WaitWindow("Tavrin", 10000), 0u);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
  EXPECT_NE(ReadText(data_ / "config.json").find("\"window_pos_saved\": true"), std::string::npos);
}

// A person's quick taps of the switch key while another program's window is in front and the
// program idles between its longest waits: none may be lost. The clicker's state shows in the
// clicks of a hold-mode output while its key is held after each tap.
TEST_F(ProgramTest, EveryQuickTapOfTheSwitchKeyBehindAnotherWindowSwitches) {
  constexpr uint32_t kSwitchKey = 120;  // F9
  constexpr uint32_t kHoldKey = 117;    // F6: a middle-button output at 50 per second
  const pid_t pid = StartWithSwitchAndHold();
  ASSERT_FALSE(HasFailure());

  const Window root = DefaultRootWindow(display_);
  const Window front = XCreateSimpleWindow(display_, root, 200, 200, 400, 300, 0, 0, 0x202020);
  XStoreName(display_, front, "In front");
  XMapRaised(display_, front);
  XSync(display_, False);
  ASSERT_TRUE(WaitFor(
      [&] {
        Activate(display_, front);
        return ActiveWindow(display_) == front;
      },
      5000));
  // The clicks land on that window, not on the desktop, whose menus would take the pointer.
  XWarpPointer(display_, 0, front, 0, 0, 0, 0, 200, 150);

  XDevice* keyboard = testing_support::OpenXvfbKeyboard(display_);
  ASSERT_NE(keyboard, nullptr);
  const auto key = [&](uint32_t vk, bool down) { Key(keyboard, vk, down); };
  testing_support::RawListener listener(desktop_->display());
  ASSERT_TRUE(listener.ok());
  const auto clicking = [&] { return Clicking(keyboard, listener, kHoldKey); };

  bool was_clicking = clicking();
  EXPECT_FALSE(was_clicking);
  std::string missed;
  for (int tap = 0; tap < 20; ++tap) {
    key(kSwitchKey, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    key(kSwitchKey, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const bool now_clicking = clicking();
    if (now_clicking == was_clicking) missed += " " + std::to_string(tap);
    was_clicking = now_clicking;
  }
  EXPECT_EQ(missed, "") << "taps after which the clicker was not switched";
  EXPECT_EQ(ActiveWindow(display_), front);

  XCloseDevice(display_, keyboard);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
}

// Another program presses the switch key while the window is minimised. The hooks leave the
// user's input to the hotkeys and read injected keys only while the page is out of sight and the
// main loop waits its longest, so the key hook's word or the tick's own look must see it: each
// press switches the clicker, also one held for less than that longest wait.
TEST_F(ProgramTest, TheSwitchKeyPressedByAnotherProgramSwitchesWhileMinimised) {
  constexpr uint32_t kSwitchKey = 120;  // F9
  constexpr uint32_t kHoldKey = 117;    // F6: a middle-button output at 50 per second
  const pid_t pid = StartWithSwitchAndHold();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(testing_support::MinimizeWindowOf(display_, pid));
  XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, 1200, 20);
  XDevice* keyboard = testing_support::OpenXvfbKeyboard(display_);
  ASSERT_NE(keyboard, nullptr);
  testing_support::RawListener listener(desktop_->display());
  ASSERT_TRUE(listener.ok());

  EXPECT_FALSE(Clicking(keyboard, listener, kHoldKey));
  const KeyCode f9 = static_cast<KeyCode>(platform::scan_evdev::VkToKeycode(kSwitchKey));
  // Each press follows the hold key's presses, which wake the loop, by long enough for the page
  // to be hidden and the loop to settle into its longest wait, and each at another point of that
  // wait: a press that only the loop's own look at the keys could see would be missed by most.
  struct Round {
    bool on;
    int settle_ms;
  };
  for (const Round round : {Round{true, 2000}, Round{false, 2250}, Round{true, 2500}, Round{false, 2750}}) {
    const bool on = round.on;
    std::this_thread::sleep_for(std::chrono::milliseconds(round.settle_ms));
    XTestFakeKeyEvent(display_, f9, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    XTestFakeKeyEvent(display_, f9, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Clicking(keyboard, listener, kHoldKey), on) << (on ? "switching on" : "switching off");
  }
  XCloseDevice(display_, keyboard);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
}

// The clicker switched on while the key of a hold-mode output is already held: the switch key's
// next taps still switch it.
TEST_F(ProgramTest, TheSwitchKeyStillSwitchesAfterTurningOnWithAHoldKeyDown) {
  constexpr uint32_t kSwitchKey = 120;  // F9
  constexpr uint32_t kHoldKey = 117;    // F6: a middle-button output at 50 per second
  constexpr int kMiddle = 2;
  WriteSwitchAndHoldConfig();
  const pid_t pid = StartProgram();
  const Window window = WaitWindow("Tavrin", 20000);
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, 1200, 20);
  XDevice* keyboard = testing_support::OpenXvfbKeyboard(display_);
  ASSERT_NE(keyboard, nullptr);
  const auto key = [&](uint32_t vk, bool down) { Key(keyboard, vk, down); };
  testing_support::RawListener listener(desktop_->display());
  ASSERT_TRUE(listener.ok());
  const auto middle_clicks = [&](int ms) {
    int clicks = 0;
    for (const auto& e : listener.Collect(ms, 12)) {
      clicks += e.from_xtest && e.type == XI_RawButtonPress && e.detail == kMiddle;
    }
    return clicks;
  };
  const auto tap = [&](uint32_t vk) {
    key(vk, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    key(vk, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  };
  std::string log;
  for (int round = 0; round < 3; ++round) {
    key(kHoldKey, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tap(kSwitchKey);  // on, with the hold key down
    key(kHoldKey, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listener.Collect(1);
    key(kHoldKey, true);
    const int held_again = middle_clicks(400);
    key(kHoldKey, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tap(kSwitchKey);  // off
    listener.Collect(1);
    key(kHoldKey, true);
    const int after_off = middle_clicks(400);
    key(kHoldKey, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (held_again < 2 || after_off > 1) {
      log += " round " + std::to_string(round) + ": " + std::to_string(held_again) + " pressed again, " +
             std::to_string(after_off) + " after the switch off;";
    }
    if (after_off > 1) tap(kSwitchKey);  // still on: put it off for the next round
    listener.Collect(1);
  }
  EXPECT_EQ(log, "");
  XCloseDevice(display_, keyboard);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
}

// A run killed while a sequence held Shift+A and a drag held the left button left them down for
// every program, also through the next run. The next start releases what XTest still holds, and
// leaves a key that a person holds on the keyboard down.
TEST_F(ProgramTest, KeysAndButtonsAKilledRunLeftHeldAreReleasedAtTheNextStart) {
  const auto down = [&](int keycode) {
    char keys[32];
    XQueryKeymap(display_, keys);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
  };
  const auto left_button_down = [&] {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  };
  const int shift = static_cast<int>(platform::scan_evdev::VkToKeycode(0xA0));
  const int a = static_cast<int>(platform::scan_evdev::VkToKeycode('A'));
  const int ctrl = static_cast<int>(platform::scan_evdev::VkToKeycode(0xA2));
  {
    // The killed run: its connection is gone, what it pressed is not.
    Display* run = XOpenDisplay(nullptr);
    ASSERT_NE(run, nullptr);
    XTestFakeKeyEvent(run, shift, True, CurrentTime);
    XTestFakeKeyEvent(run, a, True, CurrentTime);
    XTestFakeButtonEvent(run, 1, True, CurrentTime);
    XSync(run, False);
    XCloseDisplay(run);
  }
  XDevice* keyboard = testing_support::OpenXvfbKeyboard(display_);
  ASSERT_NE(keyboard, nullptr);
  Key(keyboard, 0xA2, true);  // a person holds Ctrl
  XSync(display_, False);
  ASSERT_TRUE(down(shift) && down(a) && down(ctrl) && left_button_down());

  const pid_t pid = StartProgram();
  ASSERT_NE(WaitWindow("Tavrin", 10000), 0u);
  EXPECT_FALSE(down(shift));
  EXPECT_FALSE(down(a));
  EXPECT_FALSE(left_button_down());
  EXPECT_TRUE(down(ctrl)) << "a key the person holds stays down";
  Key(keyboard, 0xA2, false);
  XCloseDevice(display_, keyboard);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
}

// A run killed with characters bound to spare key codes for typing left them bound for the rest
// of the session. The next start takes them back, and leaves the user's own binding alone.
TEST_F(ProgramTest, KeysAKilledRunBoundForTypingAreTakenBackAtTheNextStart) {
  int low = 0, high = 0;
  XDisplayKeycodes(display_, &low, &high);
  const auto bound = [&] {  // the key codes with a symbol, as the server has them now
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &per_code);
    std::vector<int> codes;
    for (int code = low; code <= high; ++code) {
      const KeySym* block = syms + (code - low) * per_code;
      if (std::any_of(block, block + per_code, [](KeySym s) { return s != NoSymbol; })) codes.push_back(code);
    }
    XFree(syms);
    return codes;
  };
  const std::vector<int> before = bound();
  ASSERT_EQ(WaitExit(Spawn({TAVRIN_TYPING_KILLED_RUN}), 10000), 128 + SIGKILL);
  std::vector<int> left = bound();
  std::erase_if(left, [&](int code) { return std::find(before.begin(), before.end(), code) != before.end(); });
  ASSERT_EQ(left.size(), 3u) << "the run's three characters";
  int users = high;  // an empty code for the user's own binding
  while (std::find(left.begin(), left.end(), users) != left.end() ||
         std::find(before.begin(), before.end(), users) != before.end()) {
    --users;
  }
  KeySym snowman = 0x1002603;
  XChangeKeyboardMapping(display_, users, 1, &snowman, 1);
  XSync(display_, False);

  const pid_t pid = StartProgram();
  ASSERT_NE(WaitWindow("Tavrin", 10000), 0u);
  std::vector<int> expected = before;
  expected.push_back(users);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bound(), expected);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
}

TEST(AutostartEntry, AppearsAndDisappears) {
  const fs::path entry = fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / "tavrin.desktop";
  ASSERT_TRUE(Autostart::Set(true));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(ReadText(entry).find("Exec="), std::string::npos);
  // The entry names the program's icon, which the program puts into the user's icon theme.
  EXPECT_NE(ReadText(entry).find("\nIcon=tavrin\n"), std::string::npos);
  ASSERT_TRUE(platform::InstallAppIcon());
  const fs::path theme = fs::path(platform::AppIconThemeFolder()) / "hicolor";
  EXPECT_TRUE(fs::is_regular_file(theme / "scalable/apps/tavrin.svg"));
  EXPECT_TRUE(fs::is_regular_file(theme / "48x48/apps/tavrin.png"));
  ASSERT_TRUE(Autostart::Set(false));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
