#include "engine/engine_startup.h"

#include <thread>

#include "engine/tick_clock.h"

namespace {

// Never destroyed: a start-up that ends early still joins it, but no static destructor may meet a
// joinable thread.
std::thread& CalibrationThread() {
  static auto* thread = new std::thread;
  return *thread;
}

}  // namespace

void EngineStartup() { g_tick_clock.Calibrate(); }

void BeginEngineStartup(void (*on_calibrated)()) {
  FinishEngineStartup();
  CalibrationThread() = std::thread([on_calibrated] {
    g_tick_clock.Calibrate();
    if (on_calibrated) on_calibrated();
  });
}

void FinishEngineStartup() {
  if (CalibrationThread().joinable()) CalibrationThread().join();
}
