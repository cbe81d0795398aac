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

constexpr uint64_t kClickMs = 150;  // a press held shorter than this is a click or a key tap
constexpr int32_t kMoveMinDistanceSq = 9;
constexpr uint64_t kMoveMinMs = 16;

// Never destroyed: a recording may still run while the process exits.
std::thread& HookThread() {
  static std::thread* thread = new std::thread;
  return *thread;
}

void Append(uint32_t message, int32_t x, int32_t y, uint32_t code, int32_t wheel_delta) {
  const RawEvent event{message, x, y, code, wheel_delta, TickCountMs()};
  std::lock_guard lock(mutex);
  events.push_back(event);
}

void AppendOwnWindowInput() { Append(kOwnWindowInput, 0, 0, 0, 0); }

// A button's press and release as one key: the press's message with the side button's code.
uint32_t ButtonKey(uint32_t press, uint32_t code) { return press << 8 | code; }

// Whether a mouse event is the user's input on the program's own windows: a press or wheel turn
// over them, a move over them, and the release of a press that was taken as theirs.
bool OnOwnWindow(uintptr_t message, const MsLlHookStruct& event, uint32_t code) {
  const auto m = static_cast<uint32_t>(message);
  const bool release = m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP || m == WM_XBUTTONUP;
  // Each button's up message follows its down message.
  const uint32_t key = ButtonKey(release ? m - 1 : m, code);
  if (release) return own_buttons_down.erase(key) > 0;
  if (!PointOnOwnWindow(event.x, event.y)) return false;
  if (m != WM_MOUSEMOVE && m != WM_MOUSEWHEEL) own_buttons_down.insert(key);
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

bool IsKeyDown(uint32_t m) { return m == WM_KEYDOWN || m == WM_SYSKEYDOWN; }
bool IsKeyUp(uint32_t m) { return m == WM_KEYUP || m == WM_SYSKEYUP; }
bool IsButtonDown(uint32_t m) {
  return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_XBUTTONDOWN;
}
bool IsButtonUp(uint32_t m) { return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP || m == WM_XBUTTONUP; }
// Each button's up message follows its down message.
uint32_t DownOf(uint32_t up) { return up - 1; }

// A map from the index of each press to the index of its release.
std::map<size_t, size_t> PairPresses(const std::vector<RawEvent>& list) {
  std::map<size_t, size_t> pairs;
  std::map<uint32_t, size_t> open_keys;
  std::map<std::pair<uint32_t, uint32_t>, size_t> open_buttons;
  for (size_t k = 0; k < list.size(); ++k) {
    const RawEvent& e = list[k];
    if (IsKeyDown(e.message)) {
      open_keys[e.code] = k;
    } else if (IsKeyUp(e.message)) {
      if (const auto it = open_keys.find(e.code); it != open_keys.end()) {
        pairs[it->second] = k;
        open_keys.erase(it);
      }
    } else if (IsButtonDown(e.message)) {
      open_buttons[{e.message, e.code}] = k;
    } else if (IsButtonUp(e.message)) {
      if (const auto it = open_buttons.find({DownOf(e.message), e.code}); it != open_buttons.end()) {
        pairs[it->second] = k;
        open_buttons.erase(it);
      }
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
      if (e.message == kOwnWindowInput) {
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
    if (e.message == WM_MOUSEMOVE) {
      if (last_position_ && *last_position_ == std::pair{e.x, e.y}) return false;
      last_position_ = std::pair{e.x, e.y};
    } else if (!IsButtonUp(e.message) && !IsKeyUp(e.message)) {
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
      if (!consumed_.contains(j) && list_[j].message != kOwnWindowInput) return false;
    }
    return true;
  }

  uint64_t Held(size_t press, size_t release) const {
    const uint64_t down = list_[press].time, up = list_[release].time;
    return up > down ? up - down : 0;
  }

  // Emits the steps of event k; returns the time the next gap is measured from.
  uint64_t Emit(size_t k) {
    const RawEvent& e = list_[k];
    const std::optional<size_t> release = ReleaseOf(k);
    const auto consume = [&] {
      consumed_.insert(*release);
      return list_[*release].time;
    };
    switch (e.message) {
      case WM_MOUSEMOVE: {
        SeqAction step = Step(SeqActionType::MouseMove);
        step.x = e.x;
        step.y = e.y;
        steps_.push_back(step);
        break;
      }
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN: {
        const bool left = e.message == WM_LBUTTONDOWN;
        const SeqActionType click = left ? SeqActionType::MouseLeftClick : SeqActionType::MouseRightClick;
        const SeqActionType down = left ? SeqActionType::MouseLeftDown : SeqActionType::MouseRightDown;
        const SeqActionType up = left ? SeqActionType::MouseLeftUp : SeqActionType::MouseRightUp;
        if (!release || !NothingBetween(k, *release)) {
          steps_.push_back(ButtonStep(down, e));
          break;
        }
        const uint64_t held = Held(k, *release);
        if (held < kClickMs) {
          steps_.push_back(ButtonStep(click, e));
          return consume();
        }
        steps_.push_back(ButtonStep(down, e));
        if (delays_ && held >= min_delay_) steps_.push_back(DelayStep(held));
        steps_.push_back(ButtonStep(up, list_[*release]));
        return consume();
      }
      case WM_MBUTTONDOWN:
        steps_.push_back(ButtonStep(SeqActionType::MouseMiddleClick, e));
        if (release) return consume();
        break;
      case WM_LBUTTONUP: steps_.push_back(ButtonStep(SeqActionType::MouseLeftUp, e)); break;
      case WM_RBUTTONUP: steps_.push_back(ButtonStep(SeqActionType::MouseRightUp, e)); break;
      case WM_XBUTTONDOWN:
        steps_.push_back(KeyStep(SeqActionType::KeyPress, e.code == 1 ? 5 : 6));
        if (release) return consume();
        break;
      case WM_MOUSEWHEEL: {
        SeqAction step = Step(SeqActionType::MouseScroll);
        step.scroll_delta = e.wheel_delta;
        steps_.push_back(step);
        break;
      }
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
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
        return consume();
      }
      case WM_KEYUP:
      case WM_SYSKEYUP: steps_.push_back(KeyStep(SeqActionType::KeyUp, e.code)); break;
      default: break;  // middle and side releases of a press not recorded
    }
    return e.time;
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

intptr_t MouseProc(int code, uintptr_t message, const MsLlHookStruct& event) {
  if (code < 0 || !active.load(std::memory_order_relaxed) || (event.flags & LLMHF_INJECTED)) return 0;
  const bool side = message == WM_XBUTTONDOWN || message == WM_XBUTTONUP;
  const uint32_t side_code = side ? ((event.mouse_data >> 16) == 1 ? 1 : 2) : 0;
  const bool button = (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONUP) || side;
  if (((button && cap_click) || message == WM_MOUSEWHEEL) && OnOwnWindow(message, event, side_code)) {
    AppendOwnWindowInput();
    return 0;
  }
  switch (message) {
    case WM_MOUSEMOVE: {
      if (!cap_move) break;
      const uint64_t now = TickCountMs();
      if (last_move.x >= 0) {
        const int64_t dx = event.x - last_move.x, dy = event.y - last_move.y;
        if (dx * dx + dy * dy < kMoveMinDistanceSq || now - last_move.time < kMoveMinMs) break;
      }
      last_move = {event.x, event.y, now};
      // Asked only of the moves that are kept: the look takes round trips to the display.
      if (OnOwnWindow(message, event, 0)) {
        AppendOwnWindowInput();
        break;
      }
      Append(WM_MOUSEMOVE, event.x, event.y, 0, 0);
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      if (cap_click) Append(static_cast<uint32_t>(message), event.x, event.y, 0, 0);
      break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      if (cap_click) Append(static_cast<uint32_t>(message), event.x, event.y, side_code, 0);
      break;
    case WM_MOUSEWHEEL: Append(WM_MOUSEWHEEL, event.x, event.y, 0, static_cast<int16_t>(event.mouse_data >> 16)); break;
    default: break;
  }
  return 0;
}

intptr_t KeyboardProc(int code, uintptr_t message, const KbdLlHookStruct& event) {
  if (code < 0 || !active.load(std::memory_order_relaxed) || !cap_keys || (event.flags & LLKHF_INJECTED)) return 0;
  // The record key starts and stops the recording; it is not part of it.
  const int32_t record_key = LiveCfg::seq_record_hotkey.load(std::memory_order_relaxed);
  if (record_key != 0 && static_cast<uint32_t>(record_key) == event.vk_code) return 0;
  const uint32_t vk = event.vk_code;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    if (!keys_down.insert(vk).second) return 0;  // the system's auto-repeat
    // A key typed into the program's own window is not what the user does in the target.
    if (ForegroundIsOwnWindow()) {
      own_keys_down.insert(vk);
      AppendOwnWindowInput();
      return 0;
    }
    Append(static_cast<uint32_t>(message), 0, 0, vk, 0);
  } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
    keys_down.erase(vk);
    if (own_keys_down.erase(vk) > 0) {
      AppendOwnWindowInput();
      return 0;
    }
    Append(static_cast<uint32_t>(message), 0, 0, vk, 0);
  }
  return 0;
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
