// The real program under Xvfb with a window manager, its activation keys pressed through the
// Xvfb keyboard device as a person's would be, while a slow output keeps the engine waiting
// between its clicks and the machine is busy. Judged by the program's own record of what it
// decided (TAVRIN_TRACE), not by when the X server took things: after its hook saw a hold key's
// release the engine decides no click of that output, every tap of a toggle key switches its
// output exactly once, and a toggled output clicks only while it is on. How late the clicks
// arrive at the server is a figure for the stop benchmark (bench/run_stop_bench.sh).
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "model/diag_log.h"
#include "platform/linux/scan_evdev_table.h"
#include "program_desktop.h"
#include "program_input.h"
#include "program_trace.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::CpuLoad;
using testing_support::Recorder;
using testing_support::Seen;
using testing_support::Spawn;
using testing_support::StopProcess;

constexpr uint32_t kHoldKey = 119;    // F8: output 1, left button, hold mode
constexpr uint32_t kToggleKey = 118;  // F7: output 2, right button, toggle mode
constexpr uint32_t kSlowKey = 117;    // F6: output 3, middle button at 2 per second, held throughout
constexpr int kHoldButton = 1, kToggleButton = 3, kSlowButton = 2;  // as X numbers them
constexpr int kRate = 100;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string OutputJson(int vk, bool hold, uint32_t key, int cps) {
  return "{\"name\":\"o" + std::to_string(vk) + "\",\"kind\":0,\"vk\":" + std::to_string(vk) +
         ",\"enabled\":true,\"cps\":" + std::to_string(cps) + ",\"hold_mode\":" + (hold ? "true" : "false") +
         ",\"activation_key\":" + std::to_string(key) + "}";
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class KeyIntegrity : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<testing_support::ProgramDesktop>("1920x1080x24");
    input_ = XOpenDisplay(nullptr);
    ASSERT_NE(input_, nullptr);
    OpenKeyboard();
    ASSERT_NE(keyboard_, nullptr);
    MakeTarget();

    const fs::path data = getenv("TAVRIN_DATA_DIR");
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json")
        << "{\"current\":0,\"global_config\":{\"auto_run_on_launch\":true},\"profiles\":[{\"name\":\"Keys\","
           "\"cfg\":{\"outputs\":["
        << OutputJson(1, true, kHoldKey, kRate) << "," << OutputJson(2, false, kToggleKey, kRate) << ","
        << OutputJson(4, true, kSlowKey, 2) << "]}}]}";
    const std::string log = DiagLog::Path();
    const size_t before = fs::exists(log) ? ReadText(log).size() : 0;
    trace_ = data / "trace.txt";
    setenv("TAVRIN_TRACE", trace_.c_str(), 1);
    program_ = Spawn({TAVRIN_EXE});
    unsetenv("TAVRIN_TRACE");
    const auto end = Clock::now() + 20s;
    while (ReadText(log).find("Application starting", before) == std::string::npos && Clock::now() < end) {
      std::this_thread::sleep_for(50ms);
    }
    // The hooks and the engine are up shortly after; the window takes longer. It goes to the
    // task bar as a user's would while the clicks go elsewhere: the X server would otherwise also
    // draw every toast and figure of the page, in time slices that delay the keys we time.
    ASSERT_TRUE(testing_support::MinimizeWindowOf(input_, program_)) << "the program's window did not appear";
  }

  void TearDown() override {
    StopProcess(program_);
    if (keyboard_) XCloseDevice(input_, keyboard_);
    if (input_) XCloseDisplay(input_);
    desktop_.reset();
  }

  void OpenKeyboard() { keyboard_ = testing_support::OpenXvfbKeyboard(input_); }
  void MakeTarget() { testing_support::MakeClickTarget(input_); }
  void Key(uint32_t vk, bool down) {
    sent_[vk].push_back(NowNs());
    testing_support::XvfbKey(input_, keyboard_, vk, down);
  }

  // Ends the program as the session would and reads what it recorded.
  std::vector<testing_support::TraceEntry> EndProgram() {
    StopProcess(program_);
    program_ = -1;
    return testing_support::ReadTrace(trace_);
  }

  // When each press and release of a key was handed to the X server, in our time.
  std::map<uint32_t, std::vector<int64_t>> sent_;
  fs::path trace_;
  std::unique_ptr<testing_support::ProgramDesktop> desktop_;
  pid_t program_ = -1;
  Display* input_ = nullptr;
  XDevice* keyboard_ = nullptr;
};

using testing_support::TraceEntry;

// The output index of each key's output in the profile above.
constexpr uint32_t kHoldOutput = 0, kToggleOutput = 1;

// Clicks of the output decided by a pass that began after the hook had seen the key up, with the
// key up until the click was noted: of the key's edges whose change began before the click's
// mark, the last is a release that the hook had finished noting before the pass's mark. A pass
// reads the key after its mark and before it notes the click (once sent), so a press whose change
// began in between may be the state it read: a busy engine thread can be held up there for tens
// of milliseconds. (A pass that began before the release was noted may have read the key down
// and clicked once.)
std::string ClicksAfterRelease(const std::vector<TraceEntry>& trace, uint32_t key, uint32_t output) {
  const std::vector<TraceEntry> edges = testing_support::EdgesOf(trace, key);
  std::string late;
  for (const TraceEntry& click : testing_support::OfKind(trace, "click")) {
    if (click.a != output) continue;
    const TraceEntry* last = nullptr;
    for (const TraceEntry& e : edges) {
      if (e.c > click.mark) break;
      last = &e;
    }
    if (last && last->b == 0 && last->mark < click.c)
      late += " [click " + std::to_string(click.mark) + " after release " + std::to_string(last->mark) + "]";
  }
  return late;
}

// The judgement above on hand-made records: each entry is (mark, kind, b, c) of the hold key or
// its output; a mark taken without a note (an edge's or a pass's own) is simply missing.
TEST(KeyIntegrityJudgement, ClicksAfterReleaseByOrderOfMarks) {
  struct Case {
    const char* order;
    std::vector<std::tuple<uint64_t, const char*, uint32_t, uint64_t>> entries;
    const char* late;
  };
  const Case cases[] = {
      {"the key stays up from before the pass until after its click",
       {{2, "edge", 1, 1}, {4, "edge", 0, 3}, {6, "pass", 0, 5}, {7, "click", 0, 5}, {9, "edge", 1, 8}},
       " [click 7 after release 4]"},
      {"the next press began after the pass's mark, before its click",
       {{2, "edge", 1, 1}, {4, "edge", 0, 3}, {6, "pass", 0, 5}, {9, "click", 0, 5}, {10, "edge", 1, 7}},
       ""},
      {"the next press began before the pass's mark",
       {{2, "edge", 1, 1}, {4, "edge", 0, 3}, {7, "pass", 0, 6}, {8, "click", 0, 6}, {9, "edge", 1, 5}},
       ""},
      {"the pass began before the release was noted",
       {{2, "edge", 1, 1}, {5, "pass", 0, 4}, {6, "edge", 0, 3}, {7, "click", 0, 4}},
       ""},
  };
  for (const Case& test : cases) {
    std::vector<TraceEntry> trace;
    for (const auto& [mark, kind, b, c] : test.entries) {
      const bool edge = std::string(kind) == "edge";
      trace.push_back({.mark = mark, .kind = kind, .a = edge ? kHoldKey : kHoldOutput, .b = b, .c = c});
    }
    EXPECT_EQ(ClicksAfterRelease(trace, kHoldKey, kHoldOutput), test.late) << test.order;
  }
}

// Clicks of a toggled output decided while its last switch before them was off (the switches and
// the clicks are noted by the engine thread, in its own order).
int ClicksWhileOff(const std::vector<TraceEntry>& trace, uint32_t output) {
  int off_clicks = 0;
  bool on = false;
  for (const TraceEntry& e : trace) {
    if (e.a != output) continue;
    if (e.kind == "toggle") on = e.b == 1;
    if (e.kind == "click" && !on) ++off_clicks;
  }
  return off_clicks;
}

TEST_F(KeyIntegrity, ReleasesStopAndTapsToggleOnceUnderLoad) {
  CpuLoad load;
  Key(kSlowKey, true);
  std::this_thread::sleep_for(300ms);

  std::mt19937 rng(20261214);
  auto random_ms = [&](int lo, int hi) {
    return std::chrono::milliseconds(lo + static_cast<int>(rng() % (hi - lo + 1)));
  };
  constexpr int kPairs = 250;  // of each key
  for (int i = 0; i < kPairs; ++i) {
    Key(kHoldKey, true);
    std::this_thread::sleep_for(random_ms(5, 300));
    Key(kHoldKey, false);
    std::this_thread::sleep_for(random_ms(40, 80));
  }
  for (int i = 0; i < kPairs; ++i) {
    Key(kToggleKey, true);
    std::this_thread::sleep_for(random_ms(5, 300));
    Key(kToggleKey, false);
    std::this_thread::sleep_for(random_ms(60, 100));
  }
  Key(kSlowKey, false);
  const std::vector<TraceEntry> trace = EndProgram();

  // Every edge reached the program's hook.
  const auto hold = testing_support::EdgesOf(trace, kHoldKey);
  const auto toggle = testing_support::EdgesOf(trace, kToggleKey);
  ASSERT_EQ(hold.size(), 2u * kPairs);
  ASSERT_EQ(toggle.size(), 2u * kPairs);

  EXPECT_EQ(ClicksAfterRelease(trace, kHoldKey, kHoldOutput), "")
      << "clicks of the hold output decided after its key's release was seen:";

  // Each tap switches the toggle output once: as many switches as presses, alternating.
  const auto switches = testing_support::OfKind(trace, "toggle");
  int toggle_switches = 0;
  uint32_t expect_on = 1;
  std::string out_of_turn;
  for (const TraceEntry& e : switches) {
    if (e.a != kToggleOutput) continue;
    if (e.b != expect_on) out_of_turn += " " + std::to_string(toggle_switches);
    expect_on = e.b == 1 ? 0 : 1;
    ++toggle_switches;
  }
  EXPECT_EQ(toggle_switches, kPairs) << "switches of the toggle output for " << kPairs << " taps";
  EXPECT_EQ(out_of_turn, "");
  EXPECT_EQ(ClicksWhileOff(trace, kToggleOutput), 0) << "clicks of the toggle output while it was off";
  EXPECT_GT(testing_support::OfKind(trace, "click").size(), 0u);
}

}  // namespace
