#include "sequence/seq_record.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "engine/key_state.h"
#include "model/key_names.h"
#include "model/seq_undo_history.h"
#include "platform/desktop.h"
#include "platform/threads.h"
#include "platform/timing.h"
#include "sequence/seq_internal.h"
#include "sequence/sequence_hotkeys.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"

namespace SeqRecord {

using namespace platform;

constinit std::atomic<bool> active{false};
std::string seq_id;
bool cap_move = false, cap_click = true, cap_keys = true, cap_delays = true;
int32_t min_delay_ms = 1;
std::vector<RawEvent> events;
std::mutex mutex;
std::unordered_set<uint32_t> keys_down;
std::unordered_set<uint32_t> own_keys_down;
std::unordered_set<uint32_t> own_buttons_down;
std::unordered_set<uint32_t> hotkeys_down;
LastMove last_move;
constinit std::atomic<uint32_t> hook_thread_id{0};
constinit std::atomic<bool> hooks_ready{false};

namespace {

using Kind = RawEvent::Kind;

constexpr uint64_t kClickMs = 150;  // a press held shorter than this is a click or a key tap
constexpr int32_t kMoveMinDistanceSq = 9;
constexpr uint64_t kMoveMinMs = 16;
constexpr uint32_t kLeft = ButtonCode(MouseButton::kLeft), kRight = ButtonCode(MouseButton::kRight);
constexpr uint32_t kMiddle = ButtonCode(MouseButton::kMiddle), kX1 = ButtonCode(MouseButton::kX1),
                   kX2 = ButtonCode(MouseButton::kX2);

// Never destroyed: a recording may still run while the process exits.
std::thread& HookThread() {
  static std::thread* thread = new std::thread;
  return *thread;
}

void Append(Kind kind, int32_t x, int32_t y, uint32_t code, int32_t wheel_delta) {
  const RawEvent event{kind, x, y, code, wheel_delta, TickCountMs()};
  std::lock_guard lock(mutex);
  events.push_back(event);
}

void AppendOwnWindowInput() { Append(Kind::kOwnWindowInput, 0, 0, 0, 0); }

// Whether a mouse event is the user's input on the program's own windows: a press or wheel turn
// over them, a move over them, and the release of a press that was taken as theirs.
bool OnOwnWindow(const MouseHookEvent& event) {
  const uint32_t button = ButtonCode(event.button);
  if (event.kind == MouseHookEvent::Kind::kButtonUp) return own_buttons_down.erase(button) > 0;
  if (!PointOnOwnWindow(event.x, event.y)) return false;
  if (event.kind == MouseHookEvent::Kind::kButtonDown) own_buttons_down.insert(button);
  return true;
}

// Ends the hook thread when there is one. It publishes its id before anything else it does, so
// the wait for the id is short; a thread that was never started is not waited for.
void EndHookThread() {
  std::thread& thread = HookThread();
  if (!thread.joinable()) return;
  while (hook_thread_id.load() == 0) std::this_thread::yield();
  QuitHookLoop(hook_thread_id.load());
  thread.join();
}

void HookThreadMain() {
  // Published first, so that Stop can always end this thread, whatever the installs do.
  hook_thread_id.store(HookThreadId());
  SetCurrentThreadPriority(ThreadPriority::Highest);
  int error = 0;
  // A hook that cannot be installed is not reported: that kind of event is simply not recorded.
  HookHandle mouse = InstallMouseMoveHook(&MouseProc, nullptr, &error);
  HookHandle keyboard = InstallKeyboardHook(&KeyboardProc, nullptr, &error);
  hooks_ready.store(true);
  RunHookLoop();
  if (keyboard) Unhook(keyboard);
  if (mouse) Unhook(mouse);
}

// ---- Conversion ---------------------------------------------------------------------------------

bool IsRelease(Kind kind) { return kind == Kind::kKeyUp || kind == Kind::kButtonUp; }

bool IsHotkey(Kind kind) { return kind == Kind::kHotkeyDown || kind == Kind::kHotkeyUp; }

// Input meant for the program itself: it becomes no step.
bool ForTheProgram(Kind kind) { return kind == Kind::kOwnWindowInput || IsHotkey(kind); }

// A map from the index of each press to the index of its release.
std::map<size_t, size_t> PairPresses(const std::vector<RawEvent>& list) {
  std::map<size_t, size_t> pairs;
  std::map<uint32_t, size_t> open_keys, open_buttons;
  for (size_t k = 0; k < list.size(); ++k) {
    const RawEvent& e = list[k];
    const bool key = e.kind == Kind::kKeyDown || e.kind == Kind::kKeyUp;
    if (!key && e.kind != Kind::kButtonDown && e.kind != Kind::kButtonUp) continue;
    std::map<uint32_t, size_t>& open = key ? open_keys : open_buttons;
    if (!IsRelease(e.kind)) {
      open[e.code] = k;
    } else if (const auto it = open.find(e.code); it != open.end()) {
      pairs[it->second] = k;
      open.erase(it);
    }
  }
  return pairs;
}

// Shift, Ctrl, Alt and Win, either side or both.
bool IsModifier(uint32_t vk) { return (vk >= 16 && vk <= 18) || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165); }

// An event that a modifier held at that moment acts on.
bool UsesModifiers(const RawEvent& e) {
  return (e.kind == Kind::kKeyDown && !IsModifier(e.code)) || e.kind == Kind::kButtonDown || e.kind == Kind::kWheel;
}

// The list with each modifier that was held for the program's hotkeys alone turned into hotkey
// events itself: Shift+F9 on the emergency key leaves nothing, while Shift held over "a" and then
// F9 leaves Shift and "a". The recording's ends count as hotkeys: a modifier still down when it
// ended was held for the key or click that ended it (the tick may end the recording before this
// thread has seen that key), one released before anything was pressed was held for the key that
// started it.
std::vector<RawEvent> WithHotkeyModifiers(std::vector<RawEvent> list) {
  const std::map<size_t, size_t> pairs = PairPresses(list);
  std::set<size_t> paired_releases;
  for (const auto& [press, release] : pairs) paired_releases.insert(release);
  std::vector<size_t> theirs;
  for (size_t k = 0; k < list.size(); ++k) {
    const RawEvent& e = list[k];
    if ((e.kind != Kind::kKeyDown && e.kind != Kind::kKeyUp) || !IsModifier(e.code)) continue;
    if (e.kind == Kind::kKeyUp && paired_releases.contains(k)) continue;  // decided with its press
    // The span it was held over within the recording: press to release, or to a recording's end.
    size_t from = 0, to = k, release = list.size();
    if (e.kind == Kind::kKeyDown) {
      const auto it = pairs.find(k);
      from = k + 1;
      to = release = it == pairs.end() ? list.size() : it->second;
    }
    bool hotkey = release == list.size() || e.kind == Kind::kKeyUp, used = false;
    for (size_t j = from; j < to; ++j) {
      hotkey = hotkey || list[j].kind == Kind::kHotkeyDown;
      used = used || UsesModifiers(list[j]);
    }
    if (used || !hotkey) continue;
    theirs.push_back(k);
    if (release < list.size()) theirs.push_back(release);
  }
  for (const size_t k : theirs) list[k].kind = list[k].kind == Kind::kKeyDown ? Kind::kHotkeyDown : Kind::kHotkeyUp;
  return list;
}

int32_t ClampMs(uint64_t ms) { return static_cast<int32_t>(std::min<uint64_t>(ms, INT32_MAX)); }

SeqAction Step(SeqActionType type) {
  SeqAction step;
  step.type = type;
  return step;
}

SeqAction ButtonStep(SeqActionType type, const RawEvent& e) {
  SeqAction step = Step(type);
  step.x = e.x;
  step.y = e.y;
  step.click_use_pos = true;
  return step;
}

SeqAction KeyStep(SeqActionType type, uint32_t vk) {
  SeqAction step = Step(type);
  step.vk = vk;
  step.vk_name = KeyNames::ToString(vk);
  return step;
}

SeqAction DelayStep(uint64_t ms) {
  SeqAction step = Step(SeqActionType::Delay);
  step.delay_ms = ClampMs(ms);
  return step;
}

class Emitter {
 public:
  Emitter(const std::vector<RawEvent>& list, bool delays, int32_t min_delay)
      : list_(list), pairs_(PairPresses(list)), delays_(delays), min_delay_(static_cast<uint64_t>(min_delay)) {}

  std::vector<SeqAction> Run() {
    if (list_.empty()) return {};
    previous_time_ = list_.front().time;
    for (size_t k = 0; k < list_.size(); ++k) {
      if (consumed_.contains(k)) continue;
      const RawEvent& e = list_[k];
      // A hotkey is passed over as if it were not there: the time around it is the user's as
      // before, the way the record key has always been left out.
      if (IsHotkey(e.kind)) continue;
      // Input on the program's own windows: no step, and the wait for it is no Delay; the next
      // gap is measured from it.
      if (e.kind == Kind::kOwnWindowInput) {
        previous_time_ = e.time;
        continue;
      }
      if (!NotePosition(e)) continue;
      if (delays_ && !steps_.empty() && e.time > previous_time_ && e.time - previous_time_ >= min_delay_) {
        steps_.push_back(DelayStep(e.time - previous_time_));
      }
      previous_time_ = Emit(k);
    }
    return std::move(steps_);
  }

 private:
  // False for a move to exactly where the last kept move went, which is skipped entirely. Button
  // and key releases keep the remembered position; presses and wheel turns forget it.
  bool NotePosition(const RawEvent& e) {
    if (e.kind == Kind::kMove) {
      if (last_position_ && *last_position_ == std::pair{e.x, e.y}) return false;
      last_position_ = std::pair{e.x, e.y};
    } else if (!IsRelease(e.kind)) {
      last_position_.reset();
    }
    return true;
  }

  std::optional<size_t> ReleaseOf(size_t k) const {
    const auto it = pairs_.find(k);
    if (it == pairs_.end()) return std::nullopt;
    return it->second;
  }

  bool NothingBetween(size_t press, size_t release) const {
    for (size_t j = press + 1; j < release; ++j) {
      if (!consumed_.contains(j) && !ForTheProgram(list_[j].kind)) return false;
    }
    return true;
  }

  uint64_t Held(size_t press, size_t release) const {
    const uint64_t down = list_[press].time, up = list_[release].time;
    return up > down ? up - down : 0;
  }

  uint64_t Consume(size_t release) {
    consumed_.insert(release);
    return list_[release].time;
  }

  // Emits the steps of event k; returns the time the next gap is measured from.
  uint64_t Emit(size_t k) {
    const RawEvent& e = list_[k];
    switch (e.kind) {
      case Kind::kMove: {
        SeqAction step = Step(SeqActionType::MouseMove);
        step.x = e.x;
        step.y = e.y;
        steps_.push_back(step);
        break;
      }
      case Kind::kButtonDown: return EmitButtonPress(k);
      case Kind::kButtonUp:
        // Middle and side releases are recorded only with their press.
        if (e.code == kLeft) steps_.push_back(ButtonStep(SeqActionType::MouseLeftUp, e));
        if (e.code == kRight) steps_.push_back(ButtonStep(SeqActionType::MouseRightUp, e));
        break;
      case Kind::kWheel: {
        SeqAction step = Step(SeqActionType::MouseScroll);
        step.scroll_delta = e.wheel_delta;
        steps_.push_back(step);
        break;
      }
      case Kind::kKeyDown: {
        const std::optional<size_t> release = ReleaseOf(k);
        if (!release || !NothingBetween(k, *release)) {
          SeqAction step = KeyStep(SeqActionType::KeyDown, e.code);
          step.delay_ms = 0;  // stays down until its KeyUp
          steps_.push_back(step);
          break;
        }
        const uint64_t held = Held(k, *release);
        if (held >= kClickMs) {
          SeqAction step = KeyStep(SeqActionType::KeyDown, e.code);
          step.delay_ms = ClampMs(held);
          steps_.push_back(step);
        } else {
          steps_.push_back(KeyStep(SeqActionType::KeyPress, e.code));
        }
        return Consume(*release);
      }
      case Kind::kKeyUp: steps_.push_back(KeyStep(SeqActionType::KeyUp, e.code)); break;
      case Kind::kOwnWindowInput:
      case Kind::kHotkeyDown:
      case Kind::kHotkeyUp: break;
    }
    return e.time;
  }

  uint64_t EmitButtonPress(size_t k) {
    const RawEvent& e = list_[k];
    const std::optional<size_t> release = ReleaseOf(k);
    if (e.code == kLeft || e.code == kRight) {
      const bool left = e.code == kLeft;
      const SeqActionType click = left ? SeqActionType::MouseLeftClick : SeqActionType::MouseRightClick;
      const SeqActionType down = left ? SeqActionType::MouseLeftDown : SeqActionType::MouseRightDown;
      const SeqActionType up = left ? SeqActionType::MouseLeftUp : SeqActionType::MouseRightUp;
      if (!release || !NothingBetween(k, *release)) {
        steps_.push_back(ButtonStep(down, e));
        return e.time;
      }
      const uint64_t held = Held(k, *release);
      if (held < kClickMs) {
        steps_.push_back(ButtonStep(click, e));
        return Consume(*release);
      }
      steps_.push_back(ButtonStep(down, e));
      if (delays_ && held >= min_delay_) steps_.push_back(DelayStep(held));
      steps_.push_back(ButtonStep(up, list_[*release]));
      return Consume(*release);
    }
    // The middle button is a click, the side buttons are keys 5 and 6, however long they are held.
    const bool middle = e.code == kMiddle;
    if (!middle && e.code != kX1 && e.code != kX2) return e.time;
    steps_.push_back(middle ? ButtonStep(SeqActionType::MouseMiddleClick, e)
                            : KeyStep(SeqActionType::KeyPress, e.code));
    return release ? Consume(*release) : e.time;
  }

  const std::vector<RawEvent>& list_;
  const std::map<size_t, size_t> pairs_;
  const bool delays_;
  const uint64_t min_delay_;
  std::set<size_t> consumed_;
  std::optional<std::pair<int32_t, int32_t>> last_position_;
  uint64_t previous_time_ = 0;
  std::vector<SeqAction> steps_;
};

}  // namespace

std::vector<SeqAction> ConvertEvents(const std::vector<RawEvent>& list, bool delays, int32_t min_delay) {
  const std::vector<RawEvent> marked = WithHotkeyModifiers(list);
  return Emitter(marked, delays, std::max(min_delay, 0)).Run();
}

// ---- Hooks ---------------------------------------------------------------------------------------

namespace {

// Ctrl as the pick keys read it: pressed during the recording, or held from before it.
bool CtrlDown() {
  return keys_down.contains(17) || keys_down.contains(162) || keys_down.contains(163) ||
         KeyState::Activation[17].load(std::memory_order_relaxed) != 0;
}

}  // namespace

bool MouseProc(const MouseHookEvent& event) {
  using Mouse = MouseHookEvent::Kind;
  if (!active.load(std::memory_order_relaxed) || event.injected) return false;
  const bool button = event.kind == Mouse::kButtonDown || event.kind == Mouse::kButtonUp;
  if (((button && cap_click) || event.kind == Mouse::kWheel) && OnOwnWindow(event)) {
    AppendOwnWindowInput();
    return false;
  }
  switch (event.kind) {
    case Mouse::kMove: {
      if (!cap_move) break;
      const uint64_t now = TickCountMs();
      if (last_move.x >= 0) {
        const int64_t dx = event.x - last_move.x, dy = event.y - last_move.y;
        if (dx * dx + dy * dy < kMoveMinDistanceSq || now - last_move.time < kMoveMinMs) break;
      }
      last_move = {event.x, event.y, now};
      // Asked only of the moves that are kept: the look takes round trips to the display.
      if (OnOwnWindow(event)) {
        AppendOwnWindowInput();
        break;
      }
      Append(Kind::kMove, event.x, event.y, 0, 0);
      break;
    }
    case Mouse::kButtonDown:
    case Mouse::kButtonUp:
      if (cap_click && event.button != MouseButton::kNone) {
        const Kind kind = event.kind == Mouse::kButtonDown ? Kind::kButtonDown : Kind::kButtonUp;
        Append(kind, event.x, event.y, ButtonCode(event.button), 0);
      }
      break;
    case Mouse::kWheel: Append(Kind::kWheel, event.x, event.y, 0, event.wheel); break;
    case Mouse::kHorizontalWheel: break;
  }
  return false;
}

bool KeyboardProc(const KeyHookEvent& event) {
  if (!active.load(std::memory_order_relaxed) || !cap_keys || event.injected) return false;
  const uint32_t vk = event.vk;
  if (event.down) {
    if (!keys_down.insert(vk).second) return false;  // the system's auto-repeat
    // The program's own hotkeys (the record key, the emergency key ...) act on the program, not in
    // the target.
    if (SeqHotkeys::IsProgramHotkey(vk, CtrlDown())) {
      hotkeys_down.insert(vk);
      Append(Kind::kHotkeyDown, 0, 0, vk, 0);
      return false;
    }
    // A key typed into the program's own window is not what the user does in the target.
    if (ForegroundIsOwnWindow()) {
      own_keys_down.insert(vk);
      AppendOwnWindowInput();
      return false;
    }
    Append(Kind::kKeyDown, 0, 0, vk, 0);
  } else {
    const bool pressed_while_recording = keys_down.erase(vk) > 0;
    // A hotkey's release; also that of the key that started the recording, pressed before it ran.
    if (hotkeys_down.erase(vk) > 0 || (!pressed_while_recording && SeqHotkeys::IsProgramHotkey(vk, CtrlDown()))) {
      Append(Kind::kHotkeyUp, 0, 0, vk, 0);
      return false;
    }
    if (own_keys_down.erase(vk) > 0) {
      AppendOwnWindowInput();
      return false;
    }
    Append(Kind::kKeyUp, 0, 0, vk, 0);
  }
  return false;
}

// ---- Start and stop ------------------------------------------------------------------------------

void Start(const std::string& id, bool move, bool click, bool keys, bool delays, int32_t min_delay) {
  if (active.load()) return;
  seq_id = id;
  cap_move = move;
  cap_click = click;
  cap_keys = keys;
  cap_delays = delays;
  min_delay_ms = std::max(min_delay, 0);
  {
    std::lock_guard lock(mutex);
    events.clear();
  }
  last_move = LastMove{};
  keys_down.clear();
  own_keys_down.clear();
  own_buttons_down.clear();
  hotkeys_down.clear();
  hooks_ready.store(false);
  hook_thread_id.store(0);
  try {
    HookThread() = std::thread(&HookThreadMain);
  } catch (const std::system_error&) {
    return;
  }
  for (int i = 0; i < 100 && !hooks_ready.load(); ++i) SleepMs(5);
  active.store(true);
}

std::vector<SeqAction> Stop() {
  active.store(false);
  EndHookThread();
  hook_thread_id.store(0);
  keys_down.clear();
  own_keys_down.clear();
  own_buttons_down.clear();
  hotkeys_down.clear();
  std::vector<RawEvent> taken;
  {
    std::lock_guard lock(mutex);
    taken.swap(events);
  }
  if (taken.empty()) return {};
  return ConvertEvents(taken, cap_delays, min_delay_ms);
}

bool StoreSteps(const std::string& id, std::vector<SeqAction> steps, bool append) {
  if (id.empty() || steps.empty() || !Store::instance) return false;
  std::optional<Sequence> sequence = g_seq_library.FindById(id);
  if (!sequence) return false;
  g_seq_undo_history.Push(g_seq_library.Snapshot());
  if (!append) sequence->actions.clear();
  sequence->actions.insert(sequence->actions.end(), std::make_move_iterator(steps.begin()),
                           std::make_move_iterator(steps.end()));
  // One base delay per step or none: the old ones no longer match the steps.
  sequence->base_delays.clear();
  g_seq_library.ReplaceById(std::move(*sequence));
  SyncSequencesToProfile();
  return true;
}

void Reset() {
  Stop();
  seq_id.clear();
  cap_move = false;
  cap_click = cap_keys = cap_delays = true;
  min_delay_ms = 1;
  hooks_ready.store(false);
}

}  // namespace SeqRecord
