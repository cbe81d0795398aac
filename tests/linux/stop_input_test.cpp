// The real program under Xvfb, its keys pressed through the Xvfb keyboard device as a person's
// would be: the emergency key stops the clicks at once with the program's window in front or
// minimised, a paused or stopped sequence sends no more presses or moves, and SIGTERM during a
// drag leaves no button down. The program's own record (TAVRIN_TRACE) tells what it decided and
// in which order, so that a busy machine delays the figures but never fails the test; every wait
// here is for a condition, with a generous limit.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "program_trace.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testing_support::CpuLoad;
using testing_support::Recorder;
using testing_support::Seen;
using testing_support::TraceEntry;

constexpr uint32_t kHoldKey = 119;       // F8: the drag output's activation key, hold mode
constexpr uint32_t kToggleKey = 119;     // F8: the clicking output's activation key, toggle mode
constexpr uint32_t kEmergencyKey = 120;  // F9
constexpr uint32_t kSwitchKey = 121;     // F10: the clicker's switch
constexpr uint32_t kTriggerKey = 117;    // F6: the sequence's trigger key
constexpr uint32_t kPauseKey = 118;      // F7: pauses and resumes the sequences
constexpr uint32_t kStopAllKey = 116;    // F5: stops every sequence

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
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

  // Starts the program with the profile settings given (JSON members of "cfg") and sequences,
  // the clicker on. The window is minimised, or left in front as it opens.
  void StartProgram(const std::string& cfg, bool minimise, const std::string& sequences = "[]") {
    const fs::path data = getenv("TAVRIN_DATA_DIR");
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json") << R"({"current":0,"global_config":{"auto_run_on_launch":true},)"
                                        << R"("profiles":[{"name":"Stop","cfg":{)" << cfg << R"(},"sequences":)"
                                        << sequences << "}]}";
    trace_ = data / ("trace-" + std::to_string(++starts_) + ".txt");
    setenv("TAVRIN_TRACE", trace_.c_str(), 1);
    const std::string log = DiagLog::Path();
    const size_t before = fs::exists(log) ? ReadText(log).size() : 0;
    program_ = testing_support::Spawn({TAVRIN_EXE});
    unsetenv("TAVRIN_TRACE");
    ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("Application starting", before) != std::string::npos; }, 20s));
    if (minimise) {
      ASSERT_TRUE(testing_support::MinimizeWindowOf(input_, program_)) << "the program's window did not appear";
    } else {
      ASSERT_TRUE(WaitFor([&] { return FrontWindowIsTheProgram(); }, 30s)) << "the program's window is not in front";
    }
  }

  // Ends the program as the session would and reads what it recorded.
  std::vector<TraceEntry> EndProgram() {
    testing_support::StopProcess(program_);
    program_ = -1;
    return testing_support::ReadTrace(trace_);
  }

  bool FrontWindowIsTheProgram() {
    const Window front = testing_support::ActiveWindow(input_);
    if (front == 0) return false;
    const Atom wm_pid = XInternAtom(input_, "_NET_WM_PID", False);
    const auto owner = testing_support::Cardinals(input_, front, wm_pid);
    return !owner.empty() && static_cast<pid_t>(owner[0]) == program_;
  }

  void Key(uint32_t vk, bool down) { testing_support::XvfbKey(input_, keyboard_, vk, down); }
  void Tap(uint32_t vk) {
    Key(vk, true);
    Key(vk, false);
  }

  // Whether the server holds the left button down now.
  bool LeftButtonDown() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(input_, DefaultRootWindow(input_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  }

  // Whether the server holds any key down now.
  bool AnyKeyDown() {
    char keys[32] = {};
    XQueryKeymap(input_, keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; });
  }

  std::unique_ptr<testing_support::ProgramDesktop> desktop_;
  pid_t program_ = -1;
  Display* input_ = nullptr;
  XDevice* keyboard_ = nullptr;
  fs::path trace_;
  int starts_ = 0;
};

size_t InjectedPresses(const std::vector<Seen>& seen, int button) {
  return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) {
    return s.xtest && s.type == XI_RawButtonPress && s.detail == button;
  }));
}

Time ServerTimeOfPress(const std::vector<Seen>& seen, uint32_t vk, size_t nth) {
  const int keycode = static_cast<int>(platform::scan_evdev::VkToKeycode(vk));
  size_t n = 0;
  for (const Seen& s : seen) {
    if (!s.xtest && s.type == XI_RawKeyPress && s.detail == keycode && n++ == nth) return s.server_ms;
  }
  return 0;
}

// Where the program's window is while it clicks.
enum class Place { kInFront, kMinimised, kBehind };

const char* NameOf(Place place) {
  switch (place) {
    case Place::kInFront: return "in front";
    case Place::kMinimised: return "minimised";
    case Place::kBehind: return "behind another window";
  }
  return "";
}

void PrintTo(Place place, std::ostream* out) { *out << NameOf(place); }

// The emergency key, with the program's window in front (the X server busy drawing the page),
// minimised, or in sight behind another program's window (the main loop then passes seldom, and
// the switch key that starts each round must wake it). Whatever the machine delays, the program
// decides no click after its hook saw the key, and no button or key is left down.
class EmergencyStop : public StopInput, public ::testing::WithParamInterface<Place> {};

TEST_P(EmergencyStop, StopsEveryClickTheMomentTheKeyIsSeen) {
  const Place place = GetParam();
  StartProgram(R"("emergency_stop_key":)" + std::to_string(kEmergencyKey) + R"(,"toggle_hotkey":)" +
                   std::to_string(kSwitchKey) +
                   R"(,"outputs":[{"name":"fast","kind":0,"vk":1,"enabled":true,"cps":1000,"hold_mode":false,)" +
                   R"("activation_key":)" + std::to_string(kToggleKey) + "}]",
               place == Place::kMinimised);
  if (place == Place::kBehind) {
    // Another program's window, made the active one.
    const Window other = testing_support::MakeOtherWindow(input_);
    testing_support::RequestActivation(input_, other);
    ASSERT_TRUE(WaitFor([&] { return testing_support::ActiveWindow(input_) == other; }))
        << "the other window did not come to the front";
  }
  Recorder recorder(desktop_->display());
  ASSERT_TRUE(recorder.ok());
  CpuLoad load;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    // A hotkey pressed again within 300 ms of its last accepted press is swallowed by design.
    std::this_thread::sleep_for(350ms);
    if (round > 0) Tap(kSwitchKey);  // the emergency stop switched the clicker off
    // The toggle key switches the output once the clicker runs; a tap before that is passed over.
    bool clicking = false;
    for (int attempt = 0; attempt < 5 && !clicking; ++attempt) {
      const size_t before = InjectedPresses(recorder.Peek(), 1);
      Tap(kToggleKey);
      clicking = WaitFor([&] { return InjectedPresses(recorder.Peek(), 1) >= before + 50; }, 3s);
    }
    ASSERT_TRUE(clicking) << "round " << round << ": the output never clicked";
    Tap(kEmergencyKey);
    EXPECT_TRUE(WaitFor([&] { return !LeftButtonDown(); })) << "round " << round << ": the button stays down";
  }
  const std::vector<Seen> seen = recorder.Take();
  EXPECT_FALSE(LeftButtonDown());
  EXPECT_FALSE(AnyKeyDown());
  const std::vector<TraceEntry> trace = EndProgram();

  // The program's order: once the hook has seen the emergency key, the clicker halts, and no
  // click is decided by a pass that began after that, until the switch key turns it on again.
  const auto emergency = testing_support::EdgesOf(trace, kEmergencyKey);
  const auto switches = testing_support::EdgesOf(trace, kSwitchKey);
  const auto clicks = testing_support::OfKind(trace, "click");
  const auto halts = testing_support::OfKind(trace, "halt");
  std::string late;
  int presses = 0;
  for (const TraceEntry& edge : emergency) {
    if (edge.b != 1) continue;
    const uint64_t seen_at = edge.mark;
    uint64_t until = ~uint64_t{0};
    for (const TraceEntry& s : switches) {
      if (s.b == 1 && s.mark > seen_at) {
        until = s.mark;
        break;
      }
    }
    const int n = static_cast<int>(std::count_if(clicks.begin(), clicks.end(),
                                                 [&](const TraceEntry& c) { return c.c > seen_at && c.mark < until; }));
    if (n > 0) late += " [press " + std::to_string(presses) + ": " + std::to_string(n) + " clicks]";
    ++presses;
  }
  EXPECT_EQ(presses, kRounds) << "the hooks did not see every press of the emergency key";
  EXPECT_EQ(halts.size(), static_cast<size_t>(kRounds)) << "presses of the emergency key that halted nothing";
  EXPECT_EQ(late, "") << "clicks decided after the emergency key was seen:";

  // What the machine made of it: from the key to the last click, as the X server saw them.
  std::string figures;
  for (int round = 0; round < kRounds; ++round) {
    const Time key = ServerTimeOfPress(seen, kEmergencyKey, static_cast<size_t>(round));
    const Time next = round + 1 < kRounds ? ServerTimeOfPress(seen, kSwitchKey, static_cast<size_t>(round)) : ~Time{0};
    Time last = key;
    for (const Seen& s : seen) {
      if (s.xtest && s.type == XI_RawButtonPress && s.detail == 1 && s.server_ms >= key && s.server_ms < next) {
        last = std::max(last, s.server_ms);
      }
    }
    figures += " " + std::to_string(last - key);
  }
  RecordProperty("last_click_after_emergency_key_ms", figures);
  std::printf("last click after the emergency key, window %s (ms):%s\n", NameOf(place), figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Window, EmergencyStop, ::testing::Values(Place::kInFront, Place::kMinimised, Place::kBehind),
                         [](const ::testing::TestParamInfo<Place>& window) {
                           switch (window.param) {
                             case Place::kInFront: return "InFront";
                             case Place::kMinimised: return "Minimised";
                             case Place::kBehind: return "Behind";
                           }
                           return "";
                         });

// A hold trigger pressed just before the emergency key, both in one read of the hooks: the hook
// halts at once, while the hotkey tick finds the trigger down only after that. The press the halt
// came after starts no run; the trigger's next press does. In the last round the trigger is down
// well before the key, so its run starts and is halted: let go and pressed again 200 ms later,
// between two of the idle loop's looks, it starts again.
TEST_F(StopInput, ATriggerPressedJustBeforeTheEmergencyKeyStartsNoRunAfterIt) {
  const std::string sequence = R"([{"id":"s1","name":"held","loop_mode":2,"activation_mode":1,"trigger_key":)" +
                               std::to_string(kTriggerKey) +
                               R"(,"actions":[{"type":"MouseLeftClick","x":1700,"y":250,"click_use_pos":true},)"
                               R"({"type":"Delay","delay_ms":20}]}])";
  StartProgram(R"("emergency_stop_key":)" + std::to_string(kEmergencyKey), false, sequence);
  Recorder recorder(desktop_->display());
  ASSERT_TRUE(recorder.ok());
  CpuLoad load;
  auto runs_while_held = [&](std::chrono::milliseconds limit) {
    const size_t before = InjectedPresses(recorder.Peek(), 1);
    Key(kTriggerKey, true);
    const bool clicked = WaitFor([&] { return InjectedPresses(recorder.Peek(), 1) >= before + 3; }, limit);
    Key(kTriggerKey, false);
    std::this_thread::sleep_for(300ms);
    return clicked;
  };
  // The trigger acts once the program's loop runs; a press before that is passed over.
  bool ready = false;
  for (int attempt = 0; attempt < 10 && !ready; ++attempt) ready = runs_while_held(3s);
  ASSERT_TRUE(ready) << "the trigger never started the sequence";

  constexpr int kRounds = 6;
  const int trigger = static_cast<int>(platform::scan_evdev::VkToKeycode(kTriggerKey));
  const int emergency = static_cast<int>(platform::scan_evdev::VkToKeycode(kEmergencyKey));
  for (int round = 0; round < kRounds; ++round) {
    XTestFakeDeviceKeyEvent(input_, keyboard_, trigger, True, nullptr, 0, 0);
    if (round == kRounds - 1) {
      XSync(input_, False);
      std::this_thread::sleep_for(150ms);
    }
    XTestFakeDeviceKeyEvent(input_, keyboard_, emergency, True, nullptr, 0, 0);
    XTestFakeDeviceKeyEvent(input_, keyboard_, emergency, False, nullptr, 0, 0);
    XSync(input_, False);
    std::this_thread::sleep_for(400ms);  // held: a run started now would click all along
    Key(kTriggerKey, false);
    std::this_thread::sleep_for(200ms);
  }
  // The next press starts it. Whether it did is the program's record; its clicks, which the
  // busy machine may hold back for a while, are given time.
  EXPECT_TRUE(runs_while_held(15s)) << "the run the next press started did not click";
  EXPECT_FALSE(LeftButtonDown());
  const std::vector<TraceEntry> trace = EndProgram();

  // The program's order: no run launched after a halt until the trigger's next press.
  const auto halts = testing_support::OfKind(trace, "halt");
  const auto starts = testing_support::OfKind(trace, "run-start");
  const auto edges = testing_support::EdgesOf(trace, kTriggerKey);
  ASSERT_EQ(halts.size(), static_cast<size_t>(kRounds)) << "presses of the emergency key that halted nothing";
  std::string late;
  for (size_t i = 0; i < halts.size(); ++i) {
    uint64_t until = ~uint64_t{0};
    for (const TraceEntry& e : edges) {
      if (e.b == 1 && e.mark > halts[i].mark) {
        until = e.mark;
        break;
      }
    }
    const auto n = std::count_if(starts.begin(), starts.end(),
                                 [&](const TraceEntry& s) { return s.mark > halts[i].mark && s.mark < until; });
    if (n > 0) late += " [halt " + std::to_string(i) + ": " + std::to_string(n) + " runs]";
  }
  EXPECT_EQ(late, "") << "runs launched after a halt by a press from before it:";
  const auto last_press = std::find_if(edges.rbegin(), edges.rend(), [](const TraceEntry& e) { return e.b == 1; });
  ASSERT_NE(last_press, edges.rend());
  EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [&](const TraceEntry& s) { return s.mark > last_press->mark; }))
      << "the next press did not start the sequence";
  if (HasFailure()) {
    // What the program decided around the trigger, in its own order.
    std::string record;
    for (const TraceEntry& e : trace) {
      const bool trigger_edge = e.kind == "edge" && e.a == kTriggerKey;
      if (!trigger_edge && e.kind != "halt" && e.kind != "run-start" && e.kind != "run-stop") continue;
      record += "\n  " + std::to_string(e.mark) + " " + std::to_string(e.ns / 1'000'000) + " ms " + e.kind + " " +
                std::to_string(e.a) + " " + std::to_string(e.b);
    }
    ADD_FAILURE() << "the program's record:" << record;
  }
}

// A sequence that clicks at a point, types and presses a key, with no wait between its passes,
// the window in front. Paused, and later stopped, it sends no more presses or moves: what it sent
// before has been taken by the server, so nothing arrives late.
TEST_F(StopInput, APausedOrStoppedSequenceSendsNothingMore) {
  const std::string sequence = R"([{"id":"s1","name":"busy","loop_mode":2,"trigger_key":)" +
                               std::to_string(kTriggerKey) +
                               R"(,"actions":[{"type":"MouseLeftClick","x":1700,"y":250,"click_use_pos":true},)"
                               R"({"type":"Delay","delay_ms":0},{"type":"TypeText","text_to_type":"Hello Tavrin 123"},)"
                               R"({"type":"KeyPress","vk":65}]}])";
  StartProgram(
      R"("seq_pause_hotkey":)" + std::to_string(kPauseKey) + R"(,"seq_stop_all_hotkey":)" + std::to_string(kStopAllKey),
      false, sequence);
  Recorder recorder(desktop_->display(), true);
  ASSERT_TRUE(recorder.ok());
  CpuLoad load;
  // The trigger key acts once the program's loop runs; a press before that is passed over.
  bool started = false;
  for (int attempt = 0; attempt < 10 && !started; ++attempt) {
    Tap(kTriggerKey);
    started = WaitFor([&] { return InjectedPresses(recorder.Peek(), 1) >= 5; }, 2s);
  }
  ASSERT_TRUE(started) << "the sequence never clicked";
  std::this_thread::sleep_for(1500ms);  // as the user let it run
  Tap(kPauseKey);
  std::this_thread::sleep_for(3s);  // the time the user looks at it paused
  Tap(kPauseKey);                   // resumed
  const size_t before = InjectedPresses(recorder.Peek(), 1);
  ASSERT_TRUE(WaitFor([&] { return InjectedPresses(recorder.Peek(), 1) >= before + 3; }))
      << "the sequence did not resume";
  Tap(kStopAllKey);
  std::this_thread::sleep_for(3s);
  const std::vector<Seen> seen = recorder.Take();
  EXPECT_FALSE(LeftButtonDown());
  EXPECT_FALSE(AnyKeyDown());
  const std::vector<TraceEntry> trace = EndProgram();

  // The program's order: no press or move of the run decided after it was paused and before it
  // was resumed, none after it was stopped.
  const auto pauses = testing_support::OfKind(trace, "run-pause");
  const auto stops = testing_support::OfKind(trace, "run-stop");
  ASSERT_GE(pauses.size(), 2u);
  ASSERT_GE(stops.size(), 1u);
  const TraceEntry& paused = pauses[0];
  const TraceEntry& resumed = pauses[1];
  const TraceEntry& stopped = stops.back();
  ASSERT_EQ(paused.a, 1u);
  ASSERT_EQ(resumed.a, 0u);
  int while_paused = 0, after_stop = 0;
  for (const TraceEntry& e : testing_support::OfKind(trace, "run-input")) {
    if (e.a != 1) continue;  // releases always go
    while_paused += e.c > paused.mark && e.mark < resumed.mark;
    after_stop += e.c > stopped.mark;
  }
  EXPECT_EQ(while_paused, 0) << "presses or moves decided while paused";
  EXPECT_EQ(after_stop, 0) << "presses or moves decided after the stop";

  // What the server took: nothing of the run arrived a second after the program paused or
  // stopped it (a backlog would arrive for seconds).
  auto late_after = [&](const TraceEntry& e, const TraceEntry* until) {
    int late = 0;
    for (const Seen& s : seen) {
      if (!s.xtest || (s.type != XI_RawButtonPress && s.type != XI_RawMotion)) continue;
      if (s.arrived_ns > e.ns + 1'000'000'000 && (!until || s.arrived_ns < until->ns)) ++late;
    }
    return late;
  };
  EXPECT_EQ(late_after(paused, &resumed), 0) << "presses or moves arrived a second after the pause";
  EXPECT_EQ(late_after(stopped, nullptr), 0) << "presses or moves arrived a second after the stop";
}

TEST_F(StopInput, SigtermDuringADragLeavesNoButtonDown) {
  const std::string cfg = R"("outputs":[{"name":"drag","kind":0,"vk":1,"enabled":true,"cps":1000,"hold_mode":true,)"
                          R"("drag_click_mode":true,"activation_key":)" +
                          std::to_string(kHoldKey) + "}]";
  for (int round = 0; round < 3; ++round) {
    StartProgram(cfg, true);
    Key(kHoldKey, true);
    ASSERT_TRUE(WaitFor([&] { return LeftButtonDown(); })) << "round " << round << ": the drag did not hold the button";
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
