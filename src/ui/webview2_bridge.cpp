// The first steps of start-up that belong to the page host: the input hooks it depends on.
#include "ui/webview2_bridge.h"

#include <atomic>
#include <thread>

#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "sequence/phys_key_hook.h"

namespace WebView2Bridge {

void StartHooks(platform::WindowId window) {
  main_window = window;
  InputSender::own_window.store(window);
  for (auto& key : KeyState::phys) key.store(0);
  if (SeqPlay::phys_hook.load() == platform::HookHandle{}) SeqPlay::InitPhysHook();
  KeyState::mouse[3].store(false);
  KeyState::mouse[4].store(false);
  static std::atomic<bool> s_mouse_hook_started{false};
  if (!s_mouse_hook_started.exchange(true)) std::thread(KeyState::MouseHookThread).detach();
  static std::atomic<bool> s_key_hook_started{false};
  if (!s_key_hook_started.exchange(true)) std::thread(KeyState::KeyHookThread).detach();
}

}  // namespace WebView2Bridge
