/*
 * Publishes the current profile to the engine. ApplyProfile copies the profile from the store,
 * spreads its settings over the LiveCfg atomics, selects the clock source, and derives from the
 * outputs which activation keys, mouse buttons and wheel latches matter. It then raises
 * ConfigGeneration and wakes the engine, in that order, so a woken engine finds the new values in
 * place. The target process name is a string and is guarded by a mutex, which SetTargetProcess
 * takes too.
 */
#include <bitset>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "engine/tick_clock.h"
#include "model/global_config.h"
#include "model/key_names.h"
#include "platform/hooks.h"
#include "platform/timing.h"
#include "store/store.h"

namespace ClickEngine {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Larger codes are cut to 254, so 300 becomes 254, while 0 stays 0.
int32_t LimitedBindKey(uint32_t bind_vk) { return bind_vk <= 254 ? static_cast<int32_t>(bind_vk) : 254; }

// An output that turns the wheel, or reads a wheel latch through one of its keys.
bool UsesWheel(const Output& o, uint32_t activation) {
  return o.IsWheel() || KeyState::IsWheelCode(activation) || KeyState::IsWheelCode(o.lock_key) ||
         KeyState::IsWheelCode(o.burst_key) || KeyState::IsWheelCode(o.boost_key);
}

void StoreActivationMasks(const std::vector<Output>& outputs, int32_t bind_vk) {
  std::bitset<256> mask;
  uint32_t buttons = 0;
  bool wheel = false;
  for (const Output& o : outputs) {
    if (!o.enabled) continue;
    const uint32_t a = ActivationKeyOf(o.activation_key, bind_vk);
    wheel = wheel || UsesWheel(o, a);
    // Key 0 means no key and gets no bit; the upper bound keeps the index inside the 256 bits,
    // since set throws beyond them.
    if (a >= 1 && a <= 255) mask.set(a);
    // Notes a hold-mode output that clicks the very button activating it. The bit number is the
    // key code, so button 1 sets the value 2 and button 4 the value 16.
    if (o.hold_mode && KeyNames::IsMouseButton(o.vk) && a == o.vk && (a == 1 || a == 2 || a == 4)) buttons |= 1u << a;
  }
  ActivationMask.Store(mask);
  activation_buttons.store(buttons, kRelaxed);
  KeyState::WatchWheel(KeyState::kWheelByEngine, wheel);
  // Comes after the mask and the buttons are stored, because it announces their change.
  platform::SwallowSetsChanged();
}

}  // namespace

constinit std::atomic<uint64_t> toggle_mask{0};

// An output's own key goes first, and 0 falls back to the profile's bind key: with a bind key of
// 6, an own key of 0 gives 6 and an own key of 5 gives 5.
uint32_t ActivationKeyOf(uint32_t own_key, int32_t bind_vk) {
  return own_key != 0 ? own_key : static_cast<uint32_t>(bind_vk);
}

void ApplyProfile() {
  LiveCfg::applied_at.store(platform::SteadyNanos(), kRelaxed);
  // Without a store, the defaults of a new Profile are applied. The copy also keeps all the reads
  // below on one snapshot.
  Profile profile;
  if (Store::instance) profile = Store::instance->CopyCurrentProfile();
  const ProfileSettings& cfg = profile.cfg;

  const int32_t bind = LimitedBindKey(cfg.bind_vk);
  LiveCfg::bind_vk.store(bind, kRelaxed);
  LiveCfg::toggle_hotkey.store(static_cast<int32_t>(cfg.toggle_hotkey), kRelaxed);
  LiveCfg::emergency_stop_key.store(static_cast<int32_t>(cfg.emergency_stop_key), kRelaxed);
  LiveCfg::theme.store(cfg.theme, kRelaxed);
  LiveCfg::injection_method.store(cfg.injection_method, kRelaxed);
  LiveCfg::osd_enabled.store(cfg.osd_enabled, kRelaxed);
  LiveCfg::osd_show_always.store(cfg.osd_show_always, kRelaxed);
  {
    std::lock_guard lock(LiveCfg::target_mutex);
    LiveCfg::target_window_process = cfg.target_window_process;
  }
  // A 0 here leaves the earlier cycle key in force, whereas the other hotkeys are stored even when
  // they are 0.
  if (cfg.profile_cycle_hotkey != 0) {
    LiveCfg::profile_cycle_hotkey.store(static_cast<int32_t>(cfg.profile_cycle_hotkey), kRelaxed);
  }
  LiveCfg::show_window_hotkey.store(static_cast<int32_t>(cfg.show_window_hotkey), kRelaxed);
  LiveCfg::seq_play_all_hotkey.store(static_cast<int32_t>(cfg.seq_play_all_hotkey), kRelaxed);
  LiveCfg::seq_stop_all_hotkey.store(static_cast<int32_t>(cfg.seq_stop_all_hotkey), kRelaxed);
  LiveCfg::seq_run_selected_hotkey.store(static_cast<int32_t>(cfg.seq_run_selected_hotkey), kRelaxed);
  LiveCfg::seq_pause_hotkey.store(static_cast<int32_t>(cfg.seq_pause_hotkey), kRelaxed);
  LiveCfg::seq_record_hotkey.store(static_cast<int32_t>(cfg.seq_record_hotkey), kRelaxed);
  LiveCfg::color_pick_pos_hotkey.store(static_cast<int32_t>(cfg.color_pick_pos_hotkey), kRelaxed);
  LiveCfg::color_pick_color_hotkey.store(static_cast<int32_t>(cfg.color_pick_color_hotkey), kRelaxed);
  LiveCfg::seq_minimize_on_run.store(cfg.seq_minimize_on_run, kRelaxed);
  LiveCfg::focus_auto_pause.store(cfg.focus_auto_pause, kRelaxed);
  LiveCfg::safety_limit.store(profile.enable_safety_limit, kRelaxed);
  LiveCfg::max_total_cps.store(profile.max_total_cps < 1 ? 1 : profile.max_total_cps, kRelaxed);

  // Taken from the global configuration, not from the profile, so switching profiles does not
  // change it.
  LiveCfg::show_notifications.store(g_global_config.show_notifications.load(), kRelaxed);

  g_tick_clock.SelectSource(cfg.use_rdtsc_timing);
  const size_t outputs = cfg.outputs.size();
  g_click_stats.output_count.store(outputs < ClickStats::kTrackedOutputs ? outputs : ClickStats::kTrackedOutputs,
                                   kRelaxed);

  StoreActivationMasks(cfg.outputs, bind);
  // Raised after the relaxed stores above: a thread that reads the new number with acquire
  // ordering also sees those settings.
  ConfigGeneration.fetch_add(1);
  // An armed engine asleep with no output active looks at the new outputs now.
  WakeOnInput();
}

void SetTargetProcess(const std::string& name) {
  std::lock_guard lock(LiveCfg::target_mutex);
  if (&name != &LiveCfg::target_window_process) LiveCfg::target_window_process = name;
}

}  // namespace ClickEngine
