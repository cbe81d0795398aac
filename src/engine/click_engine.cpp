#include "engine/click_engine.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/click_stats.h"
#include "engine/engine_services.h"
#include "engine/input_sender.h"
#include "engine/input_trace.h"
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
constinit std::atomic<bool> outputs_active{false};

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
  InputSender::Wake();
}

namespace {

void SendState() {
  if (g_engine_services.send_state) g_engine_services.send_state();
}

void RequestStatePush() {
  if (g_engine_services.request_state_push) g_engine_services.request_state_push();
}

// What one direction of a switch brings besides the flag, in the order it happens.
struct SwitchEffects {
  bool clears_toggles = false;  // every output switched on by its toggle key goes off
  void (ClickStats::*stats)() = nullptr;
  const char* log = nullptr;
  const char* toast = nullptr;
  int32_t toast_kind = 0;
};

struct SourceRow {
  RunSource source;
  SwitchEffects on, off;
  void (*state)() = nullptr;  // how the page hears of the switch
  bool quits = false;
  bool wakes = true;
};

constexpr SwitchEffects kEmergencyStopEffects = {
    .clears_toggles = true,
    .stats = &ClickStats::Pause,
    .log = "Emergency stop activated \xE2\x80\x94 all sequences and modules stopped",
    .toast = "EMERGENCY STOP ACTIVATED!",
    .toast_kind = 3,
};

// One row per source, in the enum's order.
constexpr SourceRow kSources[] = {
    // A stop by a key paused the session's time; a start from the page goes on counting it.
    {.source = RunSource::kPage,
     .on = {.stats = &ClickStats::Resume, .log = "Macro started"},
     .off = {.clears_toggles = true, .log = "Macro stopped"},
     .state = &RequestStatePush},
    {.source = RunSource::kHotkey,
     .on = {.stats = &ClickStats::Resume, .log = "Macro started (hotkey)", .toast = "Macro started", .toast_kind = 1},
     .off = {.stats = &ClickStats::Pause, .log = "Macro stopped (hotkey)", .toast = "Macro stopped", .toast_kind = 2},
     .state = &SendState},
    // Off only; an emergency stop brings the same whichever way it is called.
    {.source = RunSource::kEmergencyStop,
     .on = kEmergencyStopEffects,
     .off = kEmergencyStopEffects,
     .state = &SendState},
    {.source = RunSource::kTray, .on = {}, .off = {.clears_toggles = true}},
    // Start-up wakes the engine next.
    {.source = RunSource::kAutoRun, .on = {}, .off = {}, .wakes = false},
    {.source = RunSource::kShutdown, .on = {}, .off = {}, .quits = true},
};

constexpr bool RowsFollowTheEnum() {
  for (size_t i = 0; i < std::size(kSources); ++i) {
    if (static_cast<size_t>(kSources[i].source) != i) return false;
  }
  return true;
}
static_assert(RowsFollowTheEnum() && std::size(kSources) == static_cast<size_t>(RunSource::kShutdown) + 1);

}  // namespace

void SetRunning(bool on, RunSource source) {
  running = on;
  InputTrace::Note(InputTrace::Kind::kSwitch, static_cast<uint32_t>(source), on ? 1 : 0);
  // The hooks swallow the activation keys only while the clicker runs.
  platform::SwallowSetsChanged();
  const SourceRow& row = kSources[static_cast<size_t>(source)];
  const SwitchEffects& effects = on ? row.on : row.off;
  if (effects.clears_toggles) toggle_mask = 0;
  if (effects.stats) (g_click_stats.*effects.stats)();
  if (effects.log) LogSession(effects.log);
  if (effects.toast) g_toast_manager.Push(effects.toast, effects.toast_kind);
  if (row.state) row.state();
  if (row.quits) quit = true;
  // Every switch ends the engine's current wait, whatever it waits for (the next click of a slow
  // output, a rhythm pause, a warm-up): a stop releases held and dragged buttons now, not when
  // that wait would have ended.
  if (row.wakes) Wake();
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
  outputs_active = false;
  ActivationMask.Store({});
  activation_buttons = 0;
  g_process_names.Reset();
  platform::SwallowSetsChanged();
}

}  // namespace ClickEngine
