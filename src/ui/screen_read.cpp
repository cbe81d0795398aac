/*
 * Takes the main window off the screen while a command reads it, puts it back, and turns the
 * pixels into text.
 */
#include "ui/screen_read.h"

#include "engine/input_sender.h"
#include "platform/timing.h"
#include "platform/window.h"
#include "ui/webview2_bridge.h"

namespace WebView2Bridge {

// A false result means nothing was hidden, so the caller must not show the window afterwards.
bool HideMainWindowFor(uint32_t pause_ms) {
  const platform::WindowId window = InputSender::OwnWindow();
  if (window == 0 || !platform::GetWindowState(window).visible) return false;
  platform::ShowWindow(window, platform::ShowCommand::kHide);
  platform::SleepMs(pause_ms);
  return true;
}

void ShowMainWindowAgain(bool to_front) {
  const platform::WindowId window = InputSender::OwnWindow();
  if (window == 0) return;
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  if (to_front) platform::PresentWindow(window);
}

std::string PixelText(const std::vector<uint32_t>& pixels) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(pixels.size() * 6);
  for (const uint32_t px : pixels) {
    // Highest digit first, top byte dropped: 0x00FF8000 becomes FF8000.
    for (const int shift : {20, 16, 12, 8, 4, 0}) text += kHex[(px >> shift) & 0xF];
  }
  return text;
}

}  // namespace WebView2Bridge
