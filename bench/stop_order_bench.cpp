// Where the presses come from that the X server takes after a stop, on a machine whose every
// processor is busy. The program runs with its trace on (TAVRIN_TRACE), so that for each press the
// server took after the emergency key it can be told when the program handed it to the server,
// beside when the server took the key, when the program's hook saw it and when the program
// halted. The X server stamps its events with CLOCK_MONOTONIC in milliseconds and the trace with
// CLOCK_MONOTONIC in nanoseconds: both are on one clock.
//
// A late press is one of three kinds:
// - sent before the server took the key: the server took the press late (its own backlog);
// - sent after the server took the key but before the halt: the key reached the program late;
// - sent after the halt: input the program sent although it had stopped.
// Figures are printed, never asserted.
// Usage: tavrin_stop_order_bench <program> [rounds] [busy threads per processor]
//        (bench/run_stop_bench.sh starts the desktop)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
using testing_support::TraceEntry;

constexpr uint32_t kToggleKey = 119;     // F8: left button at 1000 per second, toggle mode
constexpr uint32_t kEmergencyKey = 120;  // F9
constexpr uint32_t kSwitchKey = 121;     // F10: the clicker's switch

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Busy threads at the ordinary priority, as other programs' work would be.
class Load {
 public:
  explicit Load(unsigned per_processor) {
    const unsigned n = per_processor * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

double LoadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// The server's 32-bit millisecond stamp as CLOCK_MONOTONIC nanoseconds, placed by an arrival time
// of ours that follows it closely.
int64_t ServerNs(Time server_ms, int64_t near_ns) {
  const int64_t near_ms = near_ns / 1'000'000;
  int64_t full = (near_ms & ~int64_t{0xFFFFFFFF}) | static_cast<int64_t>(server_ms & 0xFFFFFFFF);
  if (full > near_ms + (int64_t{1} << 31)) full -= int64_t{1} << 32;
  return full * 1'000'000;
}

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

enum class Place { kInFront, kMinimised };

struct Tally {
  int rounds = 0, late_rounds = 0;
  int server_backlog = 0, key_late = 0, after_halt = 0;
  std::vector<double> key_to_hook_ms;
};

class Bench {
 public:
  Bench(std::string program, int rounds, unsigned busy) : program_(std::move(program)), rounds_(rounds), busy_(busy) {}

  Tally Run(Place place) {
    Display* input = XOpenDisplay(nullptr);
    XDevice* keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
    if (!keyboard) {
      std::fprintf(stderr, "no Xvfb keyboard on this display\n");
      std::exit(1);
    }
    testing_support::MakeClickTarget(input);
    const fs::path trace = Start(input, place);
    auto key = [&](uint32_t vk, bool down) { testing_support::XvfbKey(input, keyboard, vk, down); };
    auto tap = [&](uint32_t vk) {
      key(vk, true);
      key(vk, false);
    };
    Recorder recorder(DisplayString(input));
    auto presses = [&] {
      const std::vector<Seen> seen = recorder.Peek();
      return std::count_if(seen.begin(), seen.end(),
                           [](const Seen& s) { return s.xtest && s.type == XI_RawButtonPress && s.detail == 1; });
    };
    double load_before = 0, load_after = 0;
    {
      Load load(busy_);
      std::this_thread::sleep_for(3s);
      load_before = LoadAverage();
      for (int round = 0; round < rounds_; ++round) {
        std::this_thread::sleep_for(350ms);  // a hotkey acts once per 300 ms
        if (round > 0) tap(kSwitchKey);
        bool clicking = false;
        for (int attempt = 0; attempt < 5 && !clicking; ++attempt) {
          const auto before = presses();
          tap(kToggleKey);
          clicking = WaitFor([&] { return presses() >= before + 50; }, 5s);
        }
        if (!clicking) std::fprintf(stderr, "round %d: the output never clicked\n", round);
        tap(kEmergencyKey);
        std::this_thread::sleep_for(400ms);
      }
      load_after = LoadAverage();
    }
    std::this_thread::sleep_for(300ms);
    const std::vector<Seen> seen = recorder.Take();
    testing_support::StopProcess(program_pid_);
    XCloseDevice(input, keyboard);
    XCloseDisplay(input);
    std::printf("window %s, %u busy threads a processor (load %.1f to %.1f):\n",
                place == Place::kInFront ? "in front" : "minimised", busy_, load_before, load_after);
    return Judge(seen, testing_support::ReadTrace(trace));
  }

 private:
  fs::path Start(Display* input, Place place) {
    const char* dir = std::getenv("TAVRIN_DATA_DIR");
    const fs::path data = dir ? dir : fs::temp_directory_path();
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json")
        << R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)"
        << R"("emergency_stop_key":)" << kEmergencyKey << R"(,"toggle_hotkey":)" << kSwitchKey << R"(,"outputs":[)"
        << R"({"name":"fast","kind":0,"vk":1,"enabled":true,"cps":1000,"hold_mode":false,"activation_key":)"
        << kToggleKey << "}]}}]}";
    const fs::path trace = data / ("order-trace-" + std::to_string(++starts_) + ".txt");
    setenv("TAVRIN_TRACE", trace.c_str(), 1);
    program_pid_ = testing_support::Spawn({program_});
    unsetenv("TAVRIN_TRACE");
    if (place == Place::kMinimised) {
      testing_support::MinimizeWindowOf(input, program_pid_);
    } else {
      WaitFor([&] { return testing_support::ActiveWindow(input) != 0; }, 30s);
      std::this_thread::sleep_for(5s);  // the page needs a moment more
    }
    return trace;
  }

  // Each press the server took after an emergency key (before the next switch key), matched with
  // the send that carried it: the n-th press from the program's XTest device is the n-th the
  // program handed over.
  Tally Judge(const std::vector<Seen>& seen, const std::vector<TraceEntry>& trace) {
    std::vector<int64_t> sent;  // per press handed over, when
    for (const TraceEntry& e : trace) {
      if (e.kind == "send") sent.insert(sent.end(), e.a, e.ns);
    }
    const auto edges = testing_support::EdgesOf(trace, kEmergencyKey);
    const auto halts = testing_support::OfKind(trace, "halt");
    const int key_code = static_cast<int>(platform::scan_evdev::VkToKeycode(kEmergencyKey));
    const int switch_code = static_cast<int>(platform::scan_evdev::VkToKeycode(kSwitchKey));
    Tally tally;
    size_t edge_index = 0;
    std::vector<size_t> pressed_at;  // index into `seen` of each program press
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].xtest && seen[i].type == XI_RawButtonPress && seen[i].detail == 1) pressed_at.push_back(i);
    }
    for (size_t i = 0; i < seen.size(); ++i) {
      const Seen& k = seen[i];
      if (k.xtest || k.type != XI_RawKeyPress || k.detail != key_code) continue;
      ++tally.rounds;
      const int64_t key_ns = ServerNs(k.server_ms, k.arrived_ns);
      // The hook's edge and the halt of this press: the first down edge and halt after the key.
      while (edge_index < edges.size() && (edges[edge_index].b != 1 || edges[edge_index].ns < key_ns)) ++edge_index;
      const int64_t hook_ns = edge_index < edges.size() ? edges[edge_index].ns : -1;
      int64_t halt_ns = -1;
      for (const TraceEntry& h : halts) {
        if (h.ns >= key_ns) {
          halt_ns = h.ns;
          break;
        }
      }
      if (hook_ns >= 0) tally.key_to_hook_ms.push_back(Ms(hook_ns - key_ns));
      bool late = false;
      for (size_t n = 0; n < pressed_at.size(); ++n) {
        const Seen& p = seen[pressed_at[n]];
        if (pressed_at[n] < i || p.server_ms <= k.server_ms) continue;
        // Only up to the next switch key.
        bool switched = false;
        for (size_t j = i; j < pressed_at[n]; ++j) {
          switched = switched || (!seen[j].xtest && seen[j].type == XI_RawKeyPress && seen[j].detail == switch_code);
        }
        if (switched) break;
        late = true;
        const int64_t press_ns = ServerNs(p.server_ms, p.arrived_ns);
        const int64_t sent_ns = n < sent.size() ? sent[n] : -1;
        const char* kind = "not matched with a send";
        if (sent_ns >= 0 && sent_ns < key_ns) {
          kind = "sent before the server took the key";
          ++tally.server_backlog;
        } else if (sent_ns >= 0 && (halt_ns < 0 || sent_ns < halt_ns)) {
          kind = "sent after the server took the key, before the halt";
          ++tally.key_late;
        } else if (sent_ns >= 0) {
          kind = "SENT AFTER THE HALT";
          ++tally.after_halt;
        }
        std::printf(
            "  round %d: a press taken %+.0f ms after the key; sent %+.1f ms; the hook saw the key %+.1f ms, "
            "halted %+.1f ms: %s\n",
            tally.rounds - 1, Ms(press_ns - key_ns), sent_ns >= 0 ? Ms(sent_ns - key_ns) : 0.0,
            hook_ns >= 0 ? Ms(hook_ns - key_ns) : 0.0, halt_ns >= 0 ? Ms(halt_ns - key_ns) : 0.0, kind);
      }
      tally.late_rounds += late;
    }
    std::vector<double> hook = tally.key_to_hook_ms;
    std::sort(hook.begin(), hook.end());
    std::printf(
        "  %d rounds, %d with presses taken after the key: %d sent before the server took the key, %d sent "
        "before the halt, %d sent after the halt\n",
        tally.rounds, tally.late_rounds, tally.server_backlog, tally.key_late, tally.after_halt);
    if (!hook.empty()) {
      std::printf("  from the server taking the key to the hook seeing it: median %.1f ms, max %.1f ms\n",
                  hook[hook.size() / 2], hook.back());
    }
    return tally;
  }

  std::string program_;
  int rounds_;
  unsigned busy_;
  pid_t program_pid_ = -1;
  int starts_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [rounds] [busy threads per processor]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
  const unsigned busy = argc > 3 ? static_cast<unsigned>(std::max(0, std::atoi(argv[3]))) : 4;
  Bench bench(argv[1], rounds, busy);
  bench.Run(Place::kInFront);
  bench.Run(Place::kMinimised);
  return 0;
}
