#include "engine/engine_startup.h"

#include <thread>

#include "engine/live_cfg.h"
#include "engine/tick_clock.h"
#include "model/toast_queue.h"

namespace {

void ConnectToasts() {
  ToastQueue::SetNotificationsSwitch([] { return LiveCfg::show_notifications.load(std::memory_order_relaxed); });
}

// Never destroyed: a start-up that ends early still joins it, but no static destructor may meet a
// joinable thread.
std::thread& CalibrationThread() {
  static auto* thread = new std::thread;
  return *thread;
}

}  // namespace

void EngineStartup() {
  g_tick_clock.Calibrate();
  ConnectToasts();
}

void BeginEngineStartup(void (*on_calibrated)()) {
  FinishEngineStartup();
  // Before any start-up step can push a toast.
  ConnectToasts();
  CalibrationThread() = std::thread([on_calibrated] {
    g_tick_clock.Calibrate();
    if (on_calibrated) on_calibrated();
  });
}

void FinishEngineStartup() {
  if (CalibrationThread().joinable()) CalibrationThread().join();
}
