// The first steps of start-up that belong to the page host: the input hooks it depends on.
#include "ui/webview2_bridge.h"

#include <mutex>
#include <thread>

#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "platform/hooks.h"
#include "sequence/phys_key_hook.h"

namespace WebView2Bridge {
namespace {

// The hook threads live until StopInputHooks; the objects are never destroyed, so a thread that
// outlives shutdown never meets a destroyed std::thread.
struct HookThreads {
  std::mutex mutex;
  std::thread mouse, keys;
};

HookThreads& Threads() {
  static auto* threads = new HookThreads;
  return *threads;
}

}  // namespace

void StartInputHooks(platform::WindowId window) {
  InputSender::SetOwnWindow(window);
  KeyState::ClearPhys();
  if (!SeqPlay::phys_hook.load()) SeqPlay::InitPhysHook();
  KeyState::ClearXButtons();
  HookThreads& t = Threads();
  std::lock_guard lock(t.mutex);
  if (!t.mouse.joinable()) t.mouse = std::thread(KeyState::MouseHookThread);
  if (!t.keys.joinable()) t.keys = std::thread(KeyState::KeyHookThread);
}

void StopInputHooks() {
  HookThreads& t = Threads();
  std::lock_guard lock(t.mutex);
  if (!t.mouse.joinable() && !t.keys.joinable()) return;
  platform::QuitHookLoops();
  if (t.mouse.joinable()) t.mouse.join();
  if (t.keys.joinable()) t.keys.join();
}

}  // namespace WebView2Bridge
