#pragma once
// Synthetic input for the click engine (directly or through the sender thread's ring) and for
// the sequence engine (synchronously, under SeqPlay::InputMutex).
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "platform/desktop.h"
#include "platform/input.h"

namespace InputSender {

using platform::Input;
using SendInputFn = uint32_t (*)(uint32_t count, const Input* inputs, int size);

inline constexpr uint32_t kRingSlots = 2048;
inline constexpr uint32_t kMaxBatchSlots = 16;
inline constexpr uint32_t kMaxSlotRecords = 3;

// Mouse buttons held down by injected input.
inline constexpr uint8_t kHeldLeft = 1, kHeldRight = 2, kHeldMiddle = 4, kHeldX1 = 8, kHeldX2 = 16;

// A click of output `output` that a send carries. It counts in the click statistics (and, when
// `traced`, adds a trace entry with its on-time bit) once its records are handed to the system:
// at once on the direct path, when the sender thread sends them on the ring path. A queued click
// that is dropped, or held back from our own window, never counts.
struct Click {
  uint64_t output = 0;
  bool on_time = false;
  bool traced = true;
  // The output's interval between clicks as the engine has it now (ns; 0: not known). A queued
  // click leaves no sooner than half of it after the click before it.
  int64_t interval_ns = 0;
};

inline constexpr uint32_t kNoClick = UINT32_MAX;

struct Slot {
  Input records[kMaxSlotRecords];
  uint32_t count = 0;
  // The output whose click the slot carries (kNoClick: none) and that click's trace bits (1: on
  // time, 2: traced).
  uint32_t click_of = kNoClick;
  uint32_t click_bits = 0;
  // The engine pass that queued it (steady nanoseconds at the pass's start; 0 outside passes).
  int64_t pass = 0;
  // The interval of the output whose click it carries (ns; 0: none, or not known).
  int64_t interval = 0;
};

// The injection method is direct (1): the engine thread calls the system itself. Set from the
// active profile (the engine and the page's setter); read without a lock.
void SetDirect(bool on);
bool Direct();
// The system's lower-level send, where there is one; null here, so every path uses SendInput.
extern std::atomic<SendInputFn> nt_user_send_input;
// Written by the engine thread on the direct path and by the sender thread on the ring path;
// only one path is in use at a time.
extern std::atomic<uint8_t> HeldButtons;

// Wheel notches that the click engine has handed to the system and the mouse hook has not yet
// seen come back, per direction. Raised just before the system call (a notch not inserted is
// taken back); the hook lowers them, so an output driven by the wheel does not re-trigger itself
// through its own scrolling.
extern std::atomic<uint32_t> wheel_sent_up;
extern std::atomic<uint32_t> wheel_sent_down;
// Notches of one wheel delta (a whole notch at least).
uint32_t WheelNotches(int32_t delta);
// For a wheel event of the given delta injected by someone: whether it is one of ours (a count
// is then taken back) or must set the wheel latch.
bool TakeOwnWheel(int32_t delta);

// write_index - read_index <= 2048 slots are queued; slot i serves every index whose low 11
// bits are i. Only the engine thread advances write_index, after the slot's records and count
// are stored (release). The sender reads write_index (acquire) before the slots and advances
// read_index past the slots it has dealt with; only the sender advances it while it runs.
// Slots below drop_before (compared as a signed distance) are dropped: the engine moves it up
// to write_index to throw away what is queued, and the sender sends none of their presses, but
// the releases among them of buttons it holds, so that a press never stays down because its
// release was thrown away.
extern Slot Ring[kRingSlots];
extern std::atomic<uint32_t> write_index;
extern std::atomic<uint32_t> read_index;
extern std::atomic<uint32_t> drop_before;

// The sender has been woken for new work: producers exchange it to true and wake the sender
// only when it was false; the sender clears it before it spins.
extern std::atomic<bool> pending;
// What the sender's idle wait sleeps on: every wake of the sender (a slot queued, the clicker
// switched off, a release asked for, the stop) changes it before waking. The sender reads it
// before its last looks at the ring and the flags, and the sleep compares it inside the sleep
// call, so a wake at any moment either is seen by those looks or ends the sleep.
extern std::atomic<uint32_t> wake_word;
// Changes wake_word and ends the sender's idle wait. Set what the sender is to see first.
void Wake();

// The main window, the program's one record of it: set by start-up when it creates the window,
// 0 before that and once the window is destroyed. The sender keeps keyboard input out of it.
void SetOwnWindow(platform::WindowId window);
platform::WindowId OwnWindow();
// Whether the page's statistics pad has focus: keys then reach the main window anyway.
void SetStatsPadFocus(bool on);
bool StatsPadFocus();

struct TemplateSet {
  Input left_down, left_up, right_down, right_up;
};
extern TemplateSet Templates;
extern std::atomic<bool> templates_ready;

struct KeyCode {
  uint16_t scan = 0;
  uint32_t down_flags = 0, up_flags = 0;
  bool valid = false;
};
extern KeyCode KeyCodes[256];  // engine thread only

// The low 16 bits of every tag of each side, drawn once from 1 to 65,534.
extern std::atomic<uint32_t> engine_tag_base;
extern std::atomic<uint32_t> seq_tag_base;

// The engine marks the start of each pass: the slots it queues in one pass leave together, and
// the slots of a later pass that carry clicks keep LeastSpacing from the last ones sent.
void BeginPass();
// How long after the last slots sent (ns) the slots of a later pass may leave, given the time
// between the two passes and the shortest interval of their clicks (0: none known): three
// quarters of the time between the passes, so that a sender that fell behind drains its backlog
// at most a third faster than the clicks were asked for, never as clicks a moment apart; but
// counted over no more than that interval, so that a pass long after the last one sent (the
// output was switched off and on, the engine waited out a stall) starts the clicks afresh, and
// its first click does not wait for a part of that whole time. Each output's clicks also keep
// half their interval apart.
int64_t LeastSpacing(int64_t pass_distance, int64_t interval);
// Engine path (click engine thread only). True when the system took every record or the
// records were queued; false when it took fewer or the ring was full. A send given a click counts
// it when the records reach the system (see Click).
bool Send(const Input& record, const Click* click = nullptr);
bool SendPair(const Input* pair, const Click* click = nullptr);
bool SendTriple(const Input* triple, const Click* click = nullptr);
// The clicks queued and not yet sent nor dropped (engine thread): the safety limits count them
// with the clicks that went, as they are on their way.
uint32_t QueuedClicks();

// The sender holds this many queued slots or more: the display server takes the clicks slower
// than the engine queues them. Even at the server's highest pace that is several milliseconds
// of clicks, far more than it takes in while the engine wakes up late once.
inline constexpr uint32_t kBehindSlots = kRingSlots / 8;
// Whether the sender is that far behind (engine thread). A click queued now waits its turn
// behind those slots, whatever moment it is queued at.
inline bool Behind() {
  return write_index.load(std::memory_order_relaxed) - read_index.load(std::memory_order_relaxed) >= kBehindSlots;
}

// Whether queued input has not yet been handed to the system (engine thread): the display
// server has not got the last click yet, and a click queued now would wait behind it.
inline bool Unsent() {
  return write_index.load(std::memory_order_acquire) != read_index.load(std::memory_order_acquire);
}

// Throws away everything queued and not yet taken by the sender (engine thread): its presses
// never go, and its releases go only for buttons that are held. A slot being sent at that
// moment may still go out.
void DropQueued();
// Releases every button that injected input holds, on the connection that pressed it, and waits
// until the system has taken the releases in (engine thread). While the sender thread runs on
// the ring path it sends them itself: a release from another connection could overtake presses
// still on their way from the sender's. Otherwise they go from the calling thread.
void ReleaseHeldButtons();
// The engine thread asks the sender for ReleaseHeldButtons; the sender clears it once done.
extern std::atomic<bool> release_requested;
// The sender thread: Start runs ThreadMain on a thread of its own, Stop ends it and waits for it
// (engine thread). The sender's own state lives in its file; only the sender changes it.
void Start();
void Stop();
void ThreadMain();
// Whether a sender started by Start runs, and its thread's handle (for measuring its time).
bool Running();
std::thread::native_handle_type ThreadHandle();
// Asks a running ThreadMain to end (Stop does, then waits; tests that run ThreadMain on a thread
// of their own call it before joining).
void RequestStop();
// The idle waits the sender has gone through since it last had slots to send.
uint32_t IdleRounds();

void InitTemplates();
void CacheKeyCode(uint32_t vk);
void InitExtraInfo();
void StampPair(Input* pair, std::mt19937& rng);

// Sequence path: synchronous on the calling thread; the caller holds SeqPlay::InputMutex. Each
// call first waits until the system has taken in what the thread sent before, so that the
// caller is never more than one call ahead of the system.
uint32_t SendOne(const Input& record);
void SendMany(uint32_t count, const Input* records);
// The same, straight to the system whatever the injection method (the inputs that steps send
// untagged and without the input mutex).
uint32_t SendStraight(uint32_t count, const Input* records);
uint64_t ExtraInfo();

// The held-button mask after a batch of records, in order.
uint8_t UpdatedHeldButtons(uint8_t mask, const Input* records, uint32_t count);
// Whether CacheKeyCode marks a virtual key as extended.
bool IsExtendedKey(uint32_t vk);

// Back to the start state: empty ring, no held buttons, no cached window (tests).
void Reset();

}  // namespace InputSender
