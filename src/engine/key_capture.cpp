#include "engine/key_capture.h"

#include <cstdio>

#include "engine/click_engine.h"
#include "engine/key_state.h"
#include "model/key_names.h"
#include "model/profile.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/async_key_state.h"
#include "store/store.h"

KeyCapture g_key_capture;

namespace {

constexpr int32_t kEsc = 27;

bool IsDown(uint32_t code) { return (platform::GetAsyncKeyState(static_cast<int32_t>(code)) & 0x8000) != 0; }

// The generic Shift, Ctrl and Alt are never captured: the side that was pressed is.
bool IsGenericModifier(uint32_t code) { return code >= 16 && code <= 18; }

uint32_t PressCount(uint32_t code) { return KeyState::presses[code].load(std::memory_order_relaxed); }

// The first code pressed since the last look that was not held: down now, or counted by the hooks
// since (a tap between two looks is up again by now). On the way every other code's note follows
// whether it is down now, so a key released since the start becomes eligible again. A held key's
// count is passed over until the key is seen up: a count that reaches us late may still be that
// of the press that was held.
std::optional<uint32_t> FindNewPress() {
  std::lock_guard lock(g_key_capture.mutex);
  for (uint32_t code = 1; code <= 254; ++code) {
    if (IsGenericModifier(code)) continue;
    const uint32_t count = PressCount(code);
    const bool tapped = count != g_key_capture.seen[code];
    g_key_capture.seen[code] = count;
    const bool down = IsDown(code);
    if (!g_key_capture.held[code] && (down || tapped)) return code;
    g_key_capture.held[code] = down ? 1 : 0;
  }
  return std::nullopt;
}

void ClearRequest() {
  g_key_capture.active.store(false);
  std::lock_guard lock(g_key_capture.mutex);
  g_key_capture.held.fill(0);
}

// Writes the key into the copy for the target and returns the confirmation, or nullopt when the
// target or the output it names does not exist (the key is then dropped and the capture waits on).
std::optional<std::string> Bind(Profile& profile, int32_t target, uint64_t index, uint32_t code,
                                const std::string& name) {
  ProfileSettings& cfg = profile.cfg;
  Output* output = index < cfg.outputs.size() ? &cfg.outputs[index] : nullptr;
  const std::string number = std::to_string(index + 1);
  switch (target) {
    case KeyCapture::kBind:
      if (!output) {
        cfg.bind_vk = code;
        return "Global activation set to: " + name;
      }
      output->activation_key = code;
      output->activation_key_name = name;
      return "Output " + number + " activation set to: " + name;
    case KeyCapture::kOutputKey:
      if (!output) return std::nullopt;
      output->vk = code;
      output->key_name = name;
      output->kind = KeyNames::IsMouseButton(code) ? Output::kMouseButton : Output::kKey;
      return "Output " + number + " bound to: " + name;
    case KeyCapture::kToggle: cfg.toggle_hotkey = code; return "Toggle hotkey set to: " + name;
    case KeyCapture::kBurst:
      if (!output) return std::nullopt;
      output->burst_key = code;
      output->burst_key_name = name;
      return "Burst key set to: " + name;
    case KeyCapture::kBoost:
      if (!output) return std::nullopt;
      output->boost_key = code;
      output->boost_key_name = name;
      return "Boost key set to: " + name;
    case KeyCapture::kEmergency: cfg.emergency_stop_key = code; return "Emergency stop set to: " + name;
    case KeyCapture::kProfileCycle: cfg.profile_cycle_hotkey = code; return "Profile cycle key set to: " + name;
    case KeyCapture::kShowWindow: cfg.show_window_hotkey = code; return "Show window hotkey set to: " + name;
    default: return std::nullopt;
  }
}

}  // namespace

void KeyCapture::Begin(int32_t target, uint64_t index) {
  std::array<uint32_t, 256> counts{};
  for (uint32_t code = 1; code <= 254; ++code) counts[code] = PressCount(code);
  std::array<uint8_t, 256> down{};
  for (uint32_t code = 1; code <= 254; ++code) down[code] = IsDown(code) ? 1 : 0;
  std::lock_guard lock(g_key_capture.mutex);
  g_key_capture.target = target;
  g_key_capture.index = index;
  g_key_capture.held = down;
  g_key_capture.seen = counts;
  g_key_capture.active.store(true);
}

void KeyCapture::Cancel() { ClearRequest(); }

void KeyCapture::Push(int32_t code, const std::string& name) {
  std::lock_guard lock(g_key_capture.result_mutex);
  g_key_capture.result_vk = code;
  g_key_capture.result_name = name;
  g_key_capture.result_ready = true;
}

void KeyCapture::Complete(Store& store) {
  if (!g_key_capture.active.load()) return;
  const std::optional<uint32_t> found = FindNewPress();
  if (!found) return;
  const uint32_t code = *found;
  int32_t target = 0;
  uint64_t index = 0;
  {
    std::lock_guard lock(g_key_capture.mutex);
    g_key_capture.held[code] = 1;
    target = g_key_capture.target;
    index = g_key_capture.index;
  }
  const std::string name = KeyNames::ToString(code);

  if (code == kEsc && target != kRobloxFarm) {
    ToastQueue::Warning("Capture cancelled");
    // The page leaves its "press a key" state on a result, not on the toast. Code 0 sets nothing.
    Push(0, "");
    ClearRequest();
    return;
  }
  if (target == kRobloxFarm || target == kGeneric) {
    Cancel();
    Push(static_cast<int32_t>(code), name);
    return;
  }

  Profile profile = store.CopyCurrentProfile();
  const std::optional<std::string> message = Bind(profile, target, index, code, name);
  if (!message) return;
  store.UpdateCurrentProfile(std::move(profile));
  ClickEngine::ConfigGeneration.fetch_add(1);
  ClickEngine::ApplyProfile();
  ClickEngine::Wake();
  ToastQueue::Success(*message);
  ClearRequest();
  Push(static_cast<int32_t>(code), name);
}

std::optional<std::string> KeyCapture::TakeResultMessage() {
  int32_t code = 0;
  std::string name;
  {
    std::lock_guard lock(g_key_capture.result_mutex);
    if (!g_key_capture.result_ready) return std::nullopt;
    code = g_key_capture.result_vk;
    name = g_key_capture.result_name;
    g_key_capture.result_ready = false;
  }
  return "{\"type\":\"keyCaptured\",\"vk\":" + std::to_string(static_cast<uint32_t>(code)) + ",\"name\":\"" +
         JsonEscape(name) + "\"}";
}

void KeyCapture::Reset() {
  ClearRequest();
  {
    std::lock_guard lock(g_key_capture.mutex);
    g_key_capture.target = 0;
    g_key_capture.index = 0;
    g_key_capture.seen.fill(0);
  }
  std::lock_guard lock(g_key_capture.result_mutex);
  g_key_capture.result_vk = 0;
  g_key_capture.result_name.clear();
  g_key_capture.result_ready = false;
}
