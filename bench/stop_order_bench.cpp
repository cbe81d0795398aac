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
// The same for the tray menu's Stop (the bench plays the tray host on the session bus): from the
// choice sent to the program's switch, and the presses the server took after the choice.
// Figures are printed, never asserted.
// Last, a hold trigger pressed with the emergency key: the runs launched after the halt.
// Usage: tavrin_stop_order_bench <program> [rounds] [busy threads per processor] [front,minimised,tray,trigger]
//        (bench/run_stop_bench.sh starts the desktop)
// TAVRIN_ORDER_REALTIME=ui,gdbus,bus,host runs those threads (the program's UI thread, its D-Bus
// thread, the session bus, the tray host's D-Bus thread) at a real-time priority, to see where a
// late tray Stop waited.
#include <dirent.h>
#include <sched.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "program_input.h"
#include "program_trace.h"
#include "tray_host.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testing_support::Recorder;
using testing_support::Seen;
using testing_support::ServerNs;
using testing_support::SteadyNs;
using testing_support::TraceEntry;

constexpr uint32_t kToggleKey = 119;     // F8: left button at 1000 per second, toggle mode
constexpr uint32_t kEmergencyKey = 120;  // F9
constexpr uint32_t kSwitchKey = 121;     // F10: the clicker's switch
constexpr uint32_t kTriggerKey = 117;    // F6: a sequence's hold trigger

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

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

enum class Place { kInFront, kMinimised, kTray };

constexpr uint32_t kTraySource = 3;  // ClickEngine::RunSource::kTray in the trace's switch entries

// The tray host: the watcher answers on a thread of its own, calls go out on a connection of
// their own.
class TrayHost {
 public:
  TrayHost() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    address_ = address;
    thread_ = std::thread([this] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      {
        testing_support::TrayWatcher watcher(address_);
        watcher_ = &watcher;
        loop_ = g_main_loop_new(context, FALSE);
        ready_ = true;
        g_main_loop_run(loop_);
        watcher_ = nullptr;
      }
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    while (!ready_) std::this_thread::sleep_for(1ms);
    calls_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~TrayHost() {
    if (calls_) g_object_unref(calls_);
    if (thread_.joinable()) {
      g_main_loop_quit(loop_);
      thread_.join();
    }
  }
  bool ok() const { return calls_ != nullptr; }

  // The menu's path, once the program's item has registered.
  std::string Menu() {
    if (!WaitFor([&] { return !watcher_->Items().empty(); }, 30s)) return {};
    std::string path = watcher_->Items()[0];
    if (path.empty() || path[0] != '/') path = "/org/ayatana/NotificationItem/tavrin";
    GVariant* reply = Call(path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string menu = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return menu;
  }
  // The id of the item labelled label now; -1 for none.
  gint32 IdOf(const std::string& menu, const std::string& label) {
    GVariant* reply = Call(menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    GVariant* root = testing_support::TrayMenuRoot(reply);
    const gint32 id = root ? testing_support::TrayMenuIdOf(root, label) : -1;
    if (root) g_variant_unref(root);
    if (reply) g_variant_unref(reply);
    return id;
  }
  // A click on the item, as a tray host sends it.
  bool Click(const std::string& menu, gint32 id) {
    GVariant* reply =
        Call(menu, "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  GVariant* Call(const std::string& path, const char* interface, const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(calls_, watcher_->Sender().c_str(), path.c_str(), interface, method, parameters,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }

  std::string address_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  testing_support::TrayWatcher* watcher_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* calls_ = nullptr;
};

std::string Comm(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> tids;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(dir);
  }
  return tids;
}

// The session bus of this process: the dbus-daemon that our parent (dbus-run-session) started.
pid_t SessionBusDaemon() {
  const pid_t parent = getppid();
  DIR* dir = opendir("/proc");
  pid_t found = 0;
  while (dir && !found) {
    dirent* e = readdir(dir);
    if (!e) break;
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && Comm(pid, pid) == "dbus-daemon") found = pid;
  }
  if (dir) closedir(dir);
  return found;
}

void Realtime(pid_t tid) {
  sched_param p{};
  p.sched_priority = 5;
  if (tid > 0 && sched_setscheduler(tid, SCHED_FIFO, &p) != 0) std::perror("sched_setscheduler");
}

// TAVRIN_ORDER_REALTIME: the threads named there at a real-time priority (an experiment).
void RealtimeAsAsked(pid_t program) {
  const char* asked = std::getenv("TAVRIN_ORDER_REALTIME");
  if (!asked) return;
  std::istringstream list(asked);
  for (std::string what; std::getline(list, what, ',');) {
    if (what == "ui") Realtime(program);
    if (what == "bus") Realtime(SessionBusDaemon());
    if (what == "host") {
      for (pid_t tid : Tasks(getpid())) {
        if (Comm(getpid(), tid) == "gdbus") Realtime(tid);
      }
    }
    if (what != "gdbus") continue;
    for (pid_t tid : Tasks(program)) {
      if (Comm(program, tid) == "gdbus") Realtime(tid);
    }
  }
  std::printf("  real-time: %s\n", asked);
}

// One stop: when it was given (the server took the emergency key, or the tray host sent the
// choice) and when the program acted on it (its halt, or the switch); -1 for never.
struct Stop {
  int64_t given_ns = 0;
  int64_t acted_ns = -1;
  int64_t heard_ns = -1;  // when the bench's own listener had the key: the server's delivery
};

// The bench's hand on the Xvfb keyboard, and another program's window under the pointer for the
// clicks to land in; ends the bench where the display has no Xvfb keyboard.
std::pair<Display*, XDevice*> OpenDesk() {
  Display* input = XOpenDisplay(nullptr);
  XDevice* keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
  if (!keyboard) {
    std::fprintf(stderr, "no Xvfb keyboard on this display\n");
    std::exit(1);
  }
  testing_support::MakeClickTarget(input);
  return {input, keyboard};
}

class Bench {
 public:
  Bench(std::string program, int rounds, unsigned busy) : program_(std::move(program)), rounds_(rounds), busy_(busy) {}

  void Run(Place place) {
    auto [input, keyboard] = OpenDesk();
    std::unique_ptr<TrayHost> tray;
    std::string menu;
    if (place == Place::kTray) {
      tray = std::make_unique<TrayHost>();
      if (!tray->ok()) {
        std::printf("tray: no session bus\n");
        return;
      }
    }
    const fs::path trace = Start(input, place);
    if (tray) {
      menu = tray->Menu();
      if (menu.empty()) {
        std::printf("tray: the program's item never registered\n");
        testing_support::StopProcess(program_pid_);
        return;
      }
      RealtimeAsAsked(program_pid_);
    }
    auto key = [&](uint32_t vk, bool down) { testing_support::XvfbKey(input, keyboard, vk, down); };
    auto tap = [&](uint32_t vk) {
      key(vk, true);
      key(vk, false);
    };
    // A tray item's id, once the menu shows it.
    auto item = [&](const char* label) {
      gint32 id = -1;
      WaitFor([&] { return (id = tray->IdOf(menu, label)) >= 0; }, 10s);
      return id;
    };
    Recorder recorder(DisplayString(input));
    auto presses = [&] {
      const std::vector<Seen> seen = recorder.Peek();
      return std::count_if(seen.begin(), seen.end(),
                           [](const Seen& s) { return s.xtest && s.type == XI_RawButtonPress && s.detail == 1; });
    };
    std::vector<int64_t> tray_stops;
    double load_before = 0, load_after = 0;
    {
      Load load(busy_);
      std::this_thread::sleep_for(3s);
      load_before = LoadAverage();
      for (int round = 0; round < rounds_; ++round) {
        std::this_thread::sleep_for(350ms);  // a hotkey acts once per 300 ms
        if (round > 0 && !tray) tap(kSwitchKey);
        bool clicking = false;
        for (int attempt = 0; attempt < 5 && !clicking; ++attempt) {
          const auto before = presses();
          tap(kToggleKey);
          clicking = WaitFor([&] { return presses() >= before + 50; }, 5s);
        }
        if (!clicking) std::fprintf(stderr, "round %d: the output never clicked\n", round);
        if (!tray) {
          tap(kEmergencyKey);
          std::this_thread::sleep_for(400ms);
          continue;
        }
        const gint32 stop = item("Stop _Macro");
        tray_stops.push_back(SteadyNs());
        tray->Click(menu, stop);
        std::this_thread::sleep_for(400ms);
        tray->Click(menu, item("Start _Macro"));
        item("Stop _Macro");
      }
      load_after = LoadAverage();
    }
    std::this_thread::sleep_for(300ms);
    const std::vector<Seen> seen = recorder.Take();
    testing_support::StopProcess(program_pid_);
    XCloseDevice(input, keyboard);
    XCloseDisplay(input);
    const char* where = place == Place::kInFront ? "emergency key, window in front"
                        : place == Place::kMinimised ? "emergency key, window minimised"
                                                     : "the tray's Stop, window in the tray";
    std::printf("%s, %u busy threads a processor (load %.1f to %.1f):\n", where, busy_, load_before, load_after);
    const std::vector<TraceEntry> entries = testing_support::ReadTrace(trace);
    Judge(seen, entries, tray ? TrayStops(tray_stops, entries) : KeyStops(seen, entries));
  }

 private:
  fs::path Start(Display* input, Place place) {
    const char* dir = std::getenv("TAVRIN_DATA_DIR");
    const fs::path data = dir ? dir : fs::temp_directory_path();
    fs::remove(data / "sequences.json");
    std::ofstream(data / "config.json")
        << R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)"
        << (place == Place::kTray ? R"("hide_to_tray_on_minimize":true,)" : "")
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
      // As a user sends it to the tray after using it: minimised, the window goes there.
      if (place == Place::kTray) testing_support::MinimizeWindowOf(input, program_pid_);
    }
    return trace;
  }

  // Each press of the emergency key as the server took it, with the halt that followed.
  static std::vector<Stop> KeyStops(const std::vector<Seen>& seen, const std::vector<TraceEntry>& trace) {
    const auto halts = testing_support::OfKind(trace, "halt");
    const int key_code = static_cast<int>(platform::scan_evdev::VkToKeycode(kEmergencyKey));
    std::vector<Stop> stops;
    for (const Seen& k : seen) {
      if (k.xtest || k.type != XI_RawKeyPress || k.detail != key_code) continue;
      Stop stop{ServerNs(k.server_ms, k.arrived_ns), -1, k.arrived_ns};
      for (const TraceEntry& h : halts) {
        if (h.ns >= stop.given_ns) {
          stop.acted_ns = h.ns;
          break;
        }
      }
      stops.push_back(stop);
    }
    return stops;
  }

  // Each tray Stop as the host sent it, with the switch from the tray that followed.
  static std::vector<Stop> TrayStops(const std::vector<int64_t>& sent, const std::vector<TraceEntry>& trace) {
    std::vector<Stop> stops;
    for (const int64_t at : sent) {
      Stop stop{at, -1};
      for (const TraceEntry& e : testing_support::OfKind(trace, "switch")) {
        if (e.a == kTraySource && e.b == 0 && e.ns >= at) {
          stop.acted_ns = e.ns;
          break;
        }
      }
      stops.push_back(stop);
    }
    return stops;
  }

  // Each press the server took after a stop was given (and before the next press of the toggle
  // key), matched with the send that carried it: the n-th press from the program's XTest device
  // is the n-th the program handed over.
  static void Judge(const std::vector<Seen>& seen, const std::vector<TraceEntry>& trace,
                    const std::vector<Stop>& stops) {
    std::vector<int64_t> sent;  // per press handed over, when the system call that carried it began
    for (const TraceEntry& e : trace) {
      if (e.kind == "send") sent.insert(sent.end(), e.a, static_cast<int64_t>(e.c));
    }
    struct Press {
      int64_t taken_ns, sent_ns;
    };
    std::vector<Press> pressed;
    std::vector<int64_t> restarts;  // the toggle key's presses
    const int toggle_code = static_cast<int>(platform::scan_evdev::VkToKeycode(kToggleKey));
    for (const Seen& e : seen) {
      const int64_t at = ServerNs(e.server_ms, e.arrived_ns);
      if (e.xtest && e.type == XI_RawButtonPress && e.detail == 1) {
        pressed.push_back({at, pressed.size() < sent.size() ? sent[pressed.size()] : -1});
      } else if (!e.xtest && e.type == XI_RawKeyPress && e.detail == toggle_code) {
        restarts.push_back(at);
      }
    }
    int late_rounds = 0, server_backlog = 0, stop_late = 0, after_acting = 0;
    double latest_ms = 0;
    std::vector<double> acting_ms, heard_ms;
    size_t slowest = 0;
    for (size_t r = 0; r < stops.size(); ++r) {
      const Stop& stop = stops[r];
      if (stop.heard_ns >= 0) heard_ms.push_back(Ms(stop.heard_ns - stop.given_ns));
      if (stop.acted_ns >= 0) {
        acting_ms.push_back(Ms(stop.acted_ns - stop.given_ns));
        if (acting_ms.back() >= Ms(stops[slowest].acted_ns - stops[slowest].given_ns)) slowest = r;
      }
      int64_t until = INT64_MAX;
      for (const int64_t t : restarts) {
        if (t > stop.given_ns) {
          until = t;
          break;
        }
      }
      bool late = false;
      for (const Press& p : pressed) {
        // Taken in a later millisecond than the stop, before the clicker was started again.
        if (p.taken_ns < stop.given_ns / 1'000'000 * 1'000'000 + 1'000'000 || p.taken_ns >= until) continue;
        late = true;
        latest_ms = std::max(latest_ms, Ms(p.taken_ns - stop.given_ns));
        const char* kind = "not matched with a send";
        if (p.sent_ns >= 0 && p.sent_ns < stop.given_ns) {
          kind = "sent before the stop was given";
          ++server_backlog;
        } else if (p.sent_ns >= 0 && (stop.acted_ns < 0 || p.sent_ns < stop.acted_ns)) {
          kind = "sent before the program acted";
          ++stop_late;
        } else if (p.sent_ns >= 0) {
          kind = "SENT AFTER THE PROGRAM ACTED";
          ++after_acting;
        }
        std::printf("  round %zu: a press taken %+.0f ms after the stop; sent %+.1f ms, the program acted %+.1f ms: %s\n",
                    r, Ms(p.taken_ns - stop.given_ns), p.sent_ns >= 0 ? Ms(p.sent_ns - stop.given_ns) : 0.0,
                    stop.acted_ns >= 0 ? Ms(stop.acted_ns - stop.given_ns) : -1.0, kind);
      }
      late_rounds += late;
    }
    std::sort(acting_ms.begin(), acting_ms.end());
    std::printf(
        "  %zu stops, %d with presses taken after them (the latest %.0f ms after): %d sent before the stop was "
        "given, %d sent before the program acted, %d sent after it\n",
        stops.size(), late_rounds, latest_ms, server_backlog, stop_late, after_acting);
    if (!acting_ms.empty()) {
      std::printf("  from the stop to the program acting: median %.1f ms, max %.1f ms (round %zu; %zu of %zu acted)\n",
                  acting_ms[acting_ms.size() / 2], acting_ms.back(), slowest, acting_ms.size(), stops.size());
    }
    std::sort(heard_ms.begin(), heard_ms.end());
    if (!heard_ms.empty()) {
      std::printf(
          "  from the server taking the key to the bench's own listener having it: median %.1f ms, max %.1f ms\n",
          heard_ms[heard_ms.size() / 2], heard_ms.back());
    }
  }

  std::string program_;
  int rounds_;
  unsigned busy_;
  pid_t program_pid_ = -1;
  int starts_ = 0;
};

// A hold trigger pressed just before the emergency key, both in one read of the hooks: the halt
// comes first, and the hotkey tick finds the trigger down after it. Counted: the runs launched
// after a halt before the trigger's next press, and the presses the server took from 50 ms after
// the key until the trigger's release (a run's, which there should not be).
void RunTrigger(const std::string& program, int rounds, unsigned busy) {
  auto [input, keyboard] = OpenDesk();
  const char* dir = std::getenv("TAVRIN_DATA_DIR");
  const fs::path data = dir ? dir : fs::temp_directory_path();
  std::ofstream(data / "sequences.json") << "[]";
  std::ofstream(data / "config.json")
      << R"({"current":0,"global_config":{"auto_run_on_launch":true},"profiles":[{"name":"Stop","cfg":{)"
      << R"("emergency_stop_key":)" << kEmergencyKey << R"(},"sequences":[{"id":"s1","name":"held","loop_mode":2,)"
      << R"("activation_mode":1,"trigger_key":)" << kTriggerKey
      << R"(,"actions":[{"type":"MouseLeftClick","x":1650,"y":880,"click_use_pos":true},)"
      << R"({"type":"Delay","delay_ms":20}]}]}]})";
  const fs::path trace = data / "order-trace-trigger.txt";
  setenv("TAVRIN_TRACE", trace.c_str(), 1);
  const pid_t pid = testing_support::Spawn({program});
  unsetenv("TAVRIN_TRACE");
  testing_support::MinimizeWindowOf(input, pid);
  Recorder recorder(DisplayString(input));
  auto presses = [&] {
    const std::vector<Seen> seen = recorder.Peek();
    return std::count_if(seen.begin(), seen.end(),
                         [](const Seen& s) { return s.xtest && s.type == XI_RawButtonPress && s.detail == 1; });
  };
  const int trigger = static_cast<int>(platform::scan_evdev::VkToKeycode(kTriggerKey));
  const int emergency = static_cast<int>(platform::scan_evdev::VkToKeycode(kEmergencyKey));
  double load_before = 0, load_after = 0;
  {
    Load load(busy);
    std::this_thread::sleep_for(3s);
    load_before = LoadAverage();
    // The trigger acts once the program's loop runs.
    bool ready = false;
    for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
      const auto before = presses();
      testing_support::XvfbKey(input, keyboard, kTriggerKey, true);
      ready = WaitFor([&] { return presses() >= before + 3; }, 3s);
      testing_support::XvfbKey(input, keyboard, kTriggerKey, false);
      std::this_thread::sleep_for(300ms);
    }
    if (!ready) std::fprintf(stderr, "the trigger never started the sequence\n");
    for (int round = 0; round < rounds; ++round) {
      XTestFakeDeviceKeyEvent(input, keyboard, trigger, True, nullptr, 0, 0);
      XTestFakeDeviceKeyEvent(input, keyboard, emergency, True, nullptr, 0, 0);
      XTestFakeDeviceKeyEvent(input, keyboard, emergency, False, nullptr, 0, 0);
      XSync(input, False);
      std::this_thread::sleep_for(400ms);
      testing_support::XvfbKey(input, keyboard, kTriggerKey, false);
      std::this_thread::sleep_for(250ms);
    }
    load_after = LoadAverage();
  }
  std::this_thread::sleep_for(300ms);
  const std::vector<Seen> seen = recorder.Take();
  testing_support::StopProcess(pid);
  XCloseDevice(input, keyboard);
  XCloseDisplay(input);

  const std::vector<TraceEntry> entries = testing_support::ReadTrace(trace);
  const auto halts = testing_support::OfKind(entries, "halt");
  const auto starts = testing_support::OfKind(entries, "run-start");
  const auto edges = testing_support::EdgesOf(entries, kTriggerKey);
  int late_runs = 0;
  for (const TraceEntry& h : halts) {
    uint64_t until = UINT64_MAX;
    for (const TraceEntry& e : edges) {
      if (e.b == 1 && e.mark > h.mark) {
        until = e.mark;
        break;
      }
    }
    late_runs += std::any_of(starts.begin(), starts.end(),
                             [&](const TraceEntry& r) { return r.mark > h.mark && r.mark < until; });
  }
  // The presses of each round: from 50 ms after the emergency key to the trigger's release.
  int late_presses = 0, most = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].xtest || seen[i].type != XI_RawKeyPress || seen[i].detail != emergency) continue;
    const Time from = seen[i].server_ms + 50;
    int n = 0;
    for (size_t k = i + 1; k < seen.size(); ++k) {
      if (!seen[k].xtest && seen[k].type == XI_RawKeyRelease && seen[k].detail == trigger) break;
      n += seen[k].xtest && seen[k].type == XI_RawButtonPress && seen[k].detail == 1 && seen[k].server_ms >= from;
    }
    late_presses += n;
    most = std::max(most, n);
  }
  std::printf("a hold trigger pressed with the emergency key, %u busy threads a processor (load %.1f to %.1f):\n", busy,
              load_before, load_after);
  std::printf(
      "  %zu halts, %d followed by a run launched before the trigger's next press; %d presses taken while "
      "the trigger was held from 50 ms after the key (at most %d in one round)\n",
      halts.size(), late_runs, late_presses, most);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [rounds] [busy threads per processor] [front,minimised,tray,trigger]\n",
                 argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
  const unsigned busy = argc > 3 ? static_cast<unsigned>(std::max(0, std::atoi(argv[3]))) : 4;
  const std::string only = argc > 4 ? argv[4] : "front,minimised,tray,trigger";
  Bench bench(argv[1], rounds, busy);
  if (only.find("front") != std::string::npos) bench.Run(Place::kInFront);
  if (only.find("minimised") != std::string::npos) bench.Run(Place::kMinimised);
  if (only.find("tray") != std::string::npos) bench.Run(Place::kTray);
  if (only.find("trigger") != std::string::npos) RunTrigger(argv[1], rounds, busy);
  return 0;
}
