/*
 * Keeps track of the keys held by hand and answers questions about them. A thread of its own
 * installs the keyboard hook and runs the hook loop; the callback writes KeyState's table, and
 * IsPhysKeyDown reads that table along with KeyState's mouse buttons and wheel latches. If the
 * install fails, this code records no keys.
 */
#include "sequence/phys_key_hook.h"

#include <string>
#include <thread>

#include "engine/key_state.h"
#include "model/activity_log.h"
#include "platform/threads.h"

namespace SeqPlay {

constinit std::atomic<platform::HookHandle> phys_hook{nullptr};

bool PhysKeyboardProc(const platform::KeyHookEvent& event) {
  // Injected events are left out, or the program's own typing would count as the user's; the bound
  // keeps the code within the 256 byte-sized key codes.
  if (!event.injected && event.vk <= 255) KeyState::SetPhys(event.vk, event.down);
  return false;
}

namespace {

// It swallows nothing and reads no injected key, so the engine's typing costs it nothing.
platform::SwallowSet PhysSwallowSet() {
  platform::SwallowSet set;
  set.injected = false;
  return set;
}

}  // namespace

bool IsPhysKeyDown(uint32_t vk) {
  const auto down = [](uint32_t code) { return (KeyState::Phys(code) & 0x80) != 0; };
  const auto button = [](int index) { return KeyState::MouseDown(index); };
  switch (vk) {
    case 1: return button(KeyState::kLeft);
    case 2: return button(KeyState::kRight);
    case 4: return button(KeyState::kMiddle);
    case 5: return button(KeyState::kX1);
    case 6: return button(KeyState::kX2);
    case 16: return down(160) || down(161);
    case 17: return down(162) || down(163);
    case 18: return down(164) || down(165);
    case 260: return KeyState::wheel_up.load(std::memory_order_relaxed);
    case 261: return KeyState::wheel_down.load(std::memory_order_relaxed);
    // Codes 0 and 7 to 255 without a case of their own end here too; 0 and codes above 255 are
    // never down.
    default: return vk >= 3 && vk <= 255 && down(vk);
  }
}

void PhysHookThread() {
  platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
  int error = 0;
  platform::HookHandle hook = platform::InstallKeyboardHook(&PhysKeyboardProc, &PhysSwallowSet, &error);
  if (!hook) {
    LogError("Keyboard hook failed to install (error " + std::to_string(error) +
             "). Sequence hotkeys will not work until the app is restarted.");
    return;
  }
  phys_hook.store(hook);
  platform::RunHookLoop();
  // The exchange hands the handle to a single taker, so it is not unhooked here if it was already
  // taken out.
  if (platform::HookHandle installed = phys_hook.exchange(nullptr)) platform::Unhook(installed);
}

void InitPhysHook() { std::thread(&PhysHookThread).detach(); }

}  // namespace SeqPlay
