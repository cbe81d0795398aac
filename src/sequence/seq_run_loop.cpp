// The body of one sequence run: set-up, the passes, the continue rule and the end of the run,
// with the input watcher of loop modes 4 and 5.
#include <optional>
#include <shared_mutex>
#include <thread>

#include "engine/key_state.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/async_key_state.h"
#include "platform/screen.h"
#include "platform/threads.h"
#include "platform/timing.h"
#include "sequence/phys_key_hook.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"
#include "store/seq_library.h"

namespace SeqPlay {

// Plays one sequence on the calling thread, from the copy it takes at the start to the hand-over
// to a follow-up sequence. ThreadFn catches what escapes, ThreadFnImpl cleans up after an
// exception, and RunBody does the work: it fits the scale, raises the timer resolution, starts the
// watcher where the loop mode needs one and hands over to RunPasses. The run and its watcher share
// one Pb, whose atomic stop flag ends both. That flag therefore has to be set on every way out, or
// a detached watcher would poll on.
std::mutex timer_mutex;
// Guarded by timer_mutex. Fine timers go on when it leaves 0 and off when it returns to 0, so
// overlapping runs share one setting.
int32_t TimerRefs = 0;

ScreenSize PrimaryScreenSize() {
  ScreenSize size;
  const std::vector<platform::Monitor> monitors = platform::ListMonitors();
  size.monitors = static_cast<int32_t>(monitors.size());
  for (const auto& m : monitors) {
    // The first monitor stands in until a primary one is met, which then replaces it. With no
    // monitors the size stays 0 by 0, which FitToScreen tests for before it divides or records.
    if (m.primary || (size.width == 0 && size.height == 0)) {
      size.width = m.right - m.left;
      size.height = m.bottom - m.top;
    }
  }
  return size;
}

namespace {

constexpr const char* kInternalError = "A sequence stopped early after an internal error";

// The run's own copy of the sequence: the pending override, else the library's.
std::optional<Sequence> TakeSequence(const std::string& id) {
  {
    std::lock_guard lock(mutex);
    if (auto it = Overrides.find(id); it != Overrides.end()) {
      // An override serves one run: it is moved out and erased under the lock, so the next start
      // reads the library again.
      Sequence taken = std::move(it->second);
      Overrides.erase(it);
      return taken;
    }
  }
  return g_seq_library.FindById(id);
}

// Sets the factors that turn recorded coordinates into current ones. A sequence without a base
// resolution gets the present screen recorded as its base, so later runs have something to scale
// from.
void FitToScreen(const std::string& id, const Sequence& sequence, Pb& pb) {
  if (sequence.auto_scale) {
    const ScreenSize screen = PrimaryScreenSize();
    if (sequence.base_res_width < 1 || sequence.base_res_height < 1) {
      if (screen.width >= 1 && screen.height >= 1) {
        // Into the library's record only: this run's copy keeps its scale of 1.
        g_seq_library.UpdateById(id, [&screen](Sequence& s) {
          s.base_res_width = screen.width;
          s.base_res_height = screen.height;
          s.base_res_x = 0;
          s.base_res_y = 0;
          s.base_res_monitors = screen.monitors;
          s.base_scheme = 2;
        });
      }
    } else if (screen.width >= 1 && screen.height >= 1) {
      // A base of 1920 by 1080 on a 2560 by 1440 screen gives 1.333 for both factors. The two are
      // independent, so a different aspect ratio stretches one axis more than the other.
      pb.scale_x = static_cast<float>(screen.width) / static_cast<float>(sequence.base_res_width);
      pb.scale_y = static_cast<float>(screen.height) / static_cast<float>(sequence.base_res_height);
    }
  }
  // MapToTargetMonitor reads the redirect target without a lock of its own, and the page may
  // change the target meanwhile: the run holds the lock shared around the whole mapping.
  std::shared_lock lock(GlobalConfig::lock);
  if (g_global_config.monitor_redirect_enabled && !g_global_config.monitor_redirect_target.empty()) {
    MapToTargetMonitor(pb.scale_x, pb.scale_y, pb.offset_x, pb.offset_y);
  }
}

// Holds one timer reference for a scope. Release may be called early, since held_ turns the
// destructor's second call into nothing; when an exception unwinds, the destructor drops the
// reference.
class TimerResolutionGuard {
 public:
  TimerResolutionGuard() { AcquireTimerResolution(); }
  ~TimerResolutionGuard() { Release(); }
  void Release() {
    if (held_) ReleaseTimerResolution();
    held_ = false;
  }
  TimerResolutionGuard(const TimerResolutionGuard&) = delete;
  TimerResolutionGuard& operator=(const TimerResolutionGuard&) = delete;

 private:
  bool held_ = true;
};

void SnapshotKeys(Pb& pb) {
  for (int vk = 1; vk < 256; ++vk) pb.key_snapshot[vk].store(KeyState::Phys(vk));
  // Entries 1 and 2 are overwritten with the mouse buttons, in the 0x80 or 0 form that
  // NewlyPressed compares against.
  pb.key_snapshot[1].store(KeyState::MouseDown(KeyState::kLeft) ? 0x80 : 0);
  pb.key_snapshot[2].store(KeyState::MouseDown(KeyState::kRight) ? 0x80 : 0);
}

// One look of the stop-on-key watcher; true when something was newly pressed.
bool NewlyPressed(Pb& pb) {
  bool pressed = false;
  for (int vk = 3; vk < 256; ++vk) {
    const uint8_t now = KeyState::Phys(vk) & 0x80;
    // Only a change from up to down counts. A key held since the snapshot stays quiet until it is
    // let go, which stores 0, and pressed again. The loop does not stop at the first hit, so every
    // entry is brought up to date.
    const bool fresh = now && !(pb.key_snapshot[vk].load() & 0x80);
    pressed = pressed || fresh;
    pb.key_snapshot[vk].store(fresh ? 0x80 : now);
  }
  const bool buttons[2] = {KeyState::MouseDown(KeyState::kLeft), KeyState::MouseDown(KeyState::kRight)};
  for (int i = 0; i < 2; ++i) {
    const int entry = i + 1;
    if (buttons[i] && pb.key_snapshot[entry].load() == 0) pressed = true;
    pb.key_snapshot[entry].store(buttons[i] ? 0x80 : 0);
  }
  return pressed;
}

// Takes the reference by value because the thread is detached and may still be asleep when the run
// returns.
void InputWatcher(PbRef pb, uint8_t mode) {
  while (!pb->stop.load()) {
    platform::SleepMs(10);
    if (mode == Sequence::kStopOnMove) {
      const Pb::Point now = detail::CursorPos();
      // A reference of -1, -1 means none is set: this look adopts the current position instead of
      // reading it as a move.
      if (pb->ref_cursor_x.load() == -1 && pb->ref_cursor_y.load() == -1) {
        pb->ref_cursor_x.store(now.x);
        pb->ref_cursor_y.store(now.y);
      } else if (now.x != pb->ref_cursor_x.load() || now.y != pb->ref_cursor_y.load()) {
        pb->RequestStop();
      }
    } else if (NewlyPressed(*pb)) {
      pb->RequestStop();
    }
  }
}

// Makes the pointer's present place the watcher's reference, so a move that a step has just made
// is not taken for the user's at the next look.
void RefreshRefCursor(Pb& pb) {
  const Pb::Point now = detail::CursorPos();
  pb.ref_cursor_x.store(now.x);
  pb.ref_cursor_y.store(now.y);
}

// Whether the run goes on after a pass end.
bool ContinueRun(const Sequence& s, uint64_t passes, bool step_requested) {
  // While a hold trigger's key is physically down, even a play-once sequence repeats. A step that
  // asked for the end still wins.
  if (s.activation_mode == 1 && s.trigger_key != 0 && IsPhysKeyDown(s.trigger_key) &&
      (s.loop_mode == Sequence::kOnce || s.loop_mode == Sequence::kUntilKeyUp)) {
    return !step_requested;
  }
  if (step_requested) return false;
  switch (s.loop_mode) {
    case Sequence::kOnce: return false;
    // The finished pass is already counted: with a repeat count of 3 the answers after passes 1, 2
    // and 3 are yes, yes and no. As the test follows a pass, a count of 0 still plays once.
    case Sequence::kRepeatCount: return passes < static_cast<uint32_t>(s.repeat_count);
    case Sequence::kLoop: return true;
    case Sequence::kUntilKeyUp: {
      if (s.trigger_key == 0) return false;
      thread_local uint32_t release_count = 0;
      thread_local uint32_t counted_key = 0;
      if (counted_key != s.trigger_key) {
        release_count = 0;
        counted_key = s.trigger_key;
      }
      if (platform::GetAsyncKeyState(static_cast<int32_t>(s.trigger_key)) & 0x8000) {
        release_count = 0;
        return true;
      }
      // Two looks in a row may find the key up before the run ends at the third; one look that
      // finds it down starts the count again.
      return ++release_count <= 2;
    }
    case Sequence::kStopOnMove:
    case Sequence::kStopOnKey: return true;
    default: return false;
  }
}

// Normal passes are counted and put to ContinueRun. StepRequest is put to it uncounted and always
// gets a no, while EndRun leaves without asking.
enum class PassEnd { Normal, StepRequest, EndRun };

// A skip action of a detection step (actions 4 and 5), carried out by the loop.
std::optional<bool> SkipActionTest(const SeqAction& step, Pb& pb) {
  // An empty result means the step is no skip action and must still be carried out; a value says
  // whether to skip the step after it.
  switch (step.type) {
    case SeqActionType::ColorDetect:
      if (step.detect_action == SeqAction::kSkipIf || step.detect_action == SeqAction::kSkipIfNot) {
        const bool found = detail::ColorSkipTest(step, pb);
        return step.detect_action == SeqAction::kSkipIf ? found : !found;
      }
      break;
    case SeqActionType::ImageDetect:
      if (step.img_action == SeqAction::kSkipIf || step.img_action == SeqAction::kSkipIfNot) {
        const bool found = detail::ImageSkipTest(step, pb);
        return step.img_action == SeqAction::kSkipIf ? found : !found;
      }
      break;
    case SeqActionType::TextDetect:
      if (step.ocr_action == SeqAction::kSkipIf || step.ocr_action == SeqAction::kSkipIfNot) {
        const bool found = detail::TextSkipTest(step, pb);
        return step.ocr_action == SeqAction::kSkipIf ? found : !found;
      }
      break;
    default: break;
  }
  return std::nullopt;
}

PassEnd RunPass(const std::string& id, Pb& pb, const Sequence& sequence) {
  detail::RunState state{id, pb, sequence, 0, {}, 0, false, false};
  const uint64_t count = sequence.actions.size();
  for (uint64_t i = 0; i < count;) {
    current_step.store(static_cast<int32_t>(i));
    // Stop is tested on both sides of the pause, since it may be set while the run waits there.
    if (pb.stop.load()) return PassEnd::EndRun;
    detail::WaitWhilePaused(pb);
    if (pb.stop.load()) return PassEnd::EndRun;
    const SeqAction& step = sequence.actions[i];
    const bool loop_step = step.type == SeqActionType::LoopBegin || step.type == SeqActionType::LoopEnd;
    // Loop markers run even with a skip pending, so begin and end stay paired. The skip is kept
    // for the next step that is not a marker.
    if (state.skip > 0 && !loop_step) {
      --state.skip;
      ++i;
      continue;
    }
    // The default successor is set before the flow step runs, which can then jump by writing
    // another index to state.next.
    state.next = i + 1;
    if (auto skip = SkipActionTest(step, pb)) {
      if (*skip) state.skip = 1;
    } else if (!detail::RunFlowStep(state, step, i)) {
      const bool end = DoAction(step, &pb);
      if (end) return PassEnd::StepRequest;
      if (sequence.loop_mode == Sequence::kStopOnMove) RefreshRefCursor(pb);
    } else if (step.type == SeqActionType::RunSequence && sequence.loop_mode == Sequence::kStopOnMove) {
      RefreshRefCursor(pb);
    }
    if (state.end_requested) return PassEnd::StepRequest;
    if (state.end_run) return PassEnd::EndRun;
    i = state.next;
  }
  return PassEnd::Normal;
}

void RunPasses(const std::string& id, Pb& pb, const Sequence& sequence) {
  uint64_t passes = 0;
  const int64_t began_ns = detail::NowNanos();
  for (;;) {
    if (pb.stop.load()) return;
    const int64_t pass_start = detail::NowNanos();
    // Whole seconds are compared, and only between passes: with a limit of 10, a pass may begin at
    // 9.9 s and run past it.
    if (sequence.max_runtime_sec > 0 && (pass_start - began_ns) / 1'000'000'000 >= sequence.max_runtime_sec) {
      // Marks the end as requested, which keeps EndOfRun from starting the follow-up sequence.
      pb.stopped_by_request.store(1);
      pb.stop.exchange(1);
      return;
    }
    detail::ReleaseHeld(pb, true);
    const PassEnd end = RunPass(id, pb, sequence);
    if (end == PassEnd::EndRun) return;
    if (end == PassEnd::Normal) {
      ++passes;
      // A pass of under a millisecond is followed by a short sleep, so that a looping sequence of
      // instant steps does not spin a core.
      if (detail::NowNanos() - pass_start <= 999'999) PreciseSleep(1);
      detail::WaitWhilePaused(pb);
    }
    if (pb.stop.load()) return;
    if (!ContinueRun(sequence, passes, end == PassEnd::StepRequest)) return;
  }
}

void EndOfRun(const std::string& id, Pb& pb, const Sequence& sequence) {
  detail::ReleaseHeld(pb, false);
  pb.paused.store(0);
  // Also ends the watcher, which loops until this flag is set.
  pb.stop.exchange(1);
  // A sequence that names itself as its follow-up is not restarted, as that would loop without
  // end.
  if (!pb.stopped_by_request.load() && !sequence.on_finish_seq_id.empty() && sequence.on_finish_seq_id != id) {
    platform::SleepMs(10);
    Start(sequence.on_finish_seq_id);
  }
}

}  // namespace

void AcquireTimerResolution() {
  // Called for each reference, outside the count, and matched by one call in
  // ReleaseTimerResolution. Only the fine timers depend on TimerRefs: with two runs the first
  // switches them on and the last to finish switches them off.
  platform::MillisecondTimers(true);
  std::lock_guard lock(timer_mutex);
  if (TimerRefs++ == 0) {
    const platform::FineTimersFn fine = platform::LookupFineTimerCalls().fine_timers;
    if (fine) fine(true, std::chrono::milliseconds(1));
    // Power throttling has no counterpart here: nothing to opt out of.
  }
}

void ReleaseTimerResolution() {
  {
    std::lock_guard lock(timer_mutex);
    if (--TimerRefs == 0) {
      const platform::FineTimersFn fine = platform::LookupFineTimerCalls().fine_timers;
      if (fine) fine(false, std::chrono::milliseconds(1));
    }
  }
  platform::MillisecondTimers(false);
}

namespace {

void RunBody(const std::string& id, const PbRef& keep) {
  Pb& pb = *keep;
  const detail::CurrentRunScope current(pb);
  const std::optional<Sequence> taken = TakeSequence(id);
  if (!taken || taken->actions.empty()) {
    // Nothing to play: the run is marked stopped here, before a timer reference is taken or a
    // watcher started.
    pb.stop.store(1);
    return;
  }
  const Sequence& sequence = *taken;
  FitToScreen(id, sequence, pb);
  pb.start_ms.store(detail::NowMs());
  TimerResolutionGuard timer;
  platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
  // Has to come before the watcher starts, or keys already down, such as the trigger, would count
  // as new presses.
  if (sequence.loop_mode == Sequence::kStopOnKey) SnapshotKeys(pb);
  if (sequence.loop_mode == Sequence::kStopOnMove) {
    const Pb::Point cursor = detail::CursorPos();
    pb.ref_cursor_x.store(cursor.x);
    pb.ref_cursor_y.store(cursor.y);
  }
  if (sequence.loop_mode == Sequence::kStopOnMove || sequence.loop_mode == Sequence::kStopOnKey) {
    std::thread(InputWatcher, keep, sequence.loop_mode).detach();
  }
  RunPasses(id, pb, sequence);
  // Dropped before EndOfRun, so the reference is not held through its sleep and the start of the
  // follow-up.
  timer.Release();
  EndOfRun(id, pb, sequence);
}

}  // namespace

void ThreadFnImpl(const std::string& id, const PbRef& pb_ref) {
  PbRef keep = pb_ref;
  const int32_t count = ++thread_count;
  RunGuard guard(keep);
  if (count > 1) {
    LogSession("DIAGNOSTIC: " + std::to_string(count) + " sequence threads executing simultaneously");
  }
  try {
    RunBody(id, keep);
  } catch (...) {
    // Whatever the steps pressed must not stay down, and the run must not show as running
    // for ever: release, mark it stopped, and let ThreadFn report the error. The timer
    // reference was dropped while unwinding.
    detail::ReleaseHeld(*keep, false);
    keep->paused.store(0);
    keep->stop.exchange(1);
    throw;
  }
}

// Owns its arguments, so the caller's copies may go away while the run plays. An exception leaving
// a thread's function would end the whole program, so it becomes a toast here.
void ThreadFn(std::string id, PbRef pb) {
  try {
    ThreadFnImpl(id, pb);
  } catch (...) {
    g_toast_manager.Push(kInternalError, 2);
  }
}

}  // namespace SeqPlay
