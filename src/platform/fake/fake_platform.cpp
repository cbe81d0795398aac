/*
 * Keeps the simulated folders, monitors and clocks in one shared state and answers the platform's
 * queries from it. Access goes through Ready, which fills in the start values once, so queries
 * work even before the first Reset. Setters and queries take the mutex and queries return copies,
 * while FolderPaths hands out a bare reference. The steady clock moves only by AdvanceNanos here,
 * and the tick count is worked out from it. Reset restores this state first and then calls the
 * resets of the fake's other parts.
 */
#include "platform/fake/fake_platform.h"

#include <stdlib.h>

#include <mutex>

#include "platform/fake/fake_internal.h"
#include "platform/folders.h"

namespace platform::fake {
namespace {

struct State {
  std::mutex mutex;
  Folders folders;
  std::vector<Monitor> monitors;
  int monitor_error = 0;
  LocalTime local;
  int64_t epoch_seconds = 0;
  int64_t steady_nanos = 0;
};

State& S() {
  static State* state = new State;  // outlives every thread that may still ask at exit
  return *state;
}

std::string TestDataFolder() {
  // Read at each reset; an empty value counts as unset.
  if (const char* dir = getenv("TAVRIN_DATA_DIR"); dir && *dir) return dir;
  // Made once per process, so later resets reuse the same folder. mkdtemp writes the name into the
  // pattern, which must therefore be a writable array.
  static const std::string made = [] {
    char pattern[] = "/tmp/tavrin-fake-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp");
  }();
  return made;
}

// The caller holds the mutex.
void ResetLocked(State& s) {
  const std::string data = TestDataFolder();
  s.folders = {data, data + "/share", data + "/tmp", data + "/config", data + "/runtime", data + "/state"};
  s.monitors = {Monitor{"DP-1", 0, 0, 1920, 1080, true}};
  s.monitor_error = 0;
  s.local = LocalTime{2026, 3, 14, 9, 5, 3, 0, 6};
  s.epoch_seconds = 1773479103;  // 2026-03-14 09:05:03 UTC
  s.steady_nanos = 1'000'000'000;
}

State& Ready() {
  static std::once_flag once;
  State& s = S();
  // The first call takes the mutex itself, so Ready must be called before locking, never under the
  // lock.
  std::call_once(once, [&] {
    std::lock_guard lock(s.mutex);
    ResetLocked(s);
  });
  return s;
}

}  // namespace

void Reset() {
  {
    // The inner scope frees the mutex before the other resets run; one that asked for the time or
    // the monitors would otherwise deadlock.
    State& s = Ready();
    std::lock_guard lock(s.mutex);
    ResetLocked(s);
  }
  ResetUi();
  ResetDisplays();
  ResetOverlays();
  ResetDevices();
  ResetClipboardAndKeys();
  ResetHooks();
  ResetDesktop();
  ResetScreen();
  ResetUserInput();
}

Folders& FolderPaths() { return Ready().folders; }

void SetMonitors(std::vector<Monitor> monitors, int error) {
  State& s = Ready();
  std::lock_guard lock(s.mutex);
  s.monitors = std::move(monitors);
  s.monitor_error = error;
}

void SetLocalTime(const LocalTime& time, int64_t epoch_seconds) {
  State& s = Ready();
  std::lock_guard lock(s.mutex);
  s.local = time;
  s.epoch_seconds = epoch_seconds;
}

void AdvanceNanos(int64_t nanos) {
  State& s = Ready();
  std::lock_guard lock(s.mutex);
  s.steady_nanos += nanos;
}

}  // namespace platform::fake

namespace platform {

using fake::Ready;

namespace {

// Threads a test left running (a sleep-overrun report, say) may ask while the next test resets.
std::string Folder(std::string fake::Folders::*field) {
  auto& s = Ready();
  std::lock_guard lock(s.mutex);
  return s.folders.*field;
}

}  // namespace

std::string DataFolder() { return Folder(&fake::Folders::data); }
std::string LocalDataRoot() { return Folder(&fake::Folders::local_data_root); }
std::string TempFolder() { return Folder(&fake::Folders::temp); }
std::string ConfigFolder() { return Folder(&fake::Folders::config); }
std::string RuntimeFolder() { return Folder(&fake::Folders::runtime); }
std::string StateFolder() { return Folder(&fake::Folders::state); }

std::vector<Monitor> ListMonitors(int* error) {
  auto& s = Ready();
  std::lock_guard lock(s.mutex);
  if (error) *error = s.monitor_error;
  // Any error code hides the monitors, though they stay stored.
  return s.monitor_error ? std::vector<Monitor>{} : s.monitors;
}

// The fake's monitors are read for every call: a test may change them at any time.
VirtualScreen CurrentVirtualScreen() { return DescribeVirtualScreen(ListMonitors()); }

LocalTime Now() {
  auto& s = Ready();
  std::lock_guard lock(s.mutex);
  return s.local;
}

int64_t WallClockSeconds() {
  auto& s = Ready();
  std::lock_guard lock(s.mutex);
  return s.epoch_seconds;
}

int64_t SteadyNanos() {
  auto& s = Ready();
  std::lock_guard lock(s.mutex);
  return s.steady_nanos;
}

// Rounds down: the start value of 1'000'000'000 ns gives 1000, and 999'999 ns more still gives
// 1000.
uint64_t TickCountMs() { return static_cast<uint64_t>(SteadyNanos() / 1'000'000); }

}  // namespace platform
