#pragma once
// The recorder: the user's own mouse and keyboard input, while a recording runs, becomes sequence
// steps. A thread of its own holds a keyboard hook and a mouse hook that takes moves; they append
// raw events to a list, and stopping turns the list into steps.
//
// Threads: Start and Stop run on the UI thread (the page's commands and the record key alike);
// the procedures run on the hook thread; the state message reads `active`. `events` is guarded by
// `mutex`; `keys_down` and `last_move` belong to the hook thread while it runs and are reset by
// Start before it starts and by Stop after it has been joined. The options and `seq_id` are
// written by Start before the hook thread starts and read by it afterwards.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "model/sequence_store.h"
#include "platform/hooks.h"

namespace SeqRecord {

// One captured event.
struct RawEvent {
  // kOwnWindowInput is an event on one of the program's own windows (the page's Stop button, a
  // key typed into the page): it becomes no step, and the time spent reaching it is no Delay either.
  // kHotkeyDown and kHotkeyUp are a press and a release of one of the program's own hotkeys (code:
  // the virtual key): no step either, and the time goes on around them as if they were not there.
  // A modifier held for such a key alone becomes one too when the events are converted.
  enum class Kind : uint8_t {
    kOwnWindowInput,
    kMove,
    kButtonDown,
    kButtonUp,
    kWheel,
    kKeyDown,
    kKeyUp,
    kHotkeyDown,
    kHotkeyUp
  };
  Kind kind = Kind::kOwnWindowInput;
  int32_t x = 0, y = 0;     // the pointer for mouse events (virtual-screen pixels); 0 for keys
  uint32_t code = 0;        // the virtual key for keys, the button code for buttons (1 left, 2 right,
                            // 4 middle, 5 X1, 6 X2); else 0
  int32_t wheel_delta = 0;  // for kWheel: +120 or -120 a notch
  uint64_t time = 0;        // tick count in ms when the event was stored
};

struct LastMove {
  int32_t x = -1, y = -1;
  uint64_t time = 0;
};

extern std::atomic<bool> active;
extern std::string seq_id;
extern bool cap_move, cap_click, cap_keys, cap_delays;
extern int32_t min_delay_ms;  // never negative
extern std::vector<RawEvent> events;
extern std::mutex mutex;
extern std::unordered_set<uint32_t> keys_down;
// Keys (by virtual key) and buttons (by button code) pressed on the program's own windows, whose
// releases are left out with them. Hook thread, like keys_down.
extern std::unordered_set<uint32_t> own_keys_down;
extern std::unordered_set<uint32_t> own_buttons_down;
// Keys whose press was one of the program's hotkeys; their releases are left out with them. Hook
// thread, like keys_down.
extern std::unordered_set<uint32_t> hotkeys_down;
extern LastMove last_move;
extern std::atomic<uint32_t> hook_thread_id;  // the hook thread's HookThreadId; 0 for none
extern std::atomic<bool> hooks_ready;

// Starts recording into the sequence of that id; does nothing while a recording runs. Waits up
// to 500 ms for the hooks; a hook thread that cannot be started leaves the recorder idle.
void Start(const std::string& id, bool cap_move, bool cap_click, bool cap_keys, bool cap_delays, int32_t min_delay_ms);

// Ends the recording (if any) and returns its steps; `seq_id` keeps the target for the caller.
std::vector<SeqAction> Stop();

// The steps of a list of events: presses paired with their releases into clicks or held keys,
// moves that go nowhere dropped, and (with delays) the gaps of at least min_delay_ms as Delay.
// A modifier (Shift, Ctrl, Alt, Win) is left out with the program's hotkeys when nothing but
// hotkeys was pressed while it was held, and so is one still held when the recording ended or
// released before anything was pressed (held for the key that ended or started the recording).
std::vector<SeqAction> ConvertEvents(const std::vector<RawEvent>& events, bool cap_delays, int32_t min_delay_ms);

// The hook procedures; they never swallow. Input on the program's own windows is stored as
// kOwnWindowInput, the program's own hotkeys (SeqHotkeys::IsProgramHotkey) as kHotkeyDown and
// kHotkeyUp.
bool MouseProc(const platform::MouseHookEvent& event);
bool KeyboardProc(const platform::KeyHookEvent& event);

// Stores recorded steps into the library's sequence of that id with one undo snapshot, after its
// steps (append) or in their place. False, with nothing changed, when the id names no sequence or
// there are no steps.
bool StoreSteps(const std::string& id, std::vector<SeqAction> steps, bool append);

// Tests: stops a running recording and puts everything back to the start state.
void Reset();

}  // namespace SeqRecord
