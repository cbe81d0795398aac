// Typing by a sequence, as the X server and the desktop see it: the whole program on the desktop
// it is started on, its keys pressed through the Xvfb keyboard device as a person's would be, the
// typed text going to another program's window. Figures are printed, never asserted.
//
// cut: a TypeText step of 2,090 characters typed at once, started by its trigger key; 30 ms after
// the first character reaches the server the emergency key goes down. Per round: how many
// characters the server took after the key, and how late the last one came.
//
// keymap: a sequence clicking where the pointer is and typing "Hello Tavrin 42" in an endless
// loop with a 0 ms delay, and the same in lower case. Per loop: the keyboard-map changes a second that every client is told of, the
// window manager's processor time, whether a person's pointer moves stay frozen, and whether a
// key or a button is still held once the emergency key has stopped the loop.
//
// Usage: tavrin_typing_bench <program> cut [rounds]
//        tavrin_typing_bench <program> keymap <window manager pid> [seconds]
// (bench/run_stop_bench.sh runs the first, bench/run_typing_bench.sh the second)
#include <poll.h>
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

#include <X11/XKBlib.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testing_support::Recorder;
using testing_support::Seen;

constexpr uint32_t kTriggerKey = 117;    // F6: starts the typing sequence
constexpr uint32_t kEmergencyKey = 120;  // F9

int KeycodeOf(uint32_t vk) { return static_cast<int>(platform::scan_evdev::VkToKeycode(vk)); }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The program with one sequence: `steps` (JSON step records), started by the trigger key.
pid_t StartProgram(Display* input, const std::string& program, const std::string& steps, int loop_mode) {
  const char* dir = std::getenv("TAVRIN_DATA_DIR");
  const fs::path data = dir ? dir : fs::temp_directory_path();
  std::ofstream(data / "config.json") << R"({"current":0,"global_config":{},"profiles":[{"name":"Typing","cfg":{)"
                                      << R"("emergency_stop_key":)" << kEmergencyKey << "}}]}";
  std::ofstream(data / "sequences.json") << R"([{"id":"s2026121800000000001","name":"Typing","enabled":true,)"
                                         << R"("trigger_key":)" << kTriggerKey << R"(,"activation_mode":0,)"
                                         << R"("loop_mode":)" << loop_mode << R"(,"actions":[)" << steps << "]}]";
  const pid_t pid = testing_support::Spawn({program});
  WaitFor([&] { return testing_support::ActiveWindow(input) != 0; }, 30s);
  std::this_thread::sleep_for(5s);  // the page needs a moment more
  return pid;
}

// Another program's window, active, for the typed text to go to.
void FocusOtherWindow(Display* input) {
  const Window other = testing_support::MakeOtherWindow(input);
  testing_support::RequestActivation(input, other);
  WaitFor([&] { return testing_support::ActiveWindow(input) == other; }, 5s);
}

bool IsModifierKeycode(int keycode) { return keycode == 50 || keycode == 62 || keycode == 92 || keycode == 108; }

struct Figures {
  std::vector<long> values;
  void Print(const char* what, const char* unit) const {
    if (values.empty()) {
      std::printf("  %-44s no samples\n", what);
      return;
    }
    std::vector<long> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %-44s median %5ld %s, max %5ld %s (%zu rounds)\n", what, sorted[sorted.size() / 2], unit,
                sorted.back(), unit, sorted.size());
  }
};

void Cut(const std::string& program, int rounds) {
  Display* input = XOpenDisplay(nullptr);
  XDevice* keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
  if (!keyboard) {
    std::fprintf(stderr, "no Xvfb keyboard on this display\n");
    std::exit(1);
  }
  // 2,090 characters: words with capitals, on the keyboard's two levels.
  std::string text;
  while (text.size() < 2090) text += "The quick brown Fox jumps over the lazy Dog 42 times. ";
  text.resize(2090);
  const pid_t pid = StartProgram(input, program,
                                 R"({"type":"TypeText","type_num":13,"text_to_type":)" + JsonString(text) + "}", 0);
  FocusOtherWindow(input);
  Recorder recorder(DisplayString(input));
  auto key = [&](uint32_t vk, bool down) { testing_support::XvfbKey(input, keyboard, vk, down); };
  Figures after, late;
  const int emergency_code = KeycodeOf(kEmergencyKey);
  for (int round = 0; round < rounds; ++round) {
    recorder.Take();
    key(kTriggerKey, true);
    key(kTriggerKey, false);
    const bool began = WaitFor(
        [&] {
          const std::vector<Seen> seen = recorder.Peek();
          return std::any_of(seen.begin(), seen.end(),
                             [](const Seen& s) { return s.xtest && s.type == XI_RawKeyPress; });
        },
        3s);
    if (!began) continue;
    std::this_thread::sleep_for(30ms);
    key(kEmergencyKey, true);
    key(kEmergencyKey, false);
    // Until the server has taken no typed key for half a second (a minute at most).
    size_t count_then = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    WaitFor(
        [&] {
          const size_t now_count = recorder.Peek().size();
          if (now_count != count_then) {
            count_then = now_count;
            quiet_since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - quiet_since > 500ms;
        },
        60s);
    const std::vector<Seen> seen = recorder.Take();
    const auto at = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) {
      return !s.xtest && s.type == XI_RawKeyPress && s.detail == emergency_code;
    });
    if (at == seen.end()) continue;
    long count = 0;
    Time last = at->server_ms;
    for (auto it = at + 1; it != seen.end(); ++it) {
      if (!it->xtest || it->type != XI_RawKeyPress || IsModifierKeycode(it->detail)) continue;
      ++count;
      last = std::max(last, it->server_ms);
    }
    after.values.push_back(count);
    late.values.push_back(static_cast<long>(last - at->server_ms));
    std::this_thread::sleep_for(400ms);
  }
  testing_support::StopProcess(pid);
  XCloseDevice(input, keyboard);
  XCloseDisplay(input);
  std::printf("typing 2,090 characters at once, the emergency key 30 ms into it:\n");
  after.Print("characters the server took after the key", "chars");
  late.Print("the last one after the key", "ms");
}

// The processor time of a process so far, in clock ticks.
long ProcessTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += line[i];
    }
  }
  // utime and stime are the 14th and 15th fields; fields[0] here is the 3rd.
  return fields.size() > 12 ? std::atol(fields[11].c_str()) + std::atol(fields[12].c_str()) : 0;
}

// The Xvfb pointer device, moved as a person's mouse.
XDevice* OpenXvfbPointer(Display* display) {
  XDevice* pointer = nullptr;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (std::string(info[i].name) == "Xvfb mouse") pointer = XOpenDevice(display, info[i].deviceid);
  }
  XIFreeDeviceInfo(info);
  return pointer;
}

void Keymap(const std::string& program, pid_t window_manager, int seconds, const std::string& text) {
  Display* input = XOpenDisplay(nullptr);
  XDevice* keyboard = input ? testing_support::OpenXvfbKeyboard(input) : nullptr;
  XDevice* pointer = input ? OpenXvfbPointer(input) : nullptr;
  if (!keyboard || !pointer) {
    std::fprintf(stderr, "no Xvfb keyboard or mouse on this display\n");
    std::exit(1);
  }
  // A click where the pointer is, the text, no delay: over and over.
  const pid_t pid = StartProgram(input, program,
                                 R"({"type":"MouseLeftClick","type_num":2},)"
                                 R"({"type":"TypeText","type_num":13,"text_to_type":)" +
                                     JsonString(text) + R"(},{"type":"Delay","type_num":0,"delay_ms":0})",
                                 2);
  FocusOtherWindow(input);
  // A listener of its own that hears of every change of the keyboard map.
  Display* listen = XOpenDisplay(nullptr);
  int opcode = 0, xkb_event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  XkbQueryExtension(listen, &opcode, &xkb_event, &error, &major, &minor);
  XkbSelectEvents(listen, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
  XSync(listen, False);
  std::atomic<bool> stop{false};
  // One change comes as a notice for each keyboard device (the core keyboard's twice after a
  // change through XKB): the changes are counted by the notices of one of them.
  int xvfb_keyboard = -1;
  {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(listen, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (std::string(info[i].name) == "Xvfb keyboard") xvfb_keyboard = info[i].deviceid;
    }
    XIFreeDeviceInfo(info);
  }
  std::atomic<long> map_changes{0};
  auto changes_so_far = [&] { return map_changes.load(); };
  std::thread counter([&] {
    pollfd fd{ConnectionNumber(listen), POLLIN, 0};
    while (!stop) {
      poll(&fd, 1, 20);
      while (XPending(listen) > 0) {
        XEvent e;
        XNextEvent(listen, &e);
        if (e.type == xkb_event && reinterpret_cast<XkbAnyEvent*>(&e)->xkb_type == XkbMapNotify &&
            reinterpret_cast<XkbMapNotifyEvent*>(&e)->device == xvfb_keyboard) {
          ++map_changes;
        }
      }
    }
  });
  Recorder recorder(DisplayString(input));
  auto key = [&](uint32_t vk, bool down) { testing_support::XvfbKey(input, keyboard, vk, down); };
  key(kTriggerKey, true);
  key(kTriggerKey, false);
  std::this_thread::sleep_for(1s);  // the loop under way
  recorder.Take();
  const long changes_before = changes_so_far();
  const long wm_before = ProcessTicks(window_manager);
  // A person's pointer, moved every 100 ms: a move that XQueryPointer does not show 50 ms later
  // is a frozen pointer.
  int moves = 0, frozen = 0;
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < std::chrono::seconds(seconds)) {
    const int x = 600 + (moves % 2) * 200, y = 500 + (moves % 2) * 100;
    int axes[2] = {x, y};
    XTestFakeDeviceMotionEvent(input, pointer, False, 0, axes, 2, 0);
    XSync(input, False);
    ++moves;
    std::this_thread::sleep_for(50ms);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(input, DefaultRootWindow(input), &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (rx != x || ry != y) ++frozen;
    std::this_thread::sleep_for(50ms);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const long changes = changes_so_far() - changes_before;
  const long wm_ticks = ProcessTicks(window_manager) - wm_before;
  const std::vector<Seen> seen = recorder.Take();
  const long typed = std::count_if(seen.begin(), seen.end(), [](const Seen& s) {
    return s.xtest && s.type == XI_RawKeyPress && !IsModifierKeycode(s.detail);
  });
  key(kEmergencyKey, true);
  key(kEmergencyKey, false);
  std::this_thread::sleep_for(500ms);
  char keys[32] = {};
  XQueryKeymap(input, keys);
  int held_keys = 0;
  for (int code = 8; code < 256; ++code) held_keys += (keys[code / 8] >> (code % 8)) & 1;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(input, DefaultRootWindow(input), &root, &child, &rx, &ry, &wx, &wy, &mask);
  const bool button_held = (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  stop = true;
  counter.join();
  testing_support::StopProcess(pid);
  XCloseDisplay(listen);
  XCloseDevice(input, pointer);
  XCloseDevice(input, keyboard);
  XCloseDisplay(input);
  std::printf("endless loop clicking and typing \"%s\", 0 ms delay, %.1f s:\n", text.c_str(), elapsed);
  std::printf("  characters typed                             %.0f a second\n", typed / elapsed);
  std::printf("  keyboard-map changes                         %.1f a second (%ld)\n", changes / elapsed, changes);
  std::printf("  window manager's processor time              %.2f s of %.1f s (%.1f %%)\n",
              static_cast<double>(wm_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)), elapsed,
              100.0 * static_cast<double>(wm_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed);
  std::printf("  pointer moves not shown 50 ms later          %d of %d\n", frozen, moves);
  std::printf("  held after the emergency key                 %d key(s), %s\n", held_keys,
              button_held ? "a button" : "no button");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program> cut [rounds] | keymap <window manager pid> [seconds]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], mode = argv[2];
  if (mode == "cut") {
    Cut(program, argc > 3 ? std::max(1, std::atoi(argv[3])) : 10);
    return 0;
  }
  if (mode == "keymap" && argc > 3) {
    const pid_t wm = static_cast<pid_t>(std::atoi(argv[3]));
    const int seconds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    Keymap(program, wm, seconds, "Hello Tavrin 42");
    Keymap(program, wm, seconds, "hello tavrin 42");
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
