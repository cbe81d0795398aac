// The real program under Xvfb at 1000 clicks per second: the emergency key, pressed through the
// Xvfb keyboard device, stops the clicks at once (no backlog reaches the server afterwards), and
// SIGTERM during a drag leaves no button down.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "model/diag_log.h"
#include "program_desktop.h"
#include "program_input.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testing_support::CpuLoad;
using testing_support::Recorder;
using testing_support::Seen;

constexpr uint32_t kHoldKey = 119;       // F8: the output's activation key, hold mode
constexpr uint32_t kEmergencyKey = 120;  // F9
constexpr uint32_t kToggleKey = 121;     // F10: the clicker's switch
// What "at once" allows: the hotkey tick's cadence (16 ms) and the main loop's wait, with room
// for a machine busy enough to delay both (up to 47 ms seen with every processor loaded). Input
// left queued at the server arrives seconds late.
constexpr Time kStopBoundMs = 150;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StopInput : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<testing_support::ProgramDesktop>("1920x1080x24");
    input_ = XOpenDisplay(nullptr);
    ASSERT_NE(input_, nullptr);
    keyboard_ = testing_support::OpenXvfbKeyboard(input_);
    ASSERT_NE(keyboard_, nullptr);
    testing_support::MakeClickTarget(input_);
  }

  void TearDown() override {
    testing_support::StopProcess(program_);
    if (keyboard_) XCloseDevice(input_, keyboard_);
    if (input_) XCloseDisplay(input_);
    desktop_.reset();
  }

  // Starts the program with one left-button output at 1000 per second on the hold key.
  void StartProgram(bool drag, bool minimise = true) {
    const fs::path data = getenv("TAVRIN_DATA_DIR");
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json")
        << R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)"
        << R"("emergency_stop_key":)" << kEmergencyKey << R"(,"toggle_hotkey":)" << kToggleKey
        << R"(,"outputs":[{"name":"fast","kind":0,"vk":1,"enabled":true,"cps":1000,"hold_mode":true,)"
        << R"("activation_key":)" << kHoldKey << R"(,"drag_click_mode":)" << (drag ? "true" : "false") << "}]}}]}";
    const std::string log = DiagLog::Path();
    const size_t before = fs::exists(log) ? ReadText(log).size() : 0;
    program_ = testing_support::Spawn({TAVRIN_EXE});
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (ReadText(log).find("Application starting", before) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
    }
    if (minimise) {
      ASSERT_TRUE(testing_support::MinimizeWindowOf(input_, program_)) << "the program's window did not appear";
    } else {
      std::this_thread::sleep_for(4s);
    }
  }

  void Key(uint32_t vk, bool down) { testing_support::XvfbKey(input_, keyboard_, vk, down); }

  // Whether the server holds the left button down now.
  bool LeftButtonDown() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(input_, DefaultRootWindow(input_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  }

  std::unique_ptr<testing_support::ProgramDesktop> desktop_;
  pid_t program_ = -1;
  Display* input_ = nullptr;
  XDevice* keyboard_ = nullptr;
};

Time ServerTimeOfPress(const std::vector<Seen>& seen, uint32_t vk, size_t nth) {
  const int keycode = static_cast<int>(platform::scan_evdev::VkToKeycode(vk));
  size_t n = 0;
  for (const Seen& s : seen) {
    if (!s.xtest && s.type == XI_RawKeyPress && s.detail == keycode && n++ == nth) return s.server_ms;
  }
  return 0;
}

TEST_F(StopInput, EmergencyKeyStopsTheClicksAtOnce) {
  StartProgram(false, getenv("STOP_FRONT") == nullptr);
  Recorder recorder(desktop_->display());
  ASSERT_TRUE(recorder.ok());
  CpuLoad load;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {  // the emergency stop switched the clicker off
      Key(kToggleKey, true);
      Key(kToggleKey, false);
      std::this_thread::sleep_for(100ms);
    }
    Key(kHoldKey, true);
    std::this_thread::sleep_for(400ms);
    Key(kEmergencyKey, true);
    std::this_thread::sleep_for(30ms);
    Key(kEmergencyKey, false);
    std::this_thread::sleep_for(400ms);
    Key(kHoldKey, false);
    std::this_thread::sleep_for(100ms);
  }
  const std::vector<Seen> seen = recorder.Take();

  std::string lateness;
  Time worst = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Time key = ServerTimeOfPress(seen, kEmergencyKey, round);
    ASSERT_NE(key, 0u) << "round " << round;
    const Time next_hold = round + 1 < kRounds ? ServerTimeOfPress(seen, kHoldKey, round + 1) : ~Time{0};
    Time last = key;
    size_t clicks_before = 0;
    for (const Seen& s : seen) {
      if (!s.xtest || s.type != XI_RawButtonPress || s.detail != 1) continue;
      if (s.server_ms < key) ++clicks_before;
      if (s.server_ms >= key && s.server_ms < next_hold) last = std::max(last, s.server_ms);
    }
    EXPECT_GT(clicks_before, 0u) << "round " << round << " never clicked";
    worst = std::max(worst, last - key);
    lateness += " " + std::to_string(last - key);
  }
  RecordProperty("last_click_after_emergency_key_ms", lateness);
  EXPECT_LE(worst, kStopBoundMs) << "ms from the emergency key to the last click, per round:" << lateness;
  std::printf("last click after the emergency key (ms):%s\n", lateness.c_str());
}

TEST_F(StopInput, SigtermDuringADragLeavesNoButtonDown) {
  for (int round = 0; round < 3; ++round) {
    StartProgram(true);
    Key(kHoldKey, true);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(LeftButtonDown()) << "round " << round << ": the drag did not hold the button";
    kill(program_, SIGTERM);
    EXPECT_EQ(testing_support::WaitExit(program_, 10000), 0) << "round " << round;
    program_ = -1;
    Key(kHoldKey, false);
    EXPECT_FALSE(LeftButtonDown()) << "round " << round;
    // The next round starts from a free button whatever this one left.
    XTestFakeButtonEvent(input_, 1, False, CurrentTime);
    XSync(input_, False);
  }
}

}  // namespace
