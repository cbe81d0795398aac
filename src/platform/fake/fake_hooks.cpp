// The fake's low-level hooks: procedures called on the thread that delivers the event.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/cursor.h"
#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/hooks.h"
#include "platform/timing.h"
#include "platform/vk_scan_table.h"

namespace platform {

// One installed hook; its address is the HookHandle that callers hold. The install functions set
// either the keyboard or the mouse procedure, and delivery passes over a registration whose
// procedure for that kind is null.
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
  // Owned here: Unhook and ResetHooks delete the entries. The order is the install order, which is
  // also the delivery order.
  std::vector<HookRegistration*> installed;
  int install_error = 0;
  // Ends the loops of all threads and stays set until a reset, whereas an id in quit_threads ends
  // one loop once.
  bool quitting = false;
  std::set<uint32_t> quit_threads;
};

// Kept outside Hooks so that ResetHooks does not start it over: a thread keeps its id for life,
// and a restarted count would give the same id to a second thread.
std::atomic<uint32_t> s_next_thread_id{1};

Hooks& H() {
  static Hooks* hooks = new Hooks;  // outlives hook threads still running at exit
  return *hooks;
}

// Copies the registrations so that the procedures run without the mutex. It is not recursive, so a
// procedure that called Unhook or an install function under it would deadlock. A hook removed
// during a delivery may still get that event from the copy.
std::vector<HookRegistration> Snapshot() {
  std::lock_guard lock(H().mutex);
  std::vector<HookRegistration> copy;
  for (const HookRegistration* r : H().installed) copy.push_back(*r);
  return copy;
}

// Writes the error only on failure; after a success the caller's variable keeps its old value.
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

// As the real layer: a hook whose set says it reads no injected events does not get them.
bool Takes(const HookRegistration& r, bool injected) { return !injected || !r.swallow || r.swallow().injected; }

// The first procedure that returns true swallows the key: later hooks are not called, and the
// caller gets true.
bool DeliverKey(const KeyHookEvent& event) {
  for (const HookRegistration& r : Snapshot()) {
    if (r.keyboard && Takes(r, event.injected) && r.keyboard(event)) return true;
  }
  return false;
}

bool DeliverMouse(const MouseHookEvent& event) {
  for (const HookRegistration& r : Snapshot()) {
    // Only moves are filtered here; buttons and wheels reach hooks of both mouse kinds.
    if (event.kind == MouseHookEvent::Kind::kMove && !r.moves) continue;
    if (r.mouse && Takes(r, event.injected) && r.mouse(event)) return true;
  }
  return false;
}

KeyHookEvent KeyEvent(uint32_t vk, bool down, bool injected) {
  KeyHookEvent e;
  e.vk = vk;
  const uint32_t scan = vk_scan::Map(vk, MAPVK_VK_TO_VSC_EX);
  e.scan = scan & 0xFF;
  // The high byte holds the scan code's prefix. A mapped value of 0xE01D gives scan 0x1D and
  // extended, plain 0x1D gives the same scan not extended, and an 0xE1 prefix does not count as
  // extended.
  e.extended = (scan & 0xFF00) == 0xE000;
  e.down = down;
  e.injected = injected;
  // Simulated time, so events delivered without advancing the clock share one time. The cast keeps
  // the low 32 bits, which wrap after about 49.7 days.
  e.time = static_cast<uint32_t>(TickCountMs());
  return e;
}

MouseHookEvent MouseEvent(MouseHookEvent::Kind kind, bool injected) {
  MouseHookEvent e;
  e.kind = kind;
  e.injected = injected;
  e.time = static_cast<uint32_t>(TickCountMs());
  return e;
}

// One record may carry several flags and then becomes several events: the move first, then the
// buttons in table order, then the wheels. The swallow results are dropped, so a swallowed move
// does not hold back a button of the same record.
void DeliverInjectedMouse(const MouseInput& mi) {
  using Kind = MouseHookEvent::Kind;
  const MouseButton x_button = mi.mouse_data == XBUTTON1 ? MouseButton::kX1 : MouseButton::kX2;
  const struct {
    uint32_t flag;
    Kind kind;
    MouseButton button;
  } buttons[] = {
      {MOUSEEVENTF_LEFTDOWN, Kind::kButtonDown, MouseButton::kLeft},
      {MOUSEEVENTF_LEFTUP, Kind::kButtonUp, MouseButton::kLeft},
      {MOUSEEVENTF_RIGHTDOWN, Kind::kButtonDown, MouseButton::kRight},
      {MOUSEEVENTF_RIGHTUP, Kind::kButtonUp, MouseButton::kRight},
      {MOUSEEVENTF_MIDDLEDOWN, Kind::kButtonDown, MouseButton::kMiddle},
      {MOUSEEVENTF_MIDDLEUP, Kind::kButtonUp, MouseButton::kMiddle},
      {MOUSEEVENTF_XDOWN, Kind::kButtonDown, x_button},
      {MOUSEEVENTF_XUP, Kind::kButtonUp, x_button},
  };
  if (mi.flags & MOUSEEVENTF_MOVE) DeliverMouse(MouseEvent(Kind::kMove, true));
  for (const auto& b : buttons) {
    if (!(mi.flags & b.flag)) continue;
    MouseHookEvent e = MouseEvent(b.kind, true);
    e.button = b.button;
    DeliverMouse(e);
  }
  constexpr std::pair<uint32_t, Kind> kWheels[] = {{MOUSEEVENTF_WHEEL, Kind::kWheel},
                                                   {MOUSEEVENTF_HWHEEL, Kind::kHorizontalWheel}};
  for (const auto& [flag, kind] : kWheels) {
    if (!(mi.flags & flag)) continue;
    MouseHookEvent e = MouseEvent(kind, true);
    // The data is reread as signed: the bits 0xFFFFFF88 become -120, one notch down or left.
    e.wheel = static_cast<int32_t>(mi.mouse_data);
    DeliverMouse(e);
  }
}

// The user's own mouse: at the pointer's position.
bool DeliverPhysicalMouse(MouseHookEvent e) {
  GetCursorPos(&e.x, &e.y);
  return DeliverMouse(e);
}

}  // namespace

// Deletes the registrations, so handles from before the reset must not be passed to GrabbedNow,
// which reads through them.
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
    // Such a record carries a character rather than a key, so the keyboard hooks are not called
    // for it.
    if (ki.flags & KEYEVENTF_UNICODE) return;
    uint32_t vk = ki.vk;
    // The scan code decides here and the record's own vk is ignored. Scan 0x1D with the extended
    // flag is looked up as 0xE01D, which tells the right-hand key from the left; KeyEvent then
    // maps the key found back to its scan code.
    if (ki.flags & KEYEVENTF_SCANCODE) {
      const uint32_t scan = ki.scan | ((ki.flags & KEYEVENTF_EXTENDEDKEY) ? 0xE000u : 0u);
      vk = vk_scan::Map(scan, MAPVK_VSC_TO_VK_EX);
    }
    DeliverKey(KeyEvent(vk, !(ki.flags & KEYEVENTF_KEYUP), true));
  } else if (record.type == INPUT_MOUSE) {
    DeliverInjectedMouse(record.mi);
  }
}

bool PhysicalKey(uint32_t vk, bool down) { return DeliverKey(KeyEvent(vk, down, false)); }

bool PhysicalButton(MouseButton button, bool down) {
  MouseHookEvent e = MouseEvent(down ? MouseHookEvent::Kind::kButtonDown : MouseHookEvent::Kind::kButtonUp, false);
  e.button = button;
  return DeliverPhysicalMouse(e);
}

bool PhysicalWheel(int32_t delta, bool horizontal) {
  MouseHookEvent e =
      MouseEvent(horizontal ? MouseHookEvent::Kind::kHorizontalWheel : MouseHookEvent::Kind::kWheel, false);
  e.wheel = delta;
  return DeliverPhysicalMouse(e);
}

void PhysicalMove(int32_t x, int32_t y) {
  // The pointer must move first, because DeliverPhysicalMouse reads its position into the event.
  SetCursor(x, y);
  DeliverPhysicalMouse(MouseEvent(MouseHookEvent::Kind::kMove, false));
}

void SetHookInstallError(int error) {
  std::lock_guard lock(H().mutex);
  H().install_error = error;
}

// Asks the swallow function at each call, so the answer follows its current state. The handle is
// read without the lock and must still be installed.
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

// The handle is compared by address and not read, so null or one that is no longer listed is
// ignored.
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
  // The condition is tested before the first wait, so a quit sent before the loop started is not
  // lost.
  h.quit_cv.wait(lock, [&] { return h.quitting || h.quit_threads.contains(self); });
  // Uses up this thread's own request, so its next loop waits again unless all loops are quitting.
  h.quit_threads.erase(self);
  return 0;
}

uint32_t HookThreadId() {
  // Drawn on a thread's first call and fixed from then on. The count starts at 1.
  thread_local const uint32_t id = fake::s_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void QuitHookLoop(uint32_t thread_id) {
  auto& h = fake::H();
  {
    std::lock_guard lock(h.mutex);
    h.quit_threads.insert(thread_id);
  }
  // All loops wait on one condition variable, so every one must wake to find out whether the id is
  // its own; the others go back to waiting.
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

// The fake grabs and delivers what the swallow sets answer when asked (GrabbedNow, Takes):
// every change is in force at once.
uint64_t SwallowSetsChanged() { return 0; }
bool SwallowSetsApplied(uint64_t) { return true; }

// Lifts only the quit for all threads; installed hooks and requests to single threads stay.
void ResetHookLoops() {
  std::lock_guard lock(fake::H().mutex);
  fake::H().quitting = false;
}

}  // namespace platform
