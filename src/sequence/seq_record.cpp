#include "sequence/seq_record.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "engine/live_cfg.h"
#include "model/key_names.h"
#include "model/seq_undo_history.h"
#include "platform/desktop.h"
#include "platform/threads.h"
#include "platform/timing.h"
#include "sequence/seq_internal.h"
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
      if (!consumed_.contains(j) && list_[j].kind != Kind::kOwnWindowInput) return false;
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
      case Kind::kOwnWindowInput: break;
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
  return Emitter(list, delays, std::max(min_delay, 0)).Run();
}

// ---- Hooks ---------------------------------------------------------------------------------------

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
  // The record key starts and stops the recording; it is not part of it.
  const int32_t record_key = LiveCfg::seq_record_hotkey.load(std::memory_order_relaxed);
  if (record_key != 0 && static_cast<uint32_t>(record_key) == event.vk) return false;
  const uint32_t vk = event.vk;
  if (event.down) {
    if (!keys_down.insert(vk).second) return false;  // the system's auto-repeat
    // A key typed into the program's own window is not what the user does in the target.
    if (ForegroundIsOwnWindow()) {
      own_keys_down.insert(vk);
      AppendOwnWindowInput();
      return false;
    }
    Append(Kind::kKeyDown, 0, 0, vk, 0);
  } else {
    keys_down.erase(vk);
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
