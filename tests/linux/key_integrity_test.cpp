// The real program under Xvfb with a window manager, its activation keys pressed through the
// Xvfb keyboard device as a person's would be, and an XInput2 listener recording what the X
// server receives. Every release of a hold key stops its output's clicks, every tap of a toggle
// key switches its output exactly once, and no two clicks of one output arrive together, while
// a slow output keeps the engine waiting between its clicks and the machine is busy.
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
#include <vector>

#include "child_process.h"
#include "model/diag_log.h"
#include "platform/linux/scan_evdev_table.h"
#include "program_desktop.h"
#include "program_input.h"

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
    program_ = Spawn({TAVRIN_EXE});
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

  // When each press and release of a key was handed to the X server, in our time.
  std::map<uint32_t, std::vector<int64_t>> sent_;
  std::unique_ptr<testing_support::ProgramDesktop> desktop_;
  pid_t program_ = -1;
  Display* input_ = nullptr;
  XDevice* keyboard_ = nullptr;
};

// The physical presses and releases of one key, in server time, and how long the X server took
// to pass each on to its listeners.
struct Edge {
  bool down;
  Time at;
  int64_t passed_on_ns;
};

std::vector<Edge> EdgesOf(const std::vector<Seen>& seen, uint32_t vk, const std::vector<int64_t>& sent) {
  const int keycode = static_cast<int>(platform::scan_evdev::VkToKeycode(vk));
  std::vector<Edge> edges;
  for (const Seen& s : seen) {
    if (!s.xtest && s.detail == keycode && (s.type == XI_RawKeyPress || s.type == XI_RawKeyRelease)) {
      const size_t i = edges.size();
      edges.push_back({s.type == XI_RawKeyPress, s.server_ms, i < sent.size() ? s.arrived_ns - sent[i] : 0});
    }
  }
  return edges;
}

// A key that the X server itself passed on this late (the machine stalled it, or it was busy
// with other clients) reached the program as late; what followed is not the program's doing.
// Such edges are set aside and counted, never more than a tenth of them.
constexpr int64_t kServerLateNs = 10'000'000;
bool ServerLate(const Edge& edge) { return edge.passed_on_ns > kServerLateNs; }

std::vector<const Seen*> ClicksOf(const std::vector<Seen>& seen, int button) {
  std::vector<const Seen*> clicks;
  for (const Seen& s : seen) {
    if (s.xtest && s.type == XI_RawButtonPress && s.detail == button) clicks.push_back(&s);
  }
  return clicks;
}

// Pairs of clicks of one output that reached the X server closer together than a tenth of its
// interval: by the server's own clock (milliseconds) and by when they came to the listener, which
// tells apart two clicks the server took at once from two the listener read at once.
std::string CloseArrivals(const std::vector<const Seen*>& clicks, int cps) {
  const int64_t tenth_ns = 100'000'000 / cps;
  std::string pairs;
  for (size_t i = 1; i < clicks.size(); ++i) {
    const int64_t arrived = clicks[i]->arrived_ns - clicks[i - 1]->arrived_ns;
    const int64_t served = static_cast<int64_t>(clicks[i]->server_ms - clicks[i - 1]->server_ms) * 1'000'000;
    if (arrived >= tenth_ns || served >= tenth_ns) continue;
    pairs += " [" + std::to_string(arrived / 1000) + " us apart at " + std::to_string(clicks[i]->server_ms) + "]";
  }
  return pairs;
}

constexpr Time kGraceMs = 20;

TEST_F(KeyIntegrity, ReleasesStopAndTapsToggleOnceUnderLoad) {
  Recorder recorder(desktop_->display());
  ASSERT_TRUE(recorder.ok());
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
  std::this_thread::sleep_for(200ms);
  Key(kSlowKey, false);
  std::this_thread::sleep_for(300ms);
  const std::vector<Seen> seen = recorder.Take();
  int set_aside = 0;
  std::string aside;

  // Hold: no click of output 1 later than the grace after a release and before the next press.
  const std::vector<Edge> hold = EdgesOf(seen, kHoldKey, sent_[kHoldKey]);
  ASSERT_EQ(hold.size(), 2u * kPairs);
  const auto hold_clicks = ClicksOf(seen, kHoldButton);
  int late = 0;
  std::string detail;
  for (size_t i = 1; i < hold.size(); i += 2) {
    const Time released = hold[i].at;
    const Time next_press = i + 1 < hold.size() ? hold[i + 1].at : ~Time{0};
    int after = 0;
    Time last = 0;
    for (const Seen* c : hold_clicks) {
      if (c->server_ms > released + kGraceMs && c->server_ms < next_press) {
        ++after;
        last = c->server_ms;
      }
    }
    if (after == 0) continue;
    if (ServerLate(hold[i])) {
      ++set_aside;
      aside += " [release " + std::to_string(i / 2) + ": " + std::to_string(hold[i].passed_on_ns / 1'000'000) + " ms]";
      continue;
    }
    ++late;
    detail += " [release " + std::to_string(i / 2) + ": " + std::to_string(after) + " clicks, the last " +
              std::to_string(last - released) + " ms after]";
  }
  EXPECT_EQ(late, 0) << "releases after which output 1 kept clicking, of " << kPairs << ":" << detail;

  // Toggle: between two presses the output clicks after every odd press and is silent after
  // every even one.
  const std::vector<Edge> toggle = EdgesOf(seen, kToggleKey, sent_[kToggleKey]);
  ASSERT_EQ(toggle.size(), 2u * kPairs);
  const auto toggle_clicks = ClicksOf(seen, kToggleButton);
  // A tap that did not switch leaves the output as it was; one that switched twice, too.
  int wrong = 0;
  std::string taps;
  bool was_on = false;
  for (size_t p = 0; p < toggle.size(); p += 2) {
    const Time from = toggle[p].at + kGraceMs;
    const Time to = p + 2 < toggle.size() ? toggle[p + 2].at : toggle[p].at + 400;
    bool on = std::any_of(toggle_clicks.begin(), toggle_clicks.end(),
                          [&](const Seen* c) { return c->server_ms > from && c->server_ms < to; });
    if (on == was_on && ServerLate(toggle[p])) {
      ++set_aside;
      aside += " [tap " + std::to_string(p / 2) + ": " + std::to_string(toggle[p].passed_on_ns / 1'000'000) + " ms]";
      on = !was_on;  // judged as switched: the next tap is judged on its own
    } else if (on == was_on) {
      ++wrong;
      taps += " [tap " + std::to_string(p / 2) + " of " + std::to_string(toggle[p + 1].at - toggle[p].at) +
              " ms, clicks at";
      for (const Seen* c : toggle_clicks) {
        if (c->server_ms + 100 > toggle[p].at && c->server_ms < to) {
          taps += " " + std::to_string(static_cast<int64_t>(c->server_ms) - static_cast<int64_t>(toggle[p].at));
        }
      }
      taps += " ms]";
    }
    was_on = on;
  }
  EXPECT_EQ(wrong, 0) << "toggle taps that did not switch output 2 exactly once, of " << kPairs << ":" << taps;
  EXPECT_LE(set_aside, kPairs / 10) << "keys the X server passed on late:" << aside;
  if (set_aside > 0) std::printf("Set aside, the X server passed them on late:%s\n", aside.c_str());

  EXPECT_EQ(CloseArrivals(hold_clicks, kRate), "");
  EXPECT_EQ(CloseArrivals(toggle_clicks, kRate), "");
  EXPECT_EQ(CloseArrivals(ClicksOf(seen, kSlowButton), 2), "");
}

}  // namespace
