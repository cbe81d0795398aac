#include "engine/engine_startup.h"

#include "engine/live_cfg.h"
#include "engine/tick_clock.h"
#include "model/toast_queue.h"

void EngineStartup() {
  g_tick_clock.Calibrate();
  ToastQueue::SetNotificationsSwitch([] { return LiveCfg::show_notifications.load(std::memory_order_relaxed); });
}
