// The engine's side of the input sender: the ring it queues on, the direct path, the held
// buttons and wheel counts, the tags and templates of its records, and the sequence path.
#include "engine/input_sender.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "engine/click_stats.h"
#include "engine/input_sender_internal.h"
#include "engine/input_trace.h"
#include "platform/desktop.h"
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
TemplateSet Templates;
constinit std::atomic<bool> templates_ready{false};
constinit std::atomic<uint32_t> wheel_sent_up{0};
constinit std::atomic<uint32_t> wheel_sent_down{0};
KeyCode KeyCodes[256];
constinit std::atomic<uint32_t> engine_tag_base{0};
constinit std::atomic<uint32_t> seq_tag_base{0};

namespace {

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

}  // namespace

// With `ask`, the question whether the system has taken the records goes with them.
uint32_t SystemSend(uint32_t count, const Input* records, bool ask) {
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

namespace {

constexpr uint32_t kClickOnTime = 1, kClickTraced = 2;

uint32_t ClickBits(const Click& click) {
  return (click.on_time ? kClickOnTime : 0) | (click.traced ? kClickTraced : 0);
}

}  // namespace

// A click whose records the system has taken.
void CountClick(uint64_t output, uint32_t bits) {
  g_click_stats.RecordClick(output);
  if (bits & kClickTraced) g_click_stats.Trace((bits & kClickOnTime) != 0);
}

namespace {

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

void BeginPass() { s_pass = platform::SteadyNanos(); }

void DropQueued() {
  // Nothing refused before stays queued: the next slot's distance to the last one sent is real.
  s_refused_since = 0;
  const uint32_t w = write_index.load(std::memory_order_relaxed);
  drop_before.store(w, std::memory_order_release);
  // Without a sender to look at them, the dropped slots are simply gone.
  if (!Running()) read_index.store(w, std::memory_order_release);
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
  own_window = 0;
  stats_pad_focus = false;
  wheel_sent_up = 0;
  wheel_sent_down = 0;
  s_pass = 0;
  s_refused_since = 0;
  s_refused_total = 0;
  ResetSender();
}

}  // namespace InputSender
