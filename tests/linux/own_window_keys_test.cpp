// The real program under Xvfb with a window manager: a keyboard output presses its key twice a
// second while the user brings the program's own window to the front and then the other window
// back. Keys the clicker types never land in the program's own page: once the window manager has
// made the program's window the active one, none of the output's presses reaches the server
// (a grace of 200 ms covers the moment the program takes to learn of the change); with the other
// window back in front its presses resume.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "model/diag_log.h"
#include "program_desktop.h"
#include "program_input.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Recorder;
using testing_support::Seen;

constexpr uint32_t kHoldKey = 119;    // F8: the output's activation key, hold mode
constexpr uint32_t kOutputKey = 123;  // F12: the key the output presses
constexpr int kRate = 2;
constexpr int64_t kGraceNs = 200'000'000;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// When each of the output's presses arrived, in our time.
std::vector<int64_t> OutputPresses(const std::vector<Seen>& seen) {
  const int keycode = static_cast<int>(platform::scan_evdev::VkToKeycode(kOutputKey));
  std::vector<int64_t> at;
  for (const Seen& s : seen) {
    if (s.xtest && s.type == XI_RawKeyPress && s.detail == keycode) at.push_back(s.arrived_ns);
  }
  return at;
}

class OwnWindowKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<testing_support::ProgramDesktop>("1920x1080x24");
    input_ = XOpenDisplay(nullptr);
    ASSERT_NE(input_, nullptr);
    keyboard_ = testing_support::OpenXvfbKeyboard(input_);
    ASSERT_NE(keyboard_, nullptr);

    const fs::path data = getenv("TAVRIN_DATA_DIR");
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json")
        << "{\"current\":0,\"global_config\":{\"auto_run_on_launch\":true},\"profiles\":[{\"name\":\"Keys\","
           "\"cfg\":{\"outputs\":[{\"name\":\"key\",\"kind\":1,\"vk\":"
        << kOutputKey << ",\"enabled\":true,\"cps\":" << kRate << ",\"hold_mode\":true,\"activation_key\":" << kHoldKey
        << "}]}}]}";
    const std::string log = DiagLog::Path();
    const size_t before = fs::exists(log) ? ReadText(log).size() : 0;
    program_ = testing_support::Spawn({TAVRIN_EXE});
    ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("Application starting", before) != std::string::npos; }, 20s));
    ASSERT_TRUE(WaitFor([&] { return (own_ = WindowOf(program_)) != 0; }, 30s))
        << "the program's window did not appear";

    // The other window, as a game's would be.
    game_ = XCreateSimpleWindow(input_, DefaultRootWindow(input_), 1300, 600, 500, 400, 0, 0, 0x334455);
    XStoreName(input_, game_, "game");
    XMapWindow(input_, game_);
    XSync(input_, False);
    ASSERT_TRUE(WaitFor([&] { return Managed(game_); }));
  }

  void TearDown() override {
    if (keyboard_) Key(kHoldKey, false);
    testing_support::StopProcess(program_);
    if (keyboard_) XCloseDevice(input_, keyboard_);
    if (input_) XCloseDisplay(input_);
    desktop_.reset();
  }

  std::vector<unsigned long> ClientList() {
    return testing_support::Cardinals(input_, DefaultRootWindow(input_),
                                      XInternAtom(input_, "_NET_CLIENT_LIST", False));
  }
  bool Managed(Window w) {
    for (const unsigned long c : ClientList()) {
      if (c == w) return true;
    }
    return false;
  }
  Window WindowOf(pid_t pid) {
    const Atom wm_pid = XInternAtom(input_, "_NET_WM_PID", False);
    for (const unsigned long w : ClientList()) {
      const std::vector<unsigned long> owner = testing_support::Cardinals(input_, w, wm_pid);
      if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid) return w;
    }
    return 0;
  }

  // Asks the window manager to make the window the active one, as a task bar does, and waits
  // until it is.
  bool Activate(Window w) {
    testing_support::RequestActivation(input_, w);
    return WaitFor([&] { return testing_support::ActiveWindow(input_) == w; });
  }

  void Key(uint32_t vk, bool down) { testing_support::XvfbKey(input_, keyboard_, vk, down); }

  std::unique_ptr<testing_support::ProgramDesktop> desktop_;
  pid_t program_ = -1;
  Display* input_ = nullptr;
  XDevice* keyboard_ = nullptr;
  Window own_ = 0, game_ = 0;
};

TEST_F(OwnWindowKeys, TheClickersKeysNeverReachItsOwnWindow) {
  Recorder recorder(desktop_->display());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(Activate(game_));
  Key(kHoldKey, true);  // held throughout: the output clicks while the clicker is on
  ASSERT_TRUE(WaitFor([&] { return OutputPresses(recorder.Peek()).size() >= 2; })) << "the other window gets no keys";

  std::string leaked;
  for (int round = 0; round < 3; ++round) {
    // Right after one of the output's presses, so that its next one comes well after the change.
    const size_t before = OutputPresses(recorder.Peek()).size();
    ASSERT_TRUE(WaitFor([&] { return OutputPresses(recorder.Peek()).size() > before; }));
    ASSERT_TRUE(Activate(own_));
    const int64_t ours_from = NowNs() + kGraceNs;
    std::this_thread::sleep_for(1500ms);
    const int64_t ours_until = NowNs();
    ASSERT_TRUE(Activate(game_));
    const std::vector<int64_t> presses = OutputPresses(recorder.Peek());
    for (const int64_t at : presses) {
      if (at > ours_from && at < ours_until) {
        leaked += " [round " + std::to_string(round) + ", " + std::to_string((at - ours_from + kGraceNs) / 1'000'000) +
                  " ms after the change]";
      }
    }
    // With the other window back in front the keys go to it again.
    ASSERT_TRUE(WaitFor([&] { return OutputPresses(recorder.Peek()).size() > presses.size(); }))
        << "no key after the other window came back in front";
  }
  EXPECT_EQ(leaked, "") << "the output's presses that reached the server with the program's window in front:";
}

}  // namespace
