// The fake's low-level hooks: procedures called on the thread that delivers the event.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "platform/cursor.h"
#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/hooks.h"
#include "platform/timing.h"
#include "platform/vk_scan_table.h"

namespace platform {

struct HookRegistration {
  KeyboardHookProc keyboard = nullptr;
  MouseHookProc mouse = nullptr;
  SwallowSetFn swallow = nullptr;
  bool moves = false;  // the mouse procedure also takes the pointer's moves
};

namespace fake {
namespace {

struct Hooks {
  std::mutex mutex;
  std::condition_variable quit_cv;
  std::vector<HookRegistration*> installed;
  int install_error = 0;
  bool quitting = false;
  std::set<uint32_t> quit_threads;
};

std::atomic<uint32_t> s_next_thread_id{1};

Hooks& H() {
  static Hooks* hooks = new Hooks;  // outlives hook threads still running at exit
  return *hooks;
}

std::vector<HookRegistration> Snapshot() {
  std::lock_guard lock(H().mutex);
  std::vector<HookRegistration> copy;
  for (const HookRegistration* r : H().installed) copy.push_back(*r);
  return copy;
}

HookHandle Install(HookRegistration registration, int* error) {
  std::lock_guard lock(H().mutex);
  if (H().install_error != 0) {
    if (error) *error = H().install_error;
    return nullptr;
  }
  auto* r = new HookRegistration(registration);
  H().installed.push_back(r);
  return r;
}

bool DeliverKey(uint32_t message, const KbdLlHookStruct& event) {
  for (const HookRegistration& r : Snapshot()) {
    if (r.keyboard && r.keyboard(0, message, event) != 0) return true;
  }
  return false;
}

bool DeliverMouse(uint32_t message, const MsLlHookStruct& event) {
  for (const HookRegistration& r : Snapshot()) {
    if (message == WM_MOUSEMOVE && !r.moves) continue;
    if (r.mouse && r.mouse(0, message, event) != 0) return true;
  }
  return false;
}

KbdLlHookStruct KeyEvent(uint32_t vk, bool down, bool injected) {
  KbdLlHookStruct e;
  e.vk_code = vk;
  const uint32_t scan = vk_scan::Map(vk, MAPVK_VK_TO_VSC_EX);
  e.scan_code = scan & 0xFF;
  e.flags =
      ((scan & 0xFF00) == 0xE000 ? LLKHF_EXTENDED : 0u) | (injected ? LLKHF_INJECTED : 0u) | (down ? 0u : LLKHF_UP);
  e.time = static_cast<uint32_t>(TickCountMs());
  return e;
}

void DeliverInjectedMouse(const MouseInput& mi) {
  MsLlHookStruct e;
  e.flags = LLMHF_INJECTED;
  e.time = static_cast<uint32_t>(TickCountMs());
  e.extra_info = mi.extra_info;
  constexpr std::pair<uint32_t, uint32_t> kButtons[] = {
      {MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN},   {MOUSEEVENTF_LEFTUP, WM_LBUTTONUP},
      {MOUSEEVENTF_RIGHTDOWN, WM_RBUTTONDOWN},  {MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP},
      {MOUSEEVENTF_MIDDLEDOWN, WM_MBUTTONDOWN}, {MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP},
      {MOUSEEVENTF_XDOWN, WM_XBUTTONDOWN},      {MOUSEEVENTF_XUP, WM_XBUTTONUP},
  };
  if (mi.flags & MOUSEEVENTF_MOVE) DeliverMouse(WM_MOUSEMOVE, e);
  for (const auto& [flag, message] : kButtons) {
    if (!(mi.flags & flag)) continue;
    e.mouse_data = (flag == MOUSEEVENTF_XDOWN || flag == MOUSEEVENTF_XUP) ? mi.mouse_data << 16 : 0;
    DeliverMouse(message, e);
  }
  if (mi.flags & MOUSEEVENTF_WHEEL) {
    e.mouse_data = mi.mouse_data << 16;
    DeliverMouse(WM_MOUSEWHEEL, e);
  }
  if (mi.flags & MOUSEEVENTF_HWHEEL) {
    e.mouse_data = mi.mouse_data << 16;
    DeliverMouse(WM_MOUSEHWHEEL, e);
  }
}

}  // namespace

void ResetHooks() {
  std::lock_guard lock(H().mutex);
  for (HookRegistration* r : H().installed) delete r;
  H().installed.clear();
  H().install_error = 0;
  H().quitting = false;
  H().quit_threads.clear();
}

void DeliverInjected(const Input& record) {
  if (record.type == INPUT_KEYBOARD) {
    const KeybdInput& ki = record.ki;
    if (ki.flags & KEYEVENTF_UNICODE) return;
    uint32_t vk = ki.vk;
    if (ki.flags & KEYEVENTF_SCANCODE) {
      const uint32_t scan = ki.scan | ((ki.flags & KEYEVENTF_EXTENDEDKEY) ? 0xE000u : 0u);
      vk = vk_scan::Map(scan, MAPVK_VSC_TO_VK_EX);
    }
    const bool down = !(ki.flags & KEYEVENTF_KEYUP);
    KbdLlHookStruct e = KeyEvent(vk, down, true);
    e.extra_info = ki.extra_info;
    DeliverKey(down ? WM_KEYDOWN : WM_KEYUP, e);
  } else if (record.type == INPUT_MOUSE) {
    DeliverInjectedMouse(record.mi);
  }
}

bool PhysicalKey(uint32_t vk, bool down, bool alt_held) {
  const uint32_t message = alt_held ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  return DeliverKey(message, KeyEvent(vk, down, false));
}

bool PhysicalMouse(uint32_t message, uint32_t mouse_data) {
  MsLlHookStruct e;
  GetCursorPos(&e.x, &e.y);
  e.mouse_data = mouse_data;
  e.time = static_cast<uint32_t>(TickCountMs());
  return DeliverMouse(message, e);
}

void PhysicalMove(int32_t x, int32_t y) {
  SetCursor(x, y);
  PhysicalMouse(WM_MOUSEMOVE);
}

void SetHookInstallError(int error) {
  std::lock_guard lock(H().mutex);
  H().install_error = error;
}

SwallowSet GrabbedNow(HookHandle hook) { return hook && hook->swallow ? hook->swallow() : SwallowSet{}; }

int InstalledHookCount() {
  std::lock_guard lock(H().mutex);
  return static_cast<int>(H().installed.size());
}

}  // namespace fake

HookHandle InstallKeyboardHook(KeyboardHookProc proc, SwallowSetFn swallow, int* error) {
  return fake::Install({proc, nullptr, swallow}, error);
}

HookHandle InstallMouseHook(MouseHookProc proc, SwallowSetFn swallow, int* error) {
  return fake::Install({nullptr, proc, swallow}, error);
}

HookHandle InstallMouseMoveHook(MouseHookProc proc, SwallowSetFn swallow, int* error) {
  return fake::Install({nullptr, proc, swallow, true}, error);
}

void Unhook(HookHandle hook) {
  auto& h = fake::H();
  std::lock_guard lock(h.mutex);
  auto it = std::find(h.installed.begin(), h.installed.end(), hook);
  if (it == h.installed.end()) return;
  delete *it;
  h.installed.erase(it);
}

int RunHookLoop() {
  auto& h = fake::H();
  const uint32_t self = HookThreadId();
  std::unique_lock lock(h.mutex);
  h.quit_cv.wait(lock, [&] { return h.quitting || h.quit_threads.contains(self); });
  h.quit_threads.erase(self);
  return 0;
}

uint32_t HookThreadId() {
  thread_local const uint32_t id = fake::s_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void QuitHookLoop(uint32_t thread_id) {
  auto& h = fake::H();
  {
    std::lock_guard lock(h.mutex);
    h.quit_threads.insert(thread_id);
  }
  h.quit_cv.notify_all();
}

void QuitHookLoops() {
  auto& h = fake::H();
  {
    std::lock_guard lock(h.mutex);
    h.quitting = true;
  }
  h.quit_cv.notify_all();
}

// The fake grabs what the swallow sets answer when asked (GrabbedNow): nothing to refresh.
void SwallowSetsChanged() {}

void ResetHookLoops() {
  std::lock_guard lock(fake::H().mutex);
  fake::H().quitting = false;
}

}  // namespace platform
