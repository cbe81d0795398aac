#include "engine/engine_startup.h"

#include "engine/click_engine.h"
#include "engine/live_cfg.h"
#include "engine/tick_clock.h"
#include "model/toast_queue.h"
#include "store/profile_switch.h"

void EngineStartup() {
  g_tick_clock.Calibrate();
  ToastQueue::SetNotificationsSwitch([] { return LiveCfg::show_notifications.load(std::memory_order_relaxed); });
  InstallEngineStoreHook();
}

void InstallEngineStoreHook() {
  StoreHooks::apply_profile = [] {
    ClickEngine::ApplyProfile();
    ClickEngine::Wake();
  };
}
