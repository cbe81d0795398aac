#include "engine/click_engine.h"

#include "engine/click_stats.h"
#include "engine/engine_services.h"
#include "engine/input_sender.h"
#include "engine/process_names.h"
#include "model/activity_log.h"
#include "model/toast_queue.h"
#include "platform/hooks.h"
#include "platform/timed_wait.h"

namespace ClickEngine {

constinit std::atomic<bool> running{false};
constinit std::atomic<bool> quit{false};
constinit std::mutex mutex;
constinit std::atomic<uint64_t> ConfigGeneration{0};
constinit std::atomic<uint32_t> wake_word{0};
// Never destroyed: detached threads may still wait on it while the process exits.
std::condition_variable& cv = *new std::condition_variable;

constinit KeyMask ActivationMask;
constinit std::atomic<uint32_t> activation_buttons{0};

void KeyMask::Store(const std::bitset<256>& bits) {
  for (size_t w = 0; w < words_.size(); ++w) {
    uint64_t word = 0;
    for (size_t b = 0; b < 64; ++b) word |= static_cast<uint64_t>(bits[w * 64 + b]) << b;
    words_[w].store(word, std::memory_order_relaxed);
  }
}

std::bitset<256> KeyMask::Load() const {
  std::bitset<256> bits;
  for (size_t w = 0; w < words_.size(); ++w) {
    const uint64_t word = words_[w].load(std::memory_order_relaxed);
    for (size_t b = 0; b < 64; ++b) bits[w * 64 + b] = (word >> b) & 1u;
  }
  return bits;
}

void Wake() {
  { std::lock_guard lock(mutex); }
  cv.notify_all();
  WakeOnInput();
  // The sender's idle wait ends too, so it sees the clicker switched off at once.
  platform::WakeWordWaiters(InputSender::write_index);
}

namespace {

void SendState() {
  if (g_engine_services.send_state) g_engine_services.send_state();
}

void RequestStatePush() {
  if (g_engine_services.request_state_push) g_engine_services.request_state_push();
}

}  // namespace

void SetRunning(bool on, RunSource source) {
  running = on;
  // The hooks swallow the activation keys only while the clicker runs.
  platform::SwallowSetsChanged();
  switch (source) {
    case RunSource::kPage:
      if (on) {
        // A stop by a key paused the session's time; a start from the page goes on counting it.
        g_click_stats.Resume();
        LogSession("Macro started");
      } else {
        // Every output switched on by its toggle key goes off with the clicker.
        toggle_mask = 0;
        LogSession("Macro stopped");
      }
      RequestStatePush();
      break;
    case RunSource::kHotkey:
      if (on) {
        g_click_stats.Resume();
        LogSession("Macro started (hotkey)");
        g_toast_manager.Push("Macro started", 1);
      } else {
        g_click_stats.Pause();
        LogSession("Macro stopped (hotkey)");
        g_toast_manager.Push("Macro stopped", 2);
      }
      SendState();
      break;
    case RunSource::kEmergencyStop:
      toggle_mask = 0;
      g_click_stats.Pause();
      LogSession("Emergency stop activated \xE2\x80\x94 all sequences and modules stopped");
      g_toast_manager.Push("EMERGENCY STOP ACTIVATED!", 3);
      SendState();
      break;
    case RunSource::kTray:
      if (!on) toggle_mask = 0;
      break;
    case RunSource::kAutoRun: return;  // start-up wakes the engine next
    case RunSource::kShutdown: quit = true; break;
  }
  // Every switch ends the engine's current wait, whatever it waits for (the next click of a slow
  // output, a rhythm pause, a warm-up): a stop releases held and dragged buttons now, not when
  // that wait would have ended.
  Wake();
}

void Halt() {
  running = false;
  toggle_mask = 0;
  platform::SwallowSetsChanged();
  Wake();
}

void WakeOnInput() {
  wake_word.fetch_add(1, std::memory_order_release);
  platform::WakeWordWaiters(wake_word);
}

void Reset() {
  running = false;
  quit = false;
  toggle_mask = 0;
  ActivationMask.Store({});
  activation_buttons = 0;
  g_process_names.Reset();
  platform::SwallowSetsChanged();
}

}  // namespace ClickEngine
