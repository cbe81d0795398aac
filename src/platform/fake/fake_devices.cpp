// The fake's input, processor, timer, thread and window facilities.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/threads.h"
#include "platform/vk_scan_table.h"

namespace platform::fake {
namespace {

// State of the simulated input, processor, timers and window in front, guarded by one
// non-recursive mutex. The functions below reach it through Ready, which fills in the defaults
// first; a new field needs a line in ResetLocked too, or it leaks from one test into the next.
struct Devices {
  std::mutex mutex;
  std::vector<std::vector<Input>> calls;
  // What injected input holds down: virtual keys, and buttons as kHeldButton + their down flag.
  std::set<uint32_t> held;
  // Negative means no limit; 0 makes SendInput insert nothing.
  int insert_limit = -1;
  InputObserver observer;
  SleepObserver sleep_observer;
  std::function<void()> slow_answer;
  int64_t answer_delay = 0;
  std::vector<std::pair<uint32_t, CpuidRegs>> cpuid;
  uint64_t tsc = 0;
  WindowId foreground = 0;
  int foreground_calls = 0;
  bool foreground_announced = true;
  bool foreground_watched = false;
  FineTimerCalls fine_timer_calls;
  std::vector<TimerCall> timer_calls;
  int period_depth = 0;
  OwnInputHold own_hold;
};

Devices& D() {
  static Devices* devices = new Devices;  // outlives threads still running at exit
  return *devices;
}

// Grants whatever resolution is asked for and logs the request. It takes the mutex itself, so a
// caller copies the function table out through LookupFineTimerCalls and calls this after the lock
// is gone.
FineTimerResult FakeFineTimers(bool on, std::chrono::nanoseconds resolution) {
  std::lock_guard lock(D().mutex);
  D().timer_calls.push_back({resolution, on});
  return {true, resolution};
}

// A desktop system's default timer: 15.625 ms, down to 0.5 ms on request.
bool FakeResolutions(TimerResolutions* out) {
  out->coarsest = std::chrono::microseconds(15'625);
  out->finest = std::chrono::microseconds(500);
  out->current = std::chrono::microseconds(15'625);
  return true;
}

// The caller holds d.mutex. The fine timer table is also put back, which undoes replacements made
// through FakeFineTimerCalls.
void ResetLocked(Devices& d) {
  d.calls.clear();
  d.held.clear();
  d.insert_limit = -1;
  d.observer = nullptr;
  d.sleep_observer = nullptr;
  d.slow_answer = nullptr;
  d.answer_delay = 0;
  d.cpuid.clear();
  d.tsc = 0;
  d.foreground = 0;
  d.foreground_calls = 0;
  d.foreground_announced = true;
  d.foreground_watched = false;
  d.fine_timer_calls = FineTimerCalls{&FakeFineTimers, &FakeResolutions, nullptr};
  d.timer_calls.clear();
  d.period_depth = 0;
  d.own_hold = {};
}

// Sets the defaults once, on first use, so the fake works even when no test has called
// ResetDevices; the timer table in particular would otherwise lack its functions. It takes the
// mutex on that first call, so it must not be called with the mutex held.
Devices& Ready() {
  static std::once_flag once;
  Devices& d = D();
  std::call_once(once, [&] {
    std::lock_guard lock(d.mutex);
    ResetLocked(d);
  });
  return d;
}

}  // namespace

namespace {
// Atomic and outside Devices, so SleepFor can read it without taking the mutex.
std::atomic<bool> s_sleeps_advance{true};
}  // namespace

void SetSleepsAdvanceClock(bool advance) { s_sleeps_advance = advance; }
bool SleepsAdvanceClock() { return s_sleeps_advance; }

void ResetDevices() {
  s_sleeps_advance = true;
  // Runs before the devices' mutex is taken, so the typing state is not reset under it.
  ResetTyping();
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  ResetLocked(d);
}

namespace {

// The buttons' down flags, kept apart from the key codes; and the key a unicode record presses.
constexpr uint32_t kHeldButton = 0x10000;
// Both marks lie above the 16-bit range, so button and typing entries share the set with virtual
// keys without clashing. A left button is stored as 0x10000 + 0x2 = 0x10002.
constexpr uint32_t kHeldTypingKey = 0x20000;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The characters that the unicode down records of a call type, pairs joined.
thread_local uint32_t t_high_surrogate = 0;
// Works on a copy of the pending high surrogate and does not store it back: PrepareTyping can look
// ahead without disturbing the thread's state, and SendInput leaves the update to TakenRecords.
std::vector<uint32_t> CharactersTyped(const Input* records, size_t count) {
  std::vector<uint32_t> characters;
  uint32_t high = t_high_surrogate;
  for (size_t i = 0; i < count; ++i) {
    const KeybdInput& ki = records[i].ki;
    if (records[i].type != INPUT_KEYBOARD || !(ki.flags & KEYEVENTF_UNICODE) || (ki.flags & KEYEVENTF_KEYUP)) continue;
    if (IsHighSurrogate(ki.scan)) {
      high = ki.scan;
      continue;
    }
    // The units D83D and DE00 join to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate
    // with no high one before it is dropped.
    if (!IsLowSurrogate(ki.scan)) characters.push_back(ki.scan);
    else if (high != 0) characters.push_back(0x10000 + ((high - 0xD800) << 10) + (ki.scan - 0xDC00u));
    high = 0;
  }
  return characters;
}

// Which records of a call the system takes: a unicode record whose character cannot be typed
// is left out, as the real layer leaves it.
std::vector<Input> TakenRecords(const Input* records, uint32_t count) {
  std::vector<Input> taken;
  bool pressed = false;
  for (uint32_t i = 0; i < count; ++i) {
    const Input& record = records[i];
    const KeybdInput& ki = record.ki;
    if (record.type != INPUT_KEYBOARD || !(ki.flags & KEYEVENTF_UNICODE)) {
      taken.push_back(record);
      continue;
    }
    const bool up = (ki.flags & KEYEVENTF_KEYUP) != 0;
    if (IsHighSurrogate(ki.scan)) {
      // Only the press is remembered; its release leaves it pending, so the order high down, high
      // up, low down, low up still joins. As the value is per thread, a pair may also be split
      // over two calls.
      if (!up) t_high_surrogate = ki.scan;
      taken.push_back(record);
    } else if (up) {
      if (pressed || IsLowSurrogate(ki.scan)) taken.push_back(record);
      pressed = false;
    } else {
      uint32_t character = ki.scan;
      if (IsLowSurrogate(ki.scan)) {
        // A low surrogate without a pending high one becomes character 0, which is refused below.
        character = t_high_surrogate ? 0x10000 + ((t_high_surrogate - 0xD800) << 10) + (ki.scan - 0xDC00u) : 0;
      }
      // Each down record that is not a high surrogate uses up the pending half, so a stray one
      // cannot pair with a later unit.
      t_high_surrogate = 0;
      pressed = character != 0 && Typeable(character);
      if (pressed) taken.push_back(record);
    }
  }
  return taken;
}

}  // namespace

// Keeps the set of what injected input holds down. Being a set, it counts a repeated press once
// and ignores a release of something not held. For Devices::held the caller holds the mutex.
void NoteHeld(std::set<uint32_t>& held, const Input& record) {
  if (record.type == INPUT_KEYBOARD) {
    if (record.ki.flags & KEYEVENTF_UNICODE) {
      // The first half of a pair presses nothing yet; the low surrogate that completes the
      // character makes the entry.
      if (IsHighSurrogate(record.ki.scan)) return;
      // All unicode typing shares one entry, so two presses without a release count as one held
      // key.
      if (record.ki.flags & KEYEVENTF_KEYUP) held.erase(kHeldTypingKey);
      else held.insert(kHeldTypingKey);
      return;
    }
    if (record.ki.flags & KEYEVENTF_KEYUP) {
      held.erase(record.ki.vk);
    } else {
      held.insert(record.ki.vk);
    }
    return;
  }
  static constexpr std::pair<uint32_t, uint32_t> kButtons[] = {{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
                                                               {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
                                                               {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
                                                               {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP}};
  for (const auto& [down, up] : kButtons) {
    if (record.mi.flags & down) held.insert(kHeldButton + down);
    if (record.mi.flags & up) held.erase(kHeldButton + down);
  }
}

void SetOwnInputHold(OwnInputHold hold) {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  d.own_hold = hold;
}

size_t HeldSyntheticInput() {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.held.size();
}

std::vector<std::vector<Input>> SendInputCalls() {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.calls;
}

std::vector<Input> SentInputs() {
  std::vector<Input> all;
  // Flattens the calls as the program passed them, so records that were cut off by the insert
  // limit, held back or not typeable are included.
  for (const auto& call : SendInputCalls()) all.insert(all.end(), call.begin(), call.end());
  return all;
}

void ClearSentInputs() {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.calls.clear();
}

void SetInsertLimit(int limit) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.insert_limit = limit;
}

void SetInputObserver(InputObserver observer) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.observer = std::move(observer);
}

void SetSlowInputAnswer(std::function<void()> wait) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.slow_answer = std::move(wait);
}

void SetInputAnswerDelay(int64_t nanos) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.answer_delay = nanos;
}

void SetSleepObserver(SleepObserver observer) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.sleep_observer = std::move(observer);
}

void NotifySleep(int64_t nanos) {
  SleepObserver observer;
  {
    Devices& d = Ready();
    std::lock_guard lock(d.mutex);
    // Copied out and called without the lock, so the observer may use other functions of the fake,
    // such as AdvanceTsc or SetForegroundWindow.
    observer = d.sleep_observer;
  }
  if (observer) observer(nanos);
}

void SetCpuid(uint32_t leaf, CpuidRegs regs) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  // Replaces an existing entry, so a leaf appears at most once and Cpuid can stop at its first
  // match.
  for (auto& entry : d.cpuid) {
    if (entry.first == leaf) {
      entry.second = regs;
      return;
    }
  }
  d.cpuid.emplace_back(leaf, regs);
}

void SetTsc(uint64_t value) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.tsc = value;
}

void AdvanceTsc(uint64_t ticks) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.tsc += ticks;
}

void SetForegroundWindow(WindowId window) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.foreground = window;
}

int ForegroundWindowCalls() {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.foreground_calls;
}

void SetForegroundAnnounced(bool announced) {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  d.foreground_announced = announced;
}

bool ForegroundWatched() {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.foreground_watched;
}

// Gives access to the table itself, so a test can swap single functions in it before the program
// fetches its copy through LookupFineTimerCalls.
FineTimerCalls& FakeFineTimerCalls() { return Ready().fine_timer_calls; }

std::vector<TimerCall> TimerCalls() {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.timer_calls;
}

int TimePeriodDepth() {
  Devices& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.period_depth;
}

}  // namespace platform::fake

namespace platform {

using fake::Ready;

// Runs in stages that each take the lock briefly: cut to the insert limit, drop what is held back,
// prepare the characters, record the call, then deliver. The lock is free while the characters are
// prepared and while the records are delivered.
uint32_t SendInput(uint32_t count, const Input* inputs, int size) {
  if (size != kInputSize || !inputs || count == 0) return 0;
  fake::InputObserver observer;
  std::vector<Input> inserted;
  uint32_t n = count;
  {
    auto& d = Ready();
    std::lock_guard lock(d.mutex);
    if (d.insert_limit >= 0) n = std::min<uint32_t>(count, static_cast<uint32_t>(d.insert_limit));
  }
  // As on the real layer, what the program's own input is held back from never reaches the
  // desktop, and counts as taken.
  std::vector<Input> going;
  {
    auto& d = Ready();
    std::lock_guard lock(d.mutex);
    for (uint32_t i = 0; i < n; ++i) {
      // A copy, because the caller's records are const; what HoldPresses leaves in it is what goes
      // on.
      Input record = inputs[i];
      if (HoldPresses(record, d.own_hold) != Holding::kHeld) going.push_back(record);
    }
  }
  const uint32_t held_back = n - static_cast<uint32_t>(going.size());
  // Has to come before TakenRecords, both to make characters typeable and because the pending
  // surrogate is still the one from before this call.
  fake::ReadyToType(fake::CharactersTyped(going.data(), static_cast<uint32_t>(going.size())));
  {
    auto& d = Ready();
    std::lock_guard lock(d.mutex);
    inserted = fake::TakenRecords(going.data(), static_cast<uint32_t>(going.size()));
    // Logs the caller's records in full, before any cut, while the held set below follows only
    // what was really inserted.
    d.calls.emplace_back(inputs, inputs + count);
    for (const Input& record : inserted) fake::NoteHeld(d.held, record);
    observer = d.observer;
  }
  // Each record is applied, observed and delivered before the next one, so whoever receives it
  // sees the state at that point and not the end of the batch. No lock is held, so receivers may
  // call SendInput again.
  for (const Input& record : inserted) {
    fake::MoveCursorBy(record);
    if (observer) observer(record, true);
    fake::DeliverInjected(record);
  }
  // With 5 records, a limit of 4, one held back and one not typeable, 3 go on and 2 are inserted,
  // and the answer is 2 + 1 = 3.
  return static_cast<uint32_t>(inserted.size()) + held_back;
}

OwnInputHold OwnInputHeld() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.own_hold;
}

uint32_t ReleaseHeldSyntheticInput() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  // Empties the record of held input and returns how many entries it had. No release records are
  // made, so SendInputCalls does not grow and observers hear nothing.
  return static_cast<uint32_t>(std::exchange(d.held, {}).size());
}

// The fake takes every record inside SendInput; a test may make the answer slow. As on the real
// layer, only a question asked on the calling thread waits for an answer.
thread_local bool t_asked = false;
thread_local int64_t t_answer_at = 0;
void AskInputTaken() {
  // Settles an earlier question first, waiting for it if need be; otherwise its answer time would
  // be overwritten.
  if (t_asked) InputTaken(true);  // one question at a time
  t_asked = true;
  int64_t delay = 0;
  {
    auto& d = Ready();
    std::lock_guard lock(d.mutex);
    delay = d.answer_delay;
  }
  // Asked at 10'000 ns with a delay of 2'000, the answer is due at 12'000.
  t_answer_at = delay > 0 ? SteadyNanos() + delay : 0;  // 0: answered at once
}
bool InputTaken(bool wait) {
  // With no question open on this thread there is nothing to wait for.
  if (!t_asked) return true;
  std::function<void()> slow;
  {
    auto& d = Ready();
    std::lock_guard lock(d.mutex);
    slow = d.slow_answer;
  }
  // A slow answer is never ready for a caller that only polls. The question stays open, so a later
  // call with wait runs the test's function and settles it.
  if (slow && !wait) return false;
  if (slow) slow();
  if (const int64_t now = SteadyNanos(); t_answer_at != 0 && now < t_answer_at) {
    if (!wait) return false;
    // Waiting moves the simulated clock forward by just the time that is left, not by the whole
    // delay.
    fake::AdvanceNanos(t_answer_at - now);
  }
  t_asked = false;
  return true;
}

uint32_t SendInputAsking(uint32_t count, const Input* inputs, int size) {
  const uint32_t inserted = SendInput(count, inputs, size);
  AskInputTaken();
  return inserted;
}

void PrepareTyping(const char16_t* units, size_t count) {
  if (!units || count == 0) return;
  // Builds press records only, since CharactersTyped skips releases, and hands the joined
  // characters to ReadyToType without sending anything or touching the log of calls.
  std::vector<Input> downs(count);
  for (size_t i = 0; i < count; ++i) {
    downs[i].type = INPUT_KEYBOARD;
    downs[i].ki = KeybdInput{};
    downs[i].ki.scan = units[i];
    downs[i].ki.flags = KEYEVENTF_UNICODE;
  }
  fake::ReadyToType(fake::CharactersTyped(downs.data(), count));
}

uint32_t MapVirtualKey(uint32_t code, uint32_t map_type) { return vk_scan::Map(code, map_type); }

CpuidRegs Cpuid(uint32_t leaf) {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  for (const auto& entry : d.cpuid) {
    if (entry.first == leaf) return entry.second;
  }
  return {};
}

uint64_t ReadTsc() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  // The counter stands still unless SetTsc or AdvanceTsc moves it; sleeping and pausing advance
  // only the nanosecond clock.
  return d.tsc;
}

uint64_t ReadTscSerialised() { return ReadTsc(); }

// The steady clock counts nanoseconds, which is why the frequency below must be 1'000'000'000.
int64_t PerformanceCounter() { return SteadyNanos(); }
int64_t PerformanceFrequency() { return 1'000'000'000; }
// The simulated system knows no rate of its own: calibration takes its other ways.
int64_t SystemTscRate() { return 0; }
// Time passes while a thread spins, so that waits that spin to a deadline end.
void CpuPause() {
  fake::AdvanceNanos(fake::kPauseNanos);
  std::this_thread::yield();
}

void SleepMs(uint32_t ms) { SleepFor(std::chrono::milliseconds(ms)); }
void SleepFor(std::chrono::nanoseconds duration) {
  // A zero or negative duration returns before the observer is told, so such sleeps go unnoticed
  // by tests.
  if (duration <= std::chrono::nanoseconds::zero()) return;
  if (fake::SleepsAdvanceClock()) {
    fake::AdvanceNanos(duration.count());
  } else {
    // With the clock not driven by sleeps, the thread really sleeps, but for at most 1 ms. A 20 ms
    // request still reports its full 20'000'000 ns to the observer.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(duration, std::chrono::milliseconds(1)));
  }
  fake::NotifySleep(duration.count());
}

bool MillisecondTimers(bool on) {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  // A balanced program brings the depth back to 0; TimePeriodDepth shows what is still on.
  d.period_depth += on ? 1 : -1;
  return true;
}

FineTimerCalls LookupFineTimerCalls() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  return d.fine_timer_calls;
}

// Power plan and games task requests fail without writing to their out parameters, and the thread
// functions below change nothing, so tests leave the machine as it was.
bool SwitchToHighPerformancePlan(uint64_t*) { return false; }
bool RestorePowerPlan(uint64_t) { return false; }
bool RegisterGamesTask(uint64_t*) { return false; }
bool RevertGamesTask(uint64_t) { return false; }

PriorityChange SetCurrentThreadPriority(ThreadPriority) { return {}; }
void UndoThreadPriority(const PriorityChange&) {}
PriorityChange SetUiBusThreadPriority(ThreadPriority) { return {}; }
bool PinCurrentThreadToLastCpu(const PriorityChange&) { return false; }
bool PinCurrentThreadToSecondLastCpu(const PriorityChange&) { return false; }
void KeepThreadsAsStarted() {}
void NameCurrentThread(const char*) {}
void DisableCurrentThreadPriorityBoost() {}

WindowId ForegroundWindow() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  // Counted so that a test can tell whether the program asked directly or relied on
  // WatchedForegroundWindow, which leaves the count alone.
  ++d.foreground_calls;
  return d.foreground;
}

// The simulated desktop announces a change of its window in front the moment it happens, so the
// watch knows the window at once (the real one learns it a moment after the change).
void StartForegroundWatch() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  d.foreground_watched = true;
}

void StopForegroundWatch() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  d.foreground_watched = false;
}

std::optional<WindowId> WatchedForegroundWindow() {
  auto& d = Ready();
  std::lock_guard lock(d.mutex);
  // Both are needed: a running watch, and a window manager that announces, which
  // SetForegroundAnnounced(false) takes away. Otherwise the result is nothing, which differs from
  // a known 0, meaning no window in front.
  if (!d.foreground_watched || !d.foreground_announced) return std::nullopt;
  return d.foreground;
}

}  // namespace platform
