#include "engine/input_sender.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/fire_output.h"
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

constinit std::atomic<bool> direct{false};
constinit std::atomic<platform::WindowId> own_window{0};
constinit std::atomic<bool> stats_pad_focus{false};

}  // namespace

void SetDirect(bool on) { direct.store(on); }
bool Direct() { return direct.load(); }
void SetOwnWindow(platform::WindowId window) { own_window.store(window); }
platform::WindowId OwnWindow() { return own_window.load(); }
void SetStatsPadFocus(bool on) { stats_pad_focus.store(on); }
bool StatsPadFocus() { return stats_pad_focus.load(); }

constinit std::atomic<SendInputFn> nt_user_send_input{nullptr};
constinit std::atomic<uint8_t> HeldButtons{0};
constinit std::atomic<bool> release_requested{false};
Slot Ring[kRingSlots];
constinit std::atomic<uint32_t> write_index{0};
constinit std::atomic<uint32_t> read_index{0};
constinit std::atomic<uint32_t> drop_before{0};
constinit std::atomic<bool> pending{false};
constinit std::atomic<uint32_t> wake_word{0};
constinit std::atomic<uint32_t> idle_rounds{0};
constinit std::atomic<bool> stop{false};
constinit std::mutex mutex;
// Never destroyed, like the thread object: the sender may still be stopping at exit.
std::condition_variable& cv = *new std::condition_variable;
std::thread& thread = *new std::thread;
platform::WindowId fg_window = 0;
int64_t fg_checked_at = 0;
TemplateSet Templates;
constinit std::atomic<bool> templates_ready{false};
constinit std::atomic<uint32_t> wheel_sent_up{0};
constinit std::atomic<uint32_t> wheel_sent_down{0};
KeyCode KeyCodes[256];
constinit std::atomic<uint32_t> engine_tag_base{0};
constinit std::atomic<uint32_t> seq_tag_base{0};

namespace {

constexpr uint32_t kRingMask = kRingSlots - 1;
constexpr int64_t kForegroundRecheckNs = 29'999'999;
constexpr int kSpinPauses = 32;
// Every wake of the sender changes the word its idle wait sleeps on, so this deadline is only a
// bound. It stays short: the tests' clock jumps to a sleep's deadline at once, and jumps of an
// hour between clicks stretched the threaded tests' spacing waits past their time limits.
constexpr int64_t kIdleSleepNs = 1'000'000'000;

// Engine thread only: the pass that BeginPass last marked.
int64_t s_pass = 0;
// Engine thread only. A full ring refuses the engine's clicks until the sender has made room;
// the slot queued after such a stretch would look a whole stretch later than the one before
// it, and the sender would hold it back for most of that time while the ring fills again. The stamps
// leave those stretches out, so passes keep the distance the engine meant between its clicks.
int64_t s_refused_since = 0;  // the pass of the first refusal since the last slot queued; 0: none
int64_t s_refused_total = 0;  // the length of every such stretch so far

// The stamp of a slot queued in the current pass.
int64_t PassStamp() {
  if (s_refused_since != 0) {
    s_refused_total += s_pass - s_refused_since;
    s_refused_since = 0;
  }
  return s_pass == 0 ? 0 : s_pass - s_refused_total;
}
// Sender thread only: how the last batch went.
struct Pacing {
  int64_t pass = 0;             // the pass of the last slots sent
  int64_t pass_distance = 0;    // from the pass before it to that pass; 0: none before it
  int64_t sent_at = 0;          // when they left, or later, when the system was seen to have taken them
  int64_t asked_at = 0;         // when the sender last asked the system to say it took its input
  int64_t missed_at = 0;        // when the sender last looked for that answer and it was not in
  uint32_t sent_since_ask = 0;  // records sent since then
  uint32_t questions = 0;       // questions asked so far
  uint32_t prompt_answers = 0;  // answers in a row that a look soon after the question found
  bool asked = false;           // that question is still open
};
Pacing s_pacing;
// Sender thread only: when the last click of each of the first 64 outputs left (0: none since
// the clicker came on).
constexpr size_t kSpacedOutputs = 64;
std::array<int64_t, kSpacedOutputs> s_output_sent{};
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
// Sender thread only: spacing waits up to this long spin (the system's wake-up lateness, at
// most 100 us).
int64_t s_spin_ns = 0;
constexpr int64_t kMostSpinNs = 100'000;
constexpr std::chrono::nanoseconds kFineTimerResolution = std::chrono::microseconds(100);

// In the trace: a sleep of the sender's `wait` (see InputTrace::Kind::kSlept) of `planned` ns.
void NoteSlept(uint32_t wait, int64_t planned, int64_t began) {
  InputTrace::Note(InputTrace::Kind::kSlept, static_cast<uint32_t>(std::clamp<int64_t>(planned / 1000, 0, UINT32_MAX)),
                   wait, static_cast<uint64_t>(began));
}

// Raises (sign 1) or lowers (sign -1) the wheel counts by the notches of records.
void CountWheel(const Input* records, uint32_t count, int sign) {
  for (uint32_t i = 0; i < count; ++i) {
    const Input& r = records[i];
    if (r.type != platform::INPUT_MOUSE || !(r.mi.flags & platform::MOUSEEVENTF_WHEEL)) continue;
    const auto delta = static_cast<int32_t>(r.mi.mouse_data);
    if (delta == 0) continue;
    std::atomic<uint32_t>& counter = delta > 0 ? wheel_sent_up : wheel_sent_down;
    const uint32_t n = WheelNotches(delta);
    if (sign > 0) {
      counter.fetch_add(n);
    } else {
      uint32_t v = counter.load();
      while (!counter.compare_exchange_weak(v, v > n ? v - n : 0)) {
      }
    }
  }
}

// With `ask`, the question whether the system has taken the records goes with them.
uint32_t SystemSend(uint32_t count, const Input* records, bool ask = false) {
  CountWheel(records, count, 1);
  const SendInputFn lower = nt_user_send_input.load(std::memory_order_relaxed);
  uint32_t inserted = 0;
  if (lower) {
    inserted = lower(count, records, platform::kInputSize);
    if (ask) platform::AskInputTaken();
  } else {
    inserted = ask ? platform::SendInputAsking(count, records, platform::kInputSize)
                   : platform::SendInput(count, records, platform::kInputSize);
  }
  if (inserted < count) CountWheel(records + inserted, count - inserted, -1);
  return inserted;
}

// In the trace: input handed to the system from `began` (steady nanoseconds) on, and how many
// button presses were among it.
void TraceSent(const Input* records, uint32_t inserted, int64_t began) {
  if (!InputTrace::On() || inserted == 0) return;
  constexpr uint32_t kDownFlags = platform::MOUSEEVENTF_LEFTDOWN | platform::MOUSEEVENTF_RIGHTDOWN |
                                  platform::MOUSEEVENTF_MIDDLEDOWN | platform::MOUSEEVENTF_XDOWN;
  uint32_t presses = 0;
  for (uint32_t i = 0; i < inserted; ++i) {
    presses += records[i].type == platform::INPUT_MOUSE && (records[i].mi.flags & kDownFlags) != 0;
  }
  InputTrace::Note(InputTrace::Kind::kSend, presses, inserted, static_cast<uint64_t>(began));
}

void NoteHeld(const Input* records, uint32_t count) {
  HeldButtons.store(UpdatedHeldButtons(HeldButtons.load(std::memory_order_relaxed), records, count),
                    std::memory_order_relaxed);
}

constexpr uint32_t kClickOnTime = 1, kClickTraced = 2;

uint32_t ClickBits(const Click& click) {
  return (click.on_time ? kClickOnTime : 0) | (click.traced ? kClickTraced : 0);
}

// A click whose records the system has taken.
void CountClick(uint64_t output, uint32_t bits) {
  g_click_stats.RecordClick(output);
  if (bits & kClickTraced) g_click_stats.Trace((bits & kClickOnTime) != 0);
}

bool SendRecords(const Input* records, uint32_t count, const Click* click) {
  if (direct.load(std::memory_order_relaxed)) {
    // What the page must not get is held back here too, and is not counted.
    const platform::OwnInputHold hold = platform::OwnInputHeld();
    Input going[kMaxSlotRecords];
    uint32_t n = 0;
    bool whole = true;
    for (uint32_t i = 0; i < count && i < kMaxSlotRecords; ++i) {
      going[n] = records[i];
      const platform::Holding held = platform::HoldPresses(going[n], hold);
      whole = whole && held == platform::Holding::kGoes;
      if (held != platform::Holding::kHeld) ++n;
    }
    const int64_t began = InputTrace::On() ? platform::SteadyNanos() : 0;
    const uint32_t inserted = n ? SystemSend(n, going) : 0;
    TraceSent(going, inserted, began);
    NoteHeld(going, n);
    if (inserted != n) return false;
    if (click && whole) CountClick(click->output, ClickBits(*click));
    return true;
  }
  const uint32_t w = write_index.load(std::memory_order_relaxed);
  if (w - read_index.load(std::memory_order_acquire) > kRingSlots - 1) {
    if (s_refused_since == 0) s_refused_since = s_pass;
    return false;
  }
  Slot& slot = Ring[w & kRingMask];
  for (uint32_t i = 0; i < count; ++i) slot.records[i] = records[i];
  slot.count = count;
  slot.click_of = click ? static_cast<uint32_t>(std::min<uint64_t>(click->output, kNoClick - 1)) : kNoClick;
  slot.click_bits = click ? ClickBits(*click) : 0;
  slot.pass = PassStamp();
  slot.interval = click ? click->interval_ns : 0;
  write_index.store(w + 1, std::memory_order_release);
  if (!pending.exchange(true)) Wake();
  return true;
}

// Draws a side's tag base once: a generator seeded from the random device, one value from 1
// to 0xFFFE.
uint32_t DrawTagBase() {
  std::random_device device("default");
  std::mt19937 rng(device());
  return std::uniform_int_distribution<uint32_t>(1, 0xFFFE)(rng);
}

std::once_flag s_engine_tag_once;
std::once_flag s_seq_tag_once;
std::once_flag s_templates_once;

void SetExtraInfo(Input& record, uint64_t tag) {
  if (record.type == platform::INPUT_MOUSE) record.mi.extra_info = tag;
  else if (record.type == platform::INPUT_KEYBOARD) record.ki.extra_info = tag;
}

bool ShouldStop() { return stop.load() || ClickEngine::quit.load(); }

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
  if (!s_pacing.asked) return;
  int64_t caught_up = s_pacing.missed_at;
  if (!platform::InputTaken(false)) {
    s_pacing.missed_at = platform::SteadyNanos();
    s_pacing.prompt_answers = 0;
    if (!wait) return;
    platform::InputTaken(true);
    caught_up = platform::SteadyNanos();
    if (InputTrace::On()) {
      const auto waited_us =
          static_cast<uint32_t>(std::min<int64_t>((caught_up - s_pacing.missed_at) / 1000, UINT32_MAX));
      InputTrace::Note(InputTrace::Kind::kWaited, waited_us, 0, static_cast<uint64_t>(s_pacing.missed_at));
    }
  } else if (s_pacing.missed_at == s_pacing.asked_at &&
             platform::SteadyNanos() - s_pacing.asked_at <= kPromptAnswerNs) {
    s_pacing.prompt_answers = std::min(s_pacing.prompt_answers + 1, kPromptAnswersTrusted);
  }
  s_pacing.asked = false;
  s_pacing.sent_at = std::max(s_pacing.sent_at, caught_up);
}

// Whether the open question has been open long enough, or covers enough input, that its answer
// is looked for (and a new question may be asked once it is in).
bool QuestionDue(int64_t now) {
  return now - s_pacing.asked_at >= kAskTakenEveryNs || s_pacing.sent_since_ask >= kAskTakenEveryRecords;
}

// Whether the open question has stayed unanswered so long, or covers so much input, that the
// sender must have its answer before it sends more.
bool QuestionOverdue(int64_t now) {
  return now - s_pacing.asked_at >= kWaitForAnswerSpans * kAskTakenEveryNs ||
         s_pacing.sent_since_ask >= kWaitForAnswerSpans * kAskTakenEveryRecords;
}

// Whether the open question's answer is looked for once it falls due, and once a millisecond
// after that, rather than with the next slot.
bool LookSoon() {
  return s_pacing.prompt_answers < kPromptAnswersTrusted || s_pacing.questions % kLookSoonEvery == 0 ||
         s_pacing.pass_distance < kLookWithSlotsApartNs;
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
  if (s_pacing.asked && QuestionDue(now)) {
    CheckTaken(false);
    now = platform::SteadyNanos();
  }
  // An exchange, not a store: it reads the producer's own exchange, after which its slot shows.
  pending.exchange(false);
  const uint32_t seen_wake = wake_word.load();
  idle_rounds.fetch_add(1, std::memory_order_relaxed);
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
  if (s_pacing.asked && LookSoon()) wake_at = std::max(s_pacing.asked_at, s_pacing.missed_at) + kAskTakenEveryNs;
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
    const int64_t last = s_output_sent[slot.click_of];
    if (last != 0) earliest = std::max(earliest, last + slot.interval / 2);
  }
  return earliest;
}

// Slots of a pass queued after the last one sent leave no sooner than LeastSpacing after it,
// and their clicks no sooner than OutputsEarliest. A
// system that has not answered a question that is overdue is waited for first, and the spacing
// counts from its answer. True to send now; false when the slots were dropped meanwhile, the
// clicker went off, a release was asked for or the sender must stop.
bool KeepSpacing(uint32_t read, uint32_t count, int64_t pass, int64_t interval) {
  // A due answer is looked for on entry and after each sleep, and taken as soon as it is in: the
  // spacing counts from when the system was seen to catch up. Looked for only once the spacing
  // was over, it would start the spacing again, and a sender a click behind would stay behind.
  bool look_again = true;
  bool waived = false;  // the spacing's rest is too short to wait out
  for (;;) {
    // Also after a wait for the display server: what was dropped meanwhile stays unsent. A
    // release asked for meanwhile goes first, from the sender's loop.
    if (ShouldStop() || !ClickerOn() || Dropped(read) || release_requested.load(std::memory_order_relaxed))
      return false;
    int64_t now = platform::SteadyNanos();
    if (look_again && s_pacing.asked && QuestionDue(now)) {
      CheckTaken(false);
      now = platform::SteadyNanos();
    }
    look_again = false;
    const bool spaced = s_pacing.pass == 0 || pass <= s_pacing.pass;
    const int64_t earliest = std::max(spaced ? 0 : s_pacing.sent_at + LeastSpacing(pass - s_pacing.pass, interval),
                                      OutputsEarliest(read, count));
    if (now < earliest && !waived) {
      // The spacing is a least distance, but the next one counts from when this batch leaves:
      // each late wake-up delays the click by its lateness. Until the display server has said it
      // took what went before, it is behind (::Pacing::MaySpin).
      ::Pacing::WaitLook look;
      look.remaining_ns = earliest - now;
      look.lateness_ns = look.margin_ns = s_spin_ns;
      look.server_behind = s_pacing.asked;
      look.processors_busy = platform::ProcessorsBusy();
      const ::Pacing::WaitStep step = ::Pacing::PlanWait(look);
      switch (step.kind) {
        case ::Pacing::WaitStep::kDone: waived = true; break;
        case ::Pacing::WaitStep::kSpin: platform::CpuPause(); break;
        case ::Pacing::WaitStep::kSleepThenSpin:
        case ::Pacing::WaitStep::kSleep: {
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
    if (!s_pacing.asked || !QuestionOverdue(now)) return true;
    CheckTaken(true);
    waived = false;  // the spacing counts afresh from the answer
  }
}

// The slots from `read` on that one batch takes: at most 16, all of one pass, or of passes so
// close together that the sender could not keep them apart anyway (their spacing within its own
// wake-up lateness, clicks over 7,500 a second): a backlog at the highest rates then leaves in
// writes of several clicks, not one write and one wake-up of the display server per click. The
// second value is the pass of the last slot taken.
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
    if (spacing > s_spin_ns) break;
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
    fg_window = *watched;
    return fg_window;
  }
  const int64_t now = platform::SteadyNanos();
  if (fg_checked_at == 0 || now - fg_checked_at > kForegroundRecheckNs) {
    fg_window = platform::ForegroundWindow();
    fg_checked_at = now;
  }
  return fg_window;
}

bool OwnWindowInFront() {
  const platform::WindowId own = own_window.load(std::memory_order_relaxed);
  if (own == 0 || stats_pad_focus.load(std::memory_order_relaxed)) return false;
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
void SendBatch(uint32_t read, uint32_t count) {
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
  s_pacing.sent_since_ask += n;
  const bool ask = !s_pacing.asked && QuestionDue(platform::SteadyNanos());
  const int64_t began = InputTrace::On() ? platform::SteadyNanos() : 0;
  const uint32_t inserted = n || ask ? SystemSend(n, batch, ask) : 0;
  TraceSent(batch, inserted, began);
  s_pacing.sent_at = platform::SteadyNanos();
  if (ask) {
    s_pacing.asked = true;
    s_pacing.asked_at = s_pacing.missed_at = s_pacing.sent_at;
    s_pacing.sent_since_ask = 0;
    ++s_pacing.questions;
  }
  NoteHeld(batch, n);
  for (uint32_t i = 0, begin = 0; i < count; begin = ends[i++]) {
    const Slot& slot = Ring[(read + i) & kRingMask];
    if (slot.click_of < kSpacedOutputs) s_output_sent[slot.click_of] = s_pacing.sent_at;
    if (slot.click_of != kNoClick && whole[i] && ends[i] > begin && ends[i] <= inserted) {
      CountClick(slot.click_of, slot.click_bits);
    }
  }
}

}  // namespace

int64_t LeastSpacing(int64_t pass_distance, int64_t interval) {
  return (interval > 0 ? std::min(pass_distance, interval) : pass_distance) * 3 / 4;
}

uint32_t WheelNotches(int32_t delta) {
  const uint32_t magnitude = delta < 0 ? 0u - static_cast<uint32_t>(delta) : static_cast<uint32_t>(delta);
  const uint32_t n = magnitude / platform::WHEEL_DELTA;
  return n == 0 ? 1 : n;
}

bool TakeOwnWheel(int32_t delta) {
  if (delta == 0) return false;
  std::atomic<uint32_t>& counter = delta > 0 ? wheel_sent_up : wheel_sent_down;
  const uint32_t n = WheelNotches(delta);
  uint32_t v = counter.load();
  do {
    if (v == 0) return false;
  } while (!counter.compare_exchange_weak(v, v > n ? v - n : 0));
  return true;
}

bool Send(const Input& record, const Click* click) { return SendRecords(&record, 1, click); }
bool SendPair(const Input* pair, const Click* click) { return SendRecords(pair, 2, click); }
bool SendTriple(const Input* triple, const Click* click) { return SendRecords(triple, 3, click); }

uint32_t QueuedClicks() {
  const uint32_t w = write_index.load(std::memory_order_relaxed);
  uint32_t from = read_index.load(std::memory_order_acquire);
  // Slots the engine dropped never go.
  const uint32_t drop = drop_before.load(std::memory_order_relaxed);
  if (static_cast<int32_t>(drop - from) > 0 && static_cast<int32_t>(w - drop) >= 0) from = drop;
  uint32_t clicks = 0;
  for (uint32_t i = from; i != w; ++i) clicks += Ring[i & kRingMask].click_of != kNoClick;
  return clicks;
}

uint8_t UpdatedHeldButtons(uint8_t mask, const Input* records, uint32_t count) {
  using namespace platform;
  constexpr uint32_t kDownFlags =
      MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_MIDDLEDOWN | MOUSEEVENTF_XDOWN;
  for (uint32_t i = 0; i < count; ++i) {
    if (records[i].type != INPUT_MOUSE) continue;
    const MouseInput& mi = records[i].mi;
    uint8_t bit = 0;
    if (mi.flags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP)) bit = kHeldLeft;
    else if (mi.flags & (MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP)) bit = kHeldRight;
    else if (mi.flags & (MOUSEEVENTF_MIDDLEDOWN | MOUSEEVENTF_MIDDLEUP)) bit = kHeldMiddle;
    else if (mi.flags & (MOUSEEVENTF_XDOWN | MOUSEEVENTF_XUP)) bit = mi.mouse_data == XBUTTON2 ? kHeldX2 : kHeldX1;
    if (!bit) continue;
    if (mi.flags & kDownFlags) mask = static_cast<uint8_t>(mask | bit);
    else mask = static_cast<uint8_t>(mask & ~bit);
  }
  return mask;
}

void Start() {
  // No lower-level entry than SendInput exists here; every path uses it.
  nt_user_send_input = nullptr;
  stop = false;
  pending = false;
  write_index = 0;
  read_index = 0;
  drop_before = 0;
  thread = std::thread(ThreadMain);
  direct = LiveCfg::injection_method.load() == 1;
}

void BeginPass() { s_pass = platform::SteadyNanos(); }

void Wake() {
  // Sequentially consistent, as the flags set before it and the sender's loads of both: a sender
  // that read wake_word before this change sees the flags set before it.
  wake_word.fetch_add(1);
  platform::WakeWordWaiters(wake_word);
}

void ReleaseHeldButtons() {
  if (HeldButtons.load() == 0) return;
  if (!direct.load(std::memory_order_relaxed) && thread.joinable() && !stop.load()) {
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

void DropQueued() {
  // Nothing refused before stays queued: the next slot's distance to the last one sent is real.
  s_refused_since = 0;
  const uint32_t w = write_index.load(std::memory_order_relaxed);
  drop_before.store(w, std::memory_order_release);
  // Without a sender to look at them, the dropped slots are simply gone.
  if (!thread.joinable()) read_index.store(w, std::memory_order_release);
}

void Stop() {
  stop = true;
  cv.notify_all();
  Wake();
  { std::lock_guard lock(ClickEngine::mutex); }
  ClickEngine::cv.notify_all();
  if (thread.joinable()) thread.join();
}

void ThreadMain() {
  // Before the priority and the pin: a thread started from here would inherit both.
  platform::StartForegroundWatch();
  const platform::PriorityChange priority = platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
  platform::DisableCurrentThreadPriorityBoost();
  platform::PinCurrentThreadToLastCpu();
  // The spacing waits are a few tens of microseconds at the highest rates: the thread asks for
  // the fine timers its wake-up lateness was measured with, or each would end the system's
  // coarse slack late, which at those rates is longer than the wait itself.
  const platform::FineTimersFn fine_timers = platform::LookupFineTimerCalls().fine_timers;
  const bool fine = fine_timers && fine_timers(true, kFineTimerResolution).ok;
  s_spin_ns = std::min(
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
        if (!direct.load(std::memory_order_relaxed)) ReleaseHeldHere();
        // What the clicker sends when it comes back on starts afresh: spaced from the last pass
        // before it went off, its first click would wait half the time it was off.
        s_pacing.pass = 0;
        s_output_sent.fill(0);
        WaitWhileOff();
        continue;
      }
      write = write_index.load(std::memory_order_acquire);
      if (read == write) {
        IdleRound(write);
        continue;
      }
    }
    idle_rounds.store(0, std::memory_order_relaxed);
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
      if (!KeepSpacing(read, count, pass, BatchInterval(read, count))) continue;
      SendBatch(read, count);
      if (last_pass > s_pacing.pass) {
        s_pacing.pass_distance = s_pacing.pass == 0 ? 0 : last_pass - s_pacing.pass;
        s_pacing.pass = last_pass;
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

bool IsExtendedKey(uint32_t vk) {
  return (vk >= 33 && vk <= 40) || vk == 44 || vk == 45 || vk == 46 || vk == 91 || vk == 92 || vk == 93 || vk == 111 ||
         vk == 144 || vk == 163 || (vk >= 165 && vk <= 179);
}

void InitTemplates() {
  std::call_once(s_templates_once, [] {
    auto make = [](uint32_t flags) {
      Input in;
      in.type = platform::INPUT_MOUSE;
      in.mi.flags = flags;
      return in;
    };
    Templates.left_down = make(platform::MOUSEEVENTF_LEFTDOWN);
    Templates.left_up = make(platform::MOUSEEVENTF_LEFTUP);
    Templates.right_down = make(platform::MOUSEEVENTF_RIGHTDOWN);
    Templates.right_up = make(platform::MOUSEEVENTF_RIGHTUP);
    for (KeyCode& entry : KeyCodes) entry.valid = false;
    templates_ready = true;
  });
}

void CacheKeyCode(uint32_t vk) {
  if (vk < 1 || vk > 255) return;
  const uint32_t scan = platform::MapVirtualKey(vk, platform::MAPVK_VK_TO_VSC);
  if (scan == 0) return;
  const uint32_t extended = IsExtendedKey(vk) ? platform::KEYEVENTF_EXTENDEDKEY : 0;
  KeyCode& entry = KeyCodes[vk];
  entry.scan = static_cast<uint16_t>(scan);
  entry.down_flags = platform::KEYEVENTF_SCANCODE | extended;
  entry.up_flags = platform::KEYEVENTF_SCANCODE | platform::KEYEVENTF_KEYUP | extended;
  entry.valid = true;
}

void InitExtraInfo() {
  std::call_once(s_engine_tag_once, [] { engine_tag_base = DrawTagBase(); });
}

void StampPair(Input* pair, std::mt19937& rng) {
  InitExtraInfo();
  const uint64_t tag = ((rng() & 0xFFu) << 16) | engine_tag_base.load(std::memory_order_relaxed);
  SetExtraInfo(pair[0], tag);
  SetExtraInfo(pair[1], tag);
}

namespace {

// A run never gets more than one send ahead of what the display server has taken in: before it
// sends, the answer to the question asked after its last send must be in. A server that lags
// (busy drawing a page, a loaded machine) then holds the run back instead of collecting a
// backlog, so that a pause or a stop takes effect at once rather than when the server has
// worked the backlog off.
uint32_t SendPaced(uint32_t count, const Input* records, bool may_go_direct) {
  platform::InputTaken(true);
  return may_go_direct && direct.load(std::memory_order_relaxed)
             ? SystemSend(count, records, true)
             : platform::SendInputAsking(count, records, platform::kInputSize);
}

}  // namespace

uint32_t SendOne(const Input& record) { return SendPaced(1, &record, true); }

void SendMany(uint32_t count, const Input* records) { SendPaced(count, records, true); }

uint32_t SendStraight(uint32_t count, const Input* records) { return SendPaced(count, records, false); }

uint64_t ExtraInfo() {
  std::call_once(s_seq_tag_once, [] { seq_tag_base = DrawTagBase(); });
  thread_local std::mt19937 rng{std::random_device("default")()};
  return ((rng() & 0xFFu) << 16) | seq_tag_base.load(std::memory_order_relaxed);
}

void Reset() {
  direct = false;
  HeldButtons = 0;
  release_requested = false;
  write_index = 0;
  read_index = 0;
  drop_before = 0;
  pending = false;
  idle_rounds = 0;
  stop = false;
  own_window = 0;
  stats_pad_focus = false;
  fg_window = 0;
  fg_checked_at = 0;
  wheel_sent_up = 0;
  wheel_sent_down = 0;
  s_pass = 0;
  s_refused_since = 0;
  s_refused_total = 0;
  s_pacing = {};
  s_output_sent.fill(0);
}

}  // namespace InputSender
