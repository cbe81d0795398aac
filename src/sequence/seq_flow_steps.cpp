// The steps that the run loop carries out itself: waits, variables, loops and skips, other
// sequences, the saved cursor, and other processes and their windows.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>
#include <string>
#include <unordered_map>

#include "model/activity_log.h"
#include "platform/desktop.h"
#include "platform/input.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/timing.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"
#include "store/seq_library.h"

namespace SeqPlay::detail {

// NowMs time of the last slow-iteration log line. All runs share it, so ReportSlowIteration claims
// it with a compare-exchange and at most one line is written in 30 s, whichever run is slow.
std::atomic<int64_t> g_last_loop_report_ms{0};

namespace {

// Works byte by byte. The cast to unsigned char matters because tolower is undefined for the
// negative values a signed char gives for bytes from 0x80 up.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string LowerImageName(uint32_t pid) { return Lower(platform::ProcessImageName(pid)); }

// The wait of Delay and RandomDelay: a paused delay resumes with what was left.
void RunDelay(RunState& state, int64_t ms) {
  // A zero or negative delay ends here, before any countdown is signalled.
  if (ms <= 0) return;
  SignalDelayCountdown(Saturate(ms));
  int64_t end = NowNanos() + ms * 1'000'000;
  for (;;) {
    const int64_t now = NowNanos();
    if (now >= end) return;
    if (state.pb.stop.load()) {
      state.end_run = true;
      return;
    }
    // Rounded up, so that a rest of 0.4 ms asks for a sleep of 1 ms and not of 0, which would spin
    // until the deadline.
    const int64_t remaining = (end - now) / 1'000'000 + 1;
    if (state.pb.paused.load()) {
      // The deadline is moved by the length of the pause: a 300 ms delay paused after 100 ms still
      // has about 200 ms to go on resume. The wait also returns on a stop, which the next turn of
      // the loop picks up.
      WaitWhilePaused(state.pb);
      end = NowNanos() + remaining * 1'000'000;
    } else {
      // Slices of at most 50 ms, so that a stop or pause is noticed soon even in a long delay.
      PreciseSleep(static_cast<int32_t>(std::min<int64_t>(remaining, 50)));
    }
  }
}

// Stops or starts another sequence and, if asked, waits for its end. A target that is not found,
// has no steps or is disabled is passed over, and the run goes on.
void RunOtherSequence(RunState& state, const SeqAction& step) {
  if (step.play_seq_id.empty()) return;
  if (step.play_seq_stop) {
    Stop(step.play_seq_id);
    return;
  }
  // Tested after the stop branch, so a step may stop its own sequence but not start it; with the
  // wait set, the run would be waiting for its own end.
  if (step.play_seq_id == state.id) return;
  const std::optional<Sequence> target = g_seq_library.FindById(step.play_seq_id);
  if (!target || target->actions.empty() || !target->enabled) return;
  Start(step.play_seq_id);
  if (!step.play_seq_wait) return;
  // Pausing this run holds it here even when the other sequence has ended meanwhile. A stop of
  // this run ends the wait but does not stop the other sequence.
  while (IsRunning(step.play_seq_id) && !state.pb.stop.load()) {
    WaitWhilePaused(state.pb);
    PreciseSleep(25);
  }
  if (state.pb.stop.load()) state.end_run = true;
}

// Conditions 0 and 1 skip when the pixel is within or outside the tolerance, 2 and 3 when the
// image is found or not found. Other values skip nothing.
void RunIfSkip(RunState& state, const SeqAction& step) {
  bool skip = false;
  switch (step.if_condition) {
    case 0:
    case 1: {
      const int within = PixelWithinTolerance(step, state.pb);
      // A pixel that cannot be read gives -1 and skips nothing under either condition: it does not
      // count as a different colour.
      if (within < 0) return;
      skip = step.if_condition == 0 ? within == 1 : within == 0;
      break;
    }
    case 2: skip = ImageSkipTest(step, state.pb); break;
    case 3: skip = !ImageSkipTest(step, state.pb); break;
    default: return;
  }
  // A count of 0 or less still skips one step.
  if (skip) state.skip = std::max(1, step.if_skip_count);
}

// Continues after the LoopEnd that closes the current level, or after the step itself when
// there is none.
void LeaveLoop(RunState& state, uint64_t index) {
  // Callers make sure that a loop is open; pop_back on an empty list is undefined.
  state.loops.pop_back();
  state.skip = 0;
  const auto& steps = state.sequence.actions;
  // Counts the loops opened after index, so that their ends are not taken for ours. With LoopBreak
  // at 2, LoopBegin at 3 and LoopEnd at 4 and 5, the end at 4 only brings depth back to 0, and the
  // one at 5 sets next to 6.
  int depth = 0;
  for (uint64_t j = index + 1; j < steps.size(); ++j) {
    if (steps[j].type == SeqActionType::LoopBegin) {
      ++depth;
    } else if (steps[j].type == SeqActionType::LoopEnd) {
      if (depth == 0) {
        state.next = j + 1;
        return;
      }
      --depth;
    }
  }
  state.next = index + 1;
}

void ReportSlowIteration(double t, double fastest) {
  const int64_t now = NowMs();
  int64_t last = g_last_loop_report_ms.load();
  if (now - last <= 29'999) return;
  // Of several runs that get here together one wins the exchange; the others return without
  // logging.
  if (!g_last_loop_report_ms.compare_exchange_strong(last, now)) return;
  LogSession("DIAGNOSTIC: loop iteration took " + std::to_string(static_cast<int64_t>(t)) + "ms, fastest seen " +
             std::to_string(static_cast<int64_t>(fastest)) + "ms (window: " + MainWindowState() + ")");
}

// remaining is the number of repeats still due, negative for an endless loop. With loop_count 3
// the frame starts at 2: the first two ends jump back and leave 1, then 0, and the third removes
// the frame and leaves state.next alone, which makes three passes. An end without an open loop
// does nothing.
void RunLoopEnd(RunState& state) {
  if (state.loops.empty()) return;
  LoopFrame& frame = state.loops.back();
  if (frame.remaining == 0) {
    state.loops.pop_back();
    return;
  }
  if (frame.remaining > 0) --frame.remaining;
  const int64_t now = NowNanos();
  const double t = static_cast<double>(now - frame.start_ns) / 1e6;
  frame.start_ns = now;
  // Keeps an endless loop with next to no work from taking a whole processor core. start_ns is
  // already reset, so this sleep counts towards the next iteration.
  if (t < 1) PreciseSleep(1);
  if (frame.fastest_ms <= 0 || t < frame.fastest_ms) {
    frame.fastest_ms = t;
  } else if (frame.fastest_ms > 5 && t > 1.4 * frame.fastest_ms && t > frame.fastest_ms + 30) {
    // Reached only when the iteration is both 40% and 30 ms slower than the fastest. With a
    // fastest of 100 ms, 141 ms is reported and 135 ms is not; with 20 ms it takes more than 50
    // ms.
    ReportSlowIteration(t, frame.fastest_ms);
  }
  state.skip = 0;
  // Goes to the step after LoopBegin, because running LoopBegin again would push a second frame.
  state.next = frame.begin_index + 1;
}

// Uses up a repeat just as LoopEnd does, and leaves the loop when none is left. It does not touch
// start_ns, so the next LoopEnd measures the time of the continued passes as well.
void RunLoopContinue(RunState& state, uint64_t index) {
  if (state.loops.empty()) return;
  LoopFrame& frame = state.loops.back();
  if (frame.remaining == 0) {
    LeaveLoop(state, index);
    return;
  }
  if (frame.remaining > 0) --frame.remaining;
  state.skip = 0;
  state.next = frame.begin_index + 1;
}

bool TestVar(int64_t v, int32_t cond, int64_t cmp) {
  switch (cond) {
    case 0: return v == cmp;
    case 1: return v != cmp;
    case 2: return v > cmp;
    case 3: return v < cmp;
    case 4: return v >= cmp;
    case 5: return v <= cmp;
    default: return false;
  }
}

// A variable that was never set reads as 0, and reading it does not create it.
int64_t VarOf(const Pb& pb, const std::string& name) {
  auto it = pb.vars.find(name);
  return it == pb.vars.end() ? 0 : it->second;
}

// The first visible window of the process: restored when minimised, then brought to the front.
void FocusFirstWindow(uint32_t pid) {
  for (platform::WindowId window : platform::TopLevelWindows()) {
    if (!platform::IsWindowVisible(window) || platform::WindowProcessId(window) != pid) continue;
    if (platform::IsWindowMinimized(window)) platform::ShowOtherWindow(window, platform::OtherWindowCommand::Restore);
    platform::ActivateWindow(window);
    return;
  }
}

// A pid in the step takes precedence over the name; with neither, nothing matches. Focusing ends
// at the first matching process, while killing by name goes on through all of them.
void RunProcessStep(const SeqAction& step, bool kill) {
  const std::vector<uint32_t> pids = platform::ListProcessIds();
  const std::string name = Lower(step.proc_name);
  for (uint32_t pid : pids) {
    if (pid == 0) continue;
    bool match = false;
    if (step.proc_pid != 0) match = pid == step.proc_pid;
    else if (!name.empty()) match = LowerImageName(pid) == name;
    if (!match) continue;
    if (!kill) {
      FocusFirstWindow(pid);
      return;
    }
    // A pid can be reused once its process has ended, so the start time goes along to tell which
    // process is meant. One whose start time reads 0 is left alone.
    const uint64_t started = platform::ProcessStartTime(pid);
    if (started != 0) platform::KillProcess(pid, started);
    if (step.proc_pid != 0) return;
  }
}

// Visible windows whose title holds the title, or (without a title) whose process has the
// name; names are looked up once per process per enumeration.
bool AnyWindowMatches(const std::string& title, const std::string& name) {
  // Both arguments must already be in lower case. With both empty nothing matches, so
  // RunWaitForWindow sits out its whole timeout.
  if (title.empty() && name.empty()) return false;
  std::unordered_map<uint32_t, std::string> names;
  for (platform::WindowId window : platform::TopLevelWindows()) {
    if (!platform::IsWindowVisible(window)) continue;
    if (!title.empty()) {
      if (Lower(platform::WindowTitle(window)).find(title) != std::string::npos) return true;
      // Once a title is given the process name is not looked at.
      continue;
    }
    const uint32_t pid = platform::WindowProcessId(window);
    auto it = names.find(pid);
    if (it == names.end()) it = names.emplace(pid, pid ? LowerImageName(pid) : std::string()).first;
    if (!it->second.empty() && it->second == name) return true;
  }
  return false;
}

void RunWaitForWindow(RunState& state, const SeqAction& step) {
  const std::string title = Lower(step.wait_window_title);
  const std::string name = Lower(step.wait_proc_name);
  // Widened before the multiplication: 5000 ms is 5,000,000,000 ns, more than 32 bits hold. With a
  // timeout of 0 or less the loop does not look even once.
  const int64_t end = NowNanos() + static_cast<int64_t>(step.wait_timeout_ms) * 1'000'000;
  while (NowNanos() < end && !state.pb.stop.load()) {
    if (AnyWindowMatches(title, name)) return;
    PreciseSleep(250, &state.pb);
  }
}

// A process pinned by pid and start time, so that a later process with the same pid is not
// mistaken for it.
struct FoundProcess {
  uint32_t pid = 0;
  uint64_t start_time = 0;
};

std::optional<FoundProcess> FindProcess(const std::string& name) {
  for (uint32_t pid : platform::ListProcessIds()) {
    if (pid == 0 || LowerImageName(pid) != name) continue;
    const uint64_t started = platform::ProcessStartTime(pid);
    if (started != 0) return FoundProcess{pid, started};
  }
  return std::nullopt;
}

// Waits until no process of that name is found, or until the timeout or a stop. The run goes on in
// each case.
void RunWaitForProcessExit(RunState& state, const SeqAction& step) {
  const std::string name = Lower(step.wait_proc_name);
  if (name.empty()) return;
  const int64_t start = NowNanos();
  const int64_t limit = static_cast<int64_t>(step.wait_timeout_ms) * 1'000'000;
  std::optional<FoundProcess> process = FindProcess(name);
  while (process) {
    // The limit is tested only after a slice without an exit, so even a timeout of 0 can wait up
    // to 200 ms.
    const bool exited = platform::WaitForProcessExit(process->pid, process->start_time, 200);
    if (exited) {
      // Another process of the same name may still be running, so the search starts over; the time
      // already spent keeps counting against the limit.
      process = FindProcess(name);
      continue;
    }
    if (NowNanos() - start >= limit || state.pb.stop.load()) return;
  }
}

std::vector<platform::WindowId> CollectWindows(const std::string& name) {
  std::vector<platform::WindowId> windows;
  for (platform::WindowId window : platform::TopLevelWindows()) {
    if (!platform::IsWindowVisible(window)) continue;
    const uint32_t pid = platform::WindowProcessId(window);
    if (pid != 0 && LowerImageName(pid) == name) windows.push_back(window);
  }
  return windows;
}

// Brings the window to the front and waits up to 80 ms for it to get there.
void BringToFront(platform::WindowId window) {
  if (platform::ForegroundWindow() == window) return;
  platform::ActivateWindow(window);
  const uint64_t began = platform::TickCountMs();
  while (platform::ForegroundWindow() != window && platform::TickCountMs() - began < 80) platform::SleepMs(10);
}

// Restores the window if needed, brings it to the front, presses the key the given number of
// times, and minimises the window again if it was minimised before.
void PressKeyInto(const SeqAction& step, platform::WindowId window) {
  const uint32_t vk = static_cast<uint32_t>(step.proc_win_vk);
  uint32_t scan = platform::MapVirtualKey(vk, platform::MAPVK_VK_TO_VSC_EX);
  if (scan == 0) scan = platform::MapVirtualKey(vk, platform::MAPVK_VK_TO_VSC);
  const bool was_minimized = platform::IsWindowMinimized(window);
  if (was_minimized) {
    platform::ShowOtherWindow(window, platform::OtherWindowCommand::Restore);
    platform::SleepMs(150);
  }
  BringToFront(window);
  PreciseSleep(step.proc_win_pre_delay);
  // Without a scan code from either mapping the records go by virtual key alone.
  const uint32_t down = scan ? platform::KEYEVENTF_SCANCODE : 0;
  const platform::Input press[2] = {
      KeyRecord(static_cast<uint16_t>(vk), static_cast<uint16_t>(scan), down),
      KeyRecord(static_cast<uint16_t>(vk), static_cast<uint16_t>(scan), down | platform::KEYEVENTF_KEYUP)};
  // Press and release go in one call, which SendRun holds back or drops whole, so a pause or stop
  // cannot leave the key down.
  for (int32_t i = 0; i < step.proc_win_key_count; ++i) {
    // Sent straight to the system: no tag, no input mutex, no injection switch.
    SendRun(press, 2, Route::kStraight);
    // Waits between presses only: three presses have two delays.
    if (i + 1 < step.proc_win_key_count) PreciseSleep(step.proc_win_key_delay);
  }
  if (was_minimized) platform::ShowOtherWindow(window, platform::OtherWindowCommand::Minimize);
}

// Empties the working sets of the windows' processes (each process once). Where the system will
// not, one log line says why.
void TrimProcessesOf(RunState& state, const SeqAction& step, const std::vector<platform::WindowId>& windows) {
  std::vector<uint32_t> done;
  std::string why;
  for (platform::WindowId window : windows) {
    if (state.pb.stop.load()) break;
    const uint32_t pid = platform::WindowProcessId(window);
    if (pid == 0 || std::find(done.begin(), done.end(), pid) != done.end()) continue;
    // Noted before the attempt, so a process that fails is not tried again for its next window.
    done.push_back(pid);
    std::string reason;
    // Only the first failure's reason is kept for the log line.
    if (!platform::TrimProcessMemory(pid, &reason) && why.empty()) why = reason.empty() ? "unknown error" : reason;
  }
  if (!why.empty()) LogError("Could not empty the working set of " + step.proc_name + ": " + why);
}

void RunProcessWindowAction(RunState& state, const SeqAction& step) {
  const std::vector<platform::WindowId> windows = CollectWindows(Lower(step.proc_name));
  const int32_t action = step.proc_win_action;
  // Handled apart from the loop below because it works once per process, not once per window.
  if (action == 5) {
    TrimProcessesOf(state, step, windows);
    return;
  }
  for (platform::WindowId window : windows) {
    if (state.pb.stop.load()) return;
    switch (action) {
      case 0:
        // Serving the earlier windows takes time, and this one may have closed since the list was
        // made.
        if (platform::IsWindow(window)) PressKeyInto(step, window);
        break;
      case 1: platform::ShowOtherWindow(window, platform::OtherWindowCommand::Minimize); break;
      case 2: platform::ShowOtherWindow(window, platform::OtherWindowCommand::Maximize); break;
      case 3: platform::ShowOtherWindow(window, platform::OtherWindowCommand::Restore); break;
      default: return;  // 4 does nothing
    }
  }
}

}  // namespace

// Returns true when the step type is handled here, even if the step had nothing to do, and false
// for types left to the caller. index is the step's own position, which the loop steps need.
bool RunFlowStep(RunState& state, const SeqAction& step, uint64_t index) {
  Pb& pb = state.pb;
  switch (step.type) {
    case SeqActionType::Delay: RunDelay(state, step.delay_ms); return true;
    case SeqActionType::RandomDelay: {
      int64_t ms = step.delay_ms;
      if (step.delay_jitter_ms > 0) {
        thread_local std::mt19937 rng{std::random_device{}()};
        // Both ends are included and the jitter only lengthens: a delay of 100 with a jitter of 50
        // gives 100 to 150 ms.
        ms += std::uniform_int_distribution<int32_t>(0, step.delay_jitter_ms)(rng);
      }
      RunDelay(state, ms);
      return true;
    }
    case SeqActionType::RunSequence: RunOtherSequence(state, step); return true;
    case SeqActionType::IfSkip: RunIfSkip(state, step); return true;
    case SeqActionType::LoopBegin: {
      const int32_t n = step.loop_count;
      // Stores the repeats after the first pass: 3 becomes 2, 0 becomes -1 for an endless loop,
      // and a negative count becomes 0, which runs the body once.
      state.loops.push_back({index, n == 0 ? -1 : (n < 0 ? 0 : n - 1), NowNanos(), 0});
      return true;
    }
    case SeqActionType::LoopEnd: RunLoopEnd(state); return true;
    case SeqActionType::LoopBreak:
      if (!state.loops.empty()) LeaveLoop(state, index);
      return true;
    case SeqActionType::LoopContinue: RunLoopContinue(state, index); return true;
    case SeqActionType::StopSequence:
      // An empty id means this run. It ends through its own flags, marked as stopped by request,
      // and not through Stop.
      if (step.play_seq_id.empty() || step.play_seq_id == state.id) {
        pb.stopped_by_request.store(1);
        state.end_requested = true;
      } else {
        Stop(step.play_seq_id);
      }
      return true;
    case SeqActionType::SetVar: pb.vars[step.var_name] = step.var_value; return true;
    case SeqActionType::IncrVar: {
      int64_t& v = pb.vars[step.var_name];
      // Added as unsigned so that an overflow wraps around, where signed addition would be
      // undefined: the largest value plus 1 becomes the smallest.
      v = static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(step.var_value));
      return true;
    }
    case SeqActionType::IfVar:
      if (TestVar(VarOf(pb, step.var_name), step.var_cond, step.var_cmp)) state.skip = std::max(1, step.if_skip_count);
      return true;
    case SeqActionType::RandomVar: {
      thread_local std::mt19937_64 rng{std::random_device{}()};
      const int64_t lo = std::min(step.var_min, step.var_max), hi = std::max(step.var_min, step.var_max);
      const uint64_t d = rng();
      // The number of values from lo to hi. For -3 to 5 it is 9, and a draw of 20 gives -3 + 20 %
      // 9 = -1. The full 64-bit range wraps to 0, which cannot be a divisor, so the draw is then
      // used as it is.
      const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
      pb.vars[step.var_name] = static_cast<int64_t>(span == 0 ? d : static_cast<uint64_t>(lo) + d % span);
      return true;
    }
    // There are two slots: 0 or less is the first, any positive number the second.
    case SeqActionType::SaveMousePos: pb.saved_cursor[step.mouse_pos_slot > 0 ? 1 : 0] = CursorPos(); return true;
    case SeqActionType::RestoreMousePos: {
      const Pb::Point p = pb.saved_cursor[step.mouse_pos_slot > 0 ? 1 : 0];
      // Sent through SendRun, so the move waits while the run is paused and is dropped after a
      // stop.
      SendTaggedOne(AbsoluteMove(p.x, p.y));
      return true;
    }
    case SeqActionType::FocusProcess: RunProcessStep(step, false); return true;
    case SeqActionType::KillProcess: RunProcessStep(step, true); return true;
    case SeqActionType::WaitForWindow: RunWaitForWindow(state, step); return true;
    case SeqActionType::WaitForProcessExit: RunWaitForProcessExit(state, step); return true;
    case SeqActionType::ProcessWindowAction: RunProcessWindowAction(state, step); return true;
    default: return false;
  }
}

}  // namespace SeqPlay::detail
