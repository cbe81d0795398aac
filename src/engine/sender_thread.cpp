// The input sender's thread: it takes the slots the engine queues on the ring and hands them to
// the system in batches, keeping their spacing, waiting for a display server that lags, and
// keeping keys out of our own window. Its state is its own; only this thread changes it.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "engine/click_engine.h"
#include "engine/fire_output.h"
#include "engine/input_sender.h"
#include "engine/input_sender_internal.h"
#include "engine/input_trace.h"
#include "engine/live_cfg.h"
#include "engine/pacing_plan.h"
#include "platform/cpu.h"
#include "platform/desktop.h"
#include "platform/threads.h"
#include "platform/timed_wait.h"
#include "platform/timing.h"

namespace InputSender {
namespace {

constexpr int64_t kForegroundRecheckNs = 29'999'999;
constexpr int kSpinPauses = 32;
// Every wake of the sender changes the word its idle wait sleeps on, so this deadline is only a
// bound. It stays short: the tests' clock jumps to a sleep's deadline at once, and jumps of an
// hour between clicks stretched the threaded tests' spacing waits past their time limits.
constexpr int64_t kIdleSleepNs = 1'000'000'000;

// How the last batch went.
struct SentBatch {
  int64_t pass = 0;           // the pass of the last slots sent
  int64_t pass_distance = 0;  // from the pass before it to that pass; 0: none before it
  int64_t sent_at = 0;        // when they left
  // What the next pass's spacing counts from: when the last batch was due to leave (its own
  // spacing over and its slots queued), not when a late wake-up let it leave; or later, when the
  // system, seen behind, was seen to have taken it.
  int64_t spacing_from = 0;
  int64_t asked_at = 0;         // when the sender last asked the system to say it took its input
  int64_t missed_at = 0;        // when the sender last looked for that answer and it was not in
  uint32_t sent_since_ask = 0;  // records sent since then
  uint32_t questions = 0;       // questions asked so far
  uint32_t prompt_answers = 0;  // answers in a row that a look soon after the question found
  bool asked = false;           // that question is still open
};
constexpr size_t kSpacedOutputs = 64;
// The sender asks the system to confirm what it took once a millisecond, or sooner after many
// records, and goes on sending while the question is open; it looks for the answer once the
// next question is due, and waits for it only when a second span has passed without it. What the
// system has not yet taken stays within about three of these spans, however far it lags, while a
// system that answers within two never makes the sender wait: waiting at the first span, the
// sender left a display server that answers a little late (a wake-up of a virtual machine's idle
// processor takes as long) with nothing to do until it had woken and sent again, and at 1000
// clicks a second it waited for one answer in thirty.
constexpr int64_t kAskTakenEveryNs = 1'000'000;
constexpr uint32_t kAskTakenEveryRecords = 256;
constexpr int64_t kWaitForAnswerSpans = 2;
// A system whose last four answers each came by the first look, a millisecond after the question,
// has its next answer looked for with the next slot instead: at the lower rates that spares the
// sender a wake-up a click, and an answer found then counts from the question, as one found by the
// first look does. What that gives up: a system that starts to lag by more than half the distance
// to the next slot, but less than the whole, is not seen lagging, and that slot reaches it less
// than half its distance after the last. Every 16th question is still looked for a millisecond on,
// and a look that misses the answer (a sample's, or one at a slot) brings the millisecond looks
// back until the system has answered promptly four times in a row again. Passes less than 2 ms
// apart keep the millisecond looks: their next slot comes about when the look would, so it spares
// no wake-up, and at 1000/s a sender woken only by the slots sent some of them later (the 99th
// percentile of the interval error 2.1-2.5 ms against 1.0-1.2 ms).
constexpr uint32_t kPromptAnswersTrusted = 4;
constexpr int64_t kLookWithSlotsApartNs = 2'000'000;
constexpr uint32_t kLookSoonEvery = 16;
// An answer found this soon after its question, with no look missing it before, came promptly.
constexpr int64_t kPromptAnswerNs = 2 * kAskTakenEveryNs;
// Spacing waits up to the system's wake-up lateness spin, and that is 100 us at most.
constexpr int64_t kMostSpinNs = 100'000;
constexpr std::chrono::nanoseconds kFineTimerResolution = std::chrono::microseconds(100);

// The sender thread's own state. Only the sender thread changes it, but for Start and Reset,
// which set it while no sender runs; others read s_sender.idle_rounds alone.
struct SenderState {
  SentBatch pacing;
  // When the last click of each of the first 64 outputs left (0: none since the clicker came on).
  std::array<int64_t, kSpacedOutputs> output_sent{};
  int64_t spin_ns = 0;  // spacing waits up to this long spin
  // The window in front as the sender last knew it, and when it last asked the system for it
  // (steady nanoseconds; only where the desktop does not announce the active window).
  platform::WindowId fg_window = 0;
  int64_t fg_checked_at = 0;
  // Idle waits since the sender last had slots to send (tests wait for the sender to go idle).
  std::atomic<uint32_t> idle_rounds{0};
};
constinit SenderState s_sender;

// The sender thread itself: the engine thread starts and stops it.
struct SenderControl {
  std::thread thread;
  std::atomic<bool> stop{false};
};
// Never destroyed: the sender may still be stopping at exit.
SenderControl& s_control = *new SenderControl;

// In the trace: a sleep of the sender's `wait` (see InputTrace::Kind::kSlept) of `planned` ns.
void NoteSlept(uint32_t wait, int64_t planned, int64_t began) {
  InputTrace::Note(InputTrace::Kind::kSlept, static_cast<uint32_t>(std::clamp<int64_t>(planned / 1000, 0, UINT32_MAX)),
                   wait, static_cast<uint64_t>(began));
}

bool ShouldStop() { return s_control.stop.load() || ClickEngine::quit.load(); }

bool ClickerOn() { return ClickEngine::running.load(); }

// Waits while the clicker is off. Switching it on, a release request and the stop each change
// their flag and then take the engine's mutex before they notify, so none is missed between the
// look and the wait. What the engine queues while the clicker is off it drops (only the releases
// of what this thread holds would go out, and it holds nothing here), so nothing else needs it.
void WaitWhileOff() {
  std::unique_lock lock(ClickEngine::mutex);
  ClickEngine::cv.wait(lock, [] { return ClickerOn() || ShouldStop() || release_requested.load(); });
}

// The up record of every button in the held mask.
uint32_t HeldUps(uint8_t held, Input (&ups)[5]) {
  constexpr struct {
    uint8_t bit;
    int32_t code;
  } kButtons[] = {{kHeldLeft, 1}, {kHeldRight, 2}, {kHeldMiddle, 4}, {kHeldX1, 5}, {kHeldX2, 6}};
  uint32_t n = 0;
  for (const auto& b : kButtons) {
    if (held & b.bit) ups[n++] = ClickEngine::ButtonUpRecord(b.code);
  }
  return n;
}

// Whether the slot at index was thrown away by the engine.
bool Dropped(uint32_t index) { return static_cast<int32_t>(drop_before.load(std::memory_order_acquire) - index) > 0; }

// Slots [read, read + count) that are not to be sent: none of their presses goes, and of their
// releases only those of buttons we hold, so that a press already sent is never left without
// its release.
void SendHeldReleasesOf(uint32_t read, uint32_t count) {
  Input ups[5];
  uint32_t n = 0;
  uint8_t held = HeldButtons.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count && held != 0; ++i) {
    const Slot& slot = Ring[(read + i) & kRingMask];
    const uint32_t records = slot.count <= kMaxSlotRecords ? slot.count : kMaxSlotRecords;
    for (uint32_t r = 0; r < records; ++r) {
      const Input& record = slot.records[r];
      const uint8_t after = UpdatedHeldButtons(held, &record, 1);
      // A release of a held button: it goes, and the button is no longer held.
      if ((after & held) != held && (after | held) == held && n < 5) {
        ups[n++] = record;
        held = after;
      }
    }
  }
  if (n == 0) return;
  SystemSend(n, ups);
  NoteHeld(ups, n);
}

// Sends the releases on the calling thread's connection and waits until they are taken in, so
// that nothing sent afterwards, nor the end of the process, comes before them.
void ReleaseHeldHere() {
  Input ups[5];
  const uint32_t n = HeldUps(HeldButtons.load(), ups);
  if (n == 0) return;
  platform::SendInputAsking(n, ups, platform::kInputSize);
  platform::InputTaken(true);
  HeldButtons.store(0);
}

// Collects the system's answer that it has taken the last batch, waiting for it with `wait`. A
// display server that lags would otherwise take two batches in one breath; the spacing of the
// next batch counts from when it is seen to have caught up. An answer found already in came
// after the last look that missed it, and that is when it counts from: counted from the look that
// found it, a look long after the answer came (the sender slept meanwhile) would put the spacing
// of the next batch off by as long.
void CheckTaken(bool wait) {
  if (!s_sender.pacing.asked) return;
  int64_t caught_up = s_sender.pacing.missed_at;
  if (!platform::InputTaken(false)) {
    s_sender.pacing.missed_at = platform::SteadyNanos();
    s_sender.pacing.prompt_answers = 0;
    if (!wait) return;
    platform::InputTaken(true);
    caught_up = platform::SteadyNanos();
    if (InputTrace::On()) {
      const auto waited_us =
          static_cast<uint32_t>(std::min<int64_t>((caught_up - s_sender.pacing.missed_at) / 1000, UINT32_MAX));
      InputTrace::Note(InputTrace::Kind::kWaited, waited_us, 0, static_cast<uint64_t>(s_sender.pacing.missed_at));
    }
  } else if (s_sender.pacing.missed_at == s_sender.pacing.asked_at &&
             platform::SteadyNanos() - s_sender.pacing.asked_at <= kPromptAnswerNs) {
    s_sender.pacing.prompt_answers = std::min(s_sender.pacing.prompt_answers + 1, kPromptAnswersTrusted);
  }
  s_sender.pacing.asked = false;
  // Only a look that missed the answer saw the system behind; an answer found by the first look
  // says nothing of when it came, and counted from the send it would carry the sender's own
  // lateness into the spacing after all.
  if (caught_up > s_sender.pacing.asked_at)
    s_sender.pacing.spacing_from = std::max(s_sender.pacing.spacing_from, caught_up);
}

// Whether the open question has been open long enough, or covers enough input, that its answer
// is looked for (and a new question may be asked once it is in).
bool QuestionDue(int64_t now) {
  return now - s_sender.pacing.asked_at >= kAskTakenEveryNs || s_sender.pacing.sent_since_ask >= kAskTakenEveryRecords;
}

// Whether the open question has stayed unanswered so long, or covers so much input, that the
// sender must have its answer before it sends more.
bool QuestionOverdue(int64_t now) {
  return now - s_sender.pacing.asked_at >= kWaitForAnswerSpans * kAskTakenEveryNs ||
         s_sender.pacing.sent_since_ask >= kWaitForAnswerSpans * kAskTakenEveryRecords;
}

// Whether the open question's answer is looked for once it falls due, and once a millisecond
// after that, rather than with the next slot.
bool LookSoon() {
  return s_sender.pacing.prompt_answers < kPromptAnswersTrusted || s_sender.pacing.questions % kLookSoonEvery == 0 ||
         s_sender.pacing.pass_distance < kLookWithSlotsApartNs;
}

// Nothing queued while the clicker is on: spin briefly, then sleep until told (the engine's next
// slot, the clicker switched off, a release asked for, the stop) or for a second at most. While
// the system has not yet said it took the last batch, and has not answered promptly of late, the
// sleep ends when the question falls due, and after that once a millisecond, to look for the
// answer: a server that lags is seen within a millisecond of catching up, as in the spacing's own
// sleeps. The answers of a server that keeps up are looked for with the next slot (see
// kPromptAnswersTrusted).
void IdleRound(uint32_t seen_write) {
  int64_t now = platform::SteadyNanos();
  if (s_sender.pacing.asked && QuestionDue(now)) {
    CheckTaken(false);
    now = platform::SteadyNanos();
  }
  // An exchange, not a store: it reads the producer's own exchange, after which its slot shows.
  pending.exchange(false);
  const uint32_t seen_wake = wake_word.load();
  s_sender.idle_rounds.fetch_add(1, std::memory_order_relaxed);
  const auto woken = [seen_write] {
    return write_index.load(std::memory_order_acquire) != seen_write || ShouldStop() || !ClickerOn() ||
           release_requested.load();
  };
  for (int i = 0; i < kSpinPauses; ++i) {
    if (woken()) return;
    platform::CpuPause();
  }
  if (woken()) return;
  int64_t wake_at = now + kIdleSleepNs;
  if (s_sender.pacing.asked && LookSoon())
    wake_at = std::max(s_sender.pacing.asked_at, s_sender.pacing.missed_at) + kAskTakenEveryNs;
  // A wake after the looks above changed wake_word from seen_wake, which ends the sleep.
  const int64_t began = InputTrace::On() ? platform::SteadyNanos() : 0;
  platform::WaitOnWord(wake_word, seen_wake, wake_at);
  if (began) NoteSlept(3, wake_at - began, began);
}

// The earliest that the clicks of slots [read, read + count) may leave by their own outputs:
// half an output's interval after its last click left. A click the engine sent late is followed
// by the next no sooner than half an interval on, and the sender keeps that floor for each output
// whatever the passes between (those of other outputs among them).
int64_t OutputsEarliest(uint32_t read, uint32_t count) {
  int64_t earliest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Slot& slot = Ring[(read + i) & kRingMask];
    if (slot.click_of >= kSpacedOutputs || slot.interval <= 0) continue;
    const int64_t last = s_sender.output_sent[slot.click_of];
    if (last != 0) earliest = std::max(earliest, last + slot.interval / 2);
  }
  return earliest;
}

// Slots of a pass queued after the last one sent leave no sooner than LeastSpacing after the last
// batch was due, and their clicks no sooner than OutputsEarliest. A system that has not answered
// a question that is overdue is waited for first, and the spacing counts from its answer. True to
// send now, with `due` set to when the batch was due to leave; false when the slots were dropped
// meanwhile, the clicker went off, a release was asked for or the sender must stop.
//
// The pass spacing counts from when the last batch was due, not from when it left: a sender that
// is behind and wakes late by L would otherwise send one click per spacing + L, which at 1000/s is
// under the rate asked as soon as L passes a quarter of a millisecond (an ordinary user's thread
// beside other work on its processor wakes that late often), and it would never catch up. The
// floor of each output counts from when its last click really left, so that the target never sees
// two clicks closer than half their interval. A batch that could leave when the sender came to it
// was due then, not when it was queued: a backlog found all at once drains at the spacing, not in
// a burst of everything queued since.
bool KeepSpacing(uint32_t read, uint32_t count, int64_t pass, int64_t interval, int64_t* due) {
  // A due answer is looked for on entry and after each sleep, and taken as soon as it is in: the
  // spacing counts from when the system was seen to catch up. Looked for only once the spacing
  // was over, it would start the spacing again, and a sender a click behind would stay behind.
  bool look_again = true;
  const int64_t came_at = platform::SteadyNanos();
  for (;;) {
    // Also after a wait for the display server: what was dropped meanwhile stays unsent. A
    // release asked for meanwhile goes first, from the sender's loop.
    if (ShouldStop() || !ClickerOn() || Dropped(read) || release_requested.load(std::memory_order_relaxed))
      return false;
    int64_t now = platform::SteadyNanos();
    if (look_again && s_sender.pacing.asked && QuestionDue(now)) {
      CheckTaken(false);
      now = platform::SteadyNanos();
    }
    look_again = false;
    const bool spaced = s_sender.pacing.pass == 0 || pass <= s_sender.pacing.pass;
    const int64_t earliest =
        std::max(spaced ? 0 : s_sender.pacing.spacing_from + LeastSpacing(pass - s_sender.pacing.pass, interval),
                 OutputsEarliest(read, count));
    if (now < earliest) {
      // Until the display server has said it took what went before, it is behind
      // (Pacing::MaySpin).
      Pacing::WaitLook look;
      look.remaining_ns = earliest - now;
      look.margin_ns = s_sender.spin_ns;
      look.server_behind = s_sender.pacing.asked;
      look.processors_busy = platform::ProcessorsBusy();
      const Pacing::WaitStep step = Pacing::PlanWait(look);
      switch (step.kind) {
        case Pacing::WaitStep::kDone: break;  // not before the deadline
        case Pacing::WaitStep::kSpin: platform::CpuPause(); break;
        case Pacing::WaitStep::kSleepThenSpin:
        case Pacing::WaitStep::kSleep: {
          // A millisecond at most: the display server's answer is looked for after each sleep.
          const int64_t sleep = std::min<int64_t>(step.sleep_ns, 1'000'000);
          platform::SleepUntilSteady(now + sleep);
          if (InputTrace::On()) NoteSlept(2, sleep, now);
          look_again = true;
          break;
        }
      }
      continue;
    }
    if (!s_sender.pacing.asked || !QuestionOverdue(now)) {
      *due = std::max(earliest, came_at);
      return true;
    }
    CheckTaken(true);  // the spacing counts afresh from the answer
  }
}

// The slots from `read` on that one batch takes: at most 16, all of one pass, or of passes so
// close together that the sender could not keep them apart anyway (their spacing within its own
// wake-up lateness, clicks over 7,500 a second), or clicks that the engine sent as a group
// (Pacing::GroupAheadNs): a backlog at the highest rates then leaves in writes of several clicks,
// not one write and one wake-up of the display server per click. The second value is the pass of
// the last slot taken.
std::pair<uint32_t, int64_t> BatchSlots(uint32_t read, uint32_t filled) {
  const uint32_t most = filled < kMaxBatchSlots ? filled : kMaxBatchSlots;
  int64_t pass = Ring[read & kRingMask].pass;
  uint32_t count = 1;
  for (; count < most; ++count) {
    const Slot& next = Ring[(read + count) & kRingMask];
    if (next.pass == pass) continue;
    if (pass == 0 || next.pass < pass) break;
    const bool click = next.click_of != kNoClick && next.interval > 0;
    const int64_t spacing =
        std::max(LeastSpacing(next.pass - pass, click ? next.interval : 0), click ? next.interval / 2 : 0);
    const bool grouped = click && Pacing::GroupAheadNs(next.interval) > 0;
    if (spacing > s_sender.spin_ns && !grouped) break;
    pass = next.pass;
  }
  return {count, pass};
}

// The shortest interval among the clicks of slots [read, read + count); 0 when none of them
// carries a click whose interval is known (the pass spacing then holds alone).
int64_t BatchInterval(uint32_t read, uint32_t count) {
  int64_t least = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Slot& slot = Ring[(read + i) & kRingMask];
    if (slot.click_of == kNoClick || slot.interval <= 0) continue;
    least = least == 0 ? slot.interval : std::min(least, slot.interval);
  }
  return least;
}

// The window in front, known before every batch with keys without a round trip to the display
// server: the desktop announces each change of its active window, and the platform follows the
// announcements. Only where nothing announces it (no window manager) does the sender ask, at most
// every 30 ms, before the batch.
platform::WindowId WindowInFront() {
  if (const std::optional<platform::WindowId> watched = platform::WatchedForegroundWindow()) {
    s_sender.fg_window = *watched;
    return s_sender.fg_window;
  }
  const int64_t now = platform::SteadyNanos();
  if (s_sender.fg_checked_at == 0 || now - s_sender.fg_checked_at > kForegroundRecheckNs) {
    s_sender.fg_window = platform::ForegroundWindow();
    s_sender.fg_checked_at = now;
  }
  return s_sender.fg_window;
}

bool OwnWindowInFront() {
  const platform::WindowId own = OwnWindow();
  if (own == 0 || StatsPadFocus()) return false;
  return WindowInFront() == own;
}

bool HoldsKeys(uint32_t read, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const Slot& slot = Ring[(read + i) & kRingMask];
    const uint32_t records = slot.count <= kMaxSlotRecords ? slot.count : kMaxSlotRecords;
    for (uint32_t r = 0; r < records; ++r) {
      if (slot.records[r].type == platform::INPUT_KEYBOARD) return true;
    }
  }
  return false;
}

// Sends the queued slots [read, read + count) as one batch and counts the clicks whose records
// all reached the system. A question that the batch makes due goes with it, in the same write.
// `due` is when the batch was due to leave (KeepSpacing).
void SendBatch(uint32_t read, uint32_t count, int64_t due) {
  Input batch[kMaxBatchSlots * kMaxSlotRecords];
  uint32_t ends[kMaxBatchSlots];  // the batch's length after each slot's records
  // Keys typed by the clicker must not land in our own page while it is in front. Only a batch
  // with keys needs to know which window that is.
  const bool keys_out = HoldsKeys(read, count) && OwnWindowInFront();
  // Nor its clicks, where the pointer rests on the page; a click held back is not counted.
  const platform::OwnInputHold hold = platform::OwnInputHeld();
  bool whole[kMaxBatchSlots];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Slot& slot = Ring[(read + i) & kRingMask];
    const uint32_t records = slot.count <= kMaxSlotRecords ? slot.count : kMaxSlotRecords;
    whole[i] = true;
    for (uint32_t r = 0; r < records; ++r) {
      if (keys_out && slot.records[r].type == platform::INPUT_KEYBOARD) continue;
      Input record = slot.records[r];
      const platform::Holding held = platform::HoldPresses(record, hold);
      whole[i] = whole[i] && held == platform::Holding::kGoes;
      if (held != platform::Holding::kHeld) batch[n++] = record;
    }
    ends[i] = n;
  }
  s_sender.pacing.sent_since_ask += n;
  const bool ask = !s_sender.pacing.asked && QuestionDue(platform::SteadyNanos());
  const int64_t began = InputTrace::On() ? platform::SteadyNanos() : 0;
  const uint32_t inserted = n || ask ? SystemSend(n, batch, ask) : 0;
  TraceSent(batch, inserted, began);
  s_sender.pacing.sent_at = platform::SteadyNanos();
  s_sender.pacing.spacing_from = std::min(due, s_sender.pacing.sent_at);
  if (ask) {
    s_sender.pacing.asked = true;
    s_sender.pacing.asked_at = s_sender.pacing.missed_at = s_sender.pacing.sent_at;
    s_sender.pacing.sent_since_ask = 0;
    ++s_sender.pacing.questions;
  }
  NoteHeld(batch, n);
  for (uint32_t i = 0, begin = 0; i < count; begin = ends[i++]) {
    const Slot& slot = Ring[(read + i) & kRingMask];
    if (slot.click_of < kSpacedOutputs) s_sender.output_sent[slot.click_of] = s_sender.pacing.sent_at;
    if (slot.click_of != kNoClick && whole[i] && ends[i] > begin && ends[i] <= inserted) {
      CountClick(slot.click_of, slot.click_bits);
    }
  }
}

}  // namespace

void Start() {
  // No lower-level entry than SendInput exists here; every path uses it.
  nt_user_send_input = nullptr;
  s_control.stop = false;
  pending = false;
  write_index = 0;
  read_index = 0;
  drop_before = 0;
  s_control.thread = std::thread(ThreadMain);
  SetDirect(LiveCfg::injection_method.load() == 1);
}

void Wake() {
  // Sequentially consistent, as the flags set before it and the sender's loads of both: a sender
  // that read wake_word before this change sees the flags set before it.
  wake_word.fetch_add(1);
  platform::WakeWordWaiters(wake_word);
}

void ReleaseHeldButtons() {
  if (HeldButtons.load() == 0) return;
  if (!Direct() && Running() && !s_control.stop.load()) {
    release_requested.store(true);
    Wake();
    { std::lock_guard lock(ClickEngine::mutex); }
    ClickEngine::cv.notify_all();
    // Real time, whatever clock the platform keeps: the sender answers within one of its waits.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (release_requested.load() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!release_requested.exchange(false)) return;
  }
  // No sender, or one that did not answer: the releases go from here.
  ReleaseHeldHere();
}

void RequestStop() {
  s_control.stop = true;
  Wake();
  { std::lock_guard lock(ClickEngine::mutex); }
  ClickEngine::cv.notify_all();
}

void Stop() {
  RequestStop();
  if (s_control.thread.joinable()) s_control.thread.join();
}

bool Running() { return s_control.thread.joinable(); }

std::thread::native_handle_type ThreadHandle() { return s_control.thread.native_handle(); }

uint32_t IdleRounds() { return s_sender.idle_rounds.load(std::memory_order_relaxed); }

void ThreadMain() {
  platform::NameCurrentThread("tavrin:sender");
  // Before the priority and the pin: a thread started from here would inherit both.
  platform::StartForegroundWatch();
  const platform::PriorityChange priority = platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
  platform::DisableCurrentThreadPriorityBoost();
  platform::PinCurrentThreadToLastCpu(priority);
  // The spacing waits are a few tens of microseconds at the highest rates: the thread asks for
  // the fine timers its wake-up lateness was measured with, or each would end the system's
  // coarse slack late, which at those rates is longer than the wait itself.
  const platform::FineTimersFn fine_timers = platform::LookupFineTimerCalls().fine_timers;
  const bool fine = fine_timers && fine_timers(true, kFineTimerResolution).ok;
  s_sender.spin_ns = std::min(
      kMostSpinNs,
      static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(platform::FineWakeLateness()).count()));
  while (!ShouldStop()) {
    if (release_requested.load()) {
      ReleaseHeldHere();
      release_requested.store(false);
    }
    const uint32_t read = read_index.load(std::memory_order_acquire);
    uint32_t write = write_index.load(std::memory_order_acquire);
    if (read == write) {
      if (!ClickerOn()) {
        // The clicker is off: nothing this thread pressed stays down, whatever the engine
        // thread has asked for so far. (On the direct path the engine thread holds them.)
        if (!Direct()) ReleaseHeldHere();
        // What the clicker sends when it comes back on starts afresh: spaced from the last pass
        // before it went off, its first click would wait half the time it was off.
        s_sender.pacing.pass = 0;
        s_sender.output_sent.fill(0);
        WaitWhileOff();
        continue;
      }
      write = write_index.load(std::memory_order_acquire);
      if (read == write) {
        IdleRound(write);
        continue;
      }
    }
    s_sender.idle_rounds.store(0, std::memory_order_relaxed);
    // Input queued while the clicker was being switched off, and input the engine dropped, is
    // thrown away unsent, but for the releases of what we hold.
    if (!ClickerOn() || Dropped(read)) {
      uint32_t count = 1;
      while (count < write - read && (!ClickerOn() || Dropped(read + count))) ++count;
      SendHeldReleasesOf(read, count);
      read_index.store(read + count, std::memory_order_release);
      continue;
    }
    const auto [count, last_pass] = BatchSlots(read, write - read);
    {
      const int64_t pass = Ring[read & kRingMask].pass;
      int64_t due = 0;
      if (!KeepSpacing(read, count, pass, BatchInterval(read, count), &due)) continue;
      SendBatch(read, count, due);
      if (last_pass > s_sender.pacing.pass) {
        s_sender.pacing.pass_distance = s_sender.pacing.pass == 0 ? 0 : last_pass - s_sender.pacing.pass;
        s_sender.pacing.pass = last_pass;
      }
    }
    read_index.store(read + count, std::memory_order_release);
  }
  // Whatever this thread sent is taken in before it ends, so that releases sent afterwards from
  // another thread's connection arrive after it.
  platform::AskInputTaken();
  platform::InputTaken(true);
  platform::StopForegroundWatch();
  if (fine) fine_timers(false, kFineTimerResolution);
  platform::UndoThreadPriority(priority);
}

void ResetSender() {
  s_control.stop = false;
  s_sender.pacing = {};
  s_sender.output_sent.fill(0);
  s_sender.fg_window = 0;
  s_sender.fg_checked_at = 0;
  s_sender.idle_rounds = 0;
}

}  // namespace InputSender
