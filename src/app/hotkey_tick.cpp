#include "app/hotkey_tick.h"

#include "app/main_window.h"
#include "app/tray.h"
#include "engine/click_engine.h"
#include "engine/hotkeys.h"
#include "engine/input_sender.h"
#include "engine/live_cfg.h"
#include "platform/window.h"
#include "sequence/seq_play.h"
#include "sequence/sequence_hotkeys.h"

namespace Hotkeys {
namespace {

// The sequences and a recording stop first, so that the state message the stop sends shows them
// stopped. The recording keeps what was recorded up to the key, as the record key's stop would.
void EmergencyStop() {
  SeqPlay::StopAll();
  SeqHotkeys::EndRecording("emergency stop");
  ClickEngine::SetRunning(false, ClickEngine::RunSource::kEmergencyStop);
}

// Hidden, the window also leaves the taskbar; shown again, it comes to the front and the tray
// icon that stood in for it goes.
void ToggleMainWindow() {
  const platform::WindowId window = InputSender::OwnWindow();
  if (window == 0) return;
  if (platform::GetWindowState(window).visible) {
    platform::SetSkipTaskbar(window, true);
    platform::ShowWindow(window, platform::ShowCommand::kHide);
    return;
  }
  platform::SetSkipTaskbar(window, false);
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  platform::ShowWindow(window, platform::ShowCommand::kRestore);
  platform::PresentWindow(window);
  Tray::Remove();
}

}  // namespace

void Tick() {
  using namespace ClickerHotkeys;
  FinishKeyCapture();
  if (TogglePressed()) ClickEngine::SetRunning(!ClickEngine::running.load(), ClickEngine::RunSource::kHotkey);
  if (Pressed(LiveCfg::emergency_stop_key)) EmergencyStop();
  const int32_t cycle = LiveCfg::profile_cycle_hotkey;
  if (Pressed(cycle)) CycleProfile(cycle);
  if (Pressed(LiveCfg::show_window_hotkey)) ToggleMainWindow();
  SeqHotkeys::Poll();
  FinishTick();
}

}  // namespace Hotkeys
