#pragma once
// What the commands that read the screen for the user share: the main window steps aside while
// the screen is read, and pixels travel to the page as text.
#include <cstdint>
#include <string>
#include <vector>

namespace WebView2Bridge {

// Hides the main window when it is visible and waits pause_ms for it to leave the screen. True
// when it was hidden.
bool HideMainWindowFor(uint32_t pause_ms);
// Shows the main window again; to_front also raises it and gives it the focus.
void ShowMainWindowAgain(bool to_front);

// The main window hidden for as long as the object lives, whichever way the command ends.
class HiddenMainWindow {
 public:
  HiddenMainWindow(uint32_t pause_ms, bool to_front) : hidden_(HideMainWindowFor(pause_ms)), to_front_(to_front) {}
  ~HiddenMainWindow() {
    if (hidden_) ShowMainWindowAgain(to_front_);
  }
  HiddenMainWindow(const HiddenMainWindow&) = delete;
  HiddenMainWindow& operator=(const HiddenMainWindow&) = delete;

 private:
  bool hidden_;
  bool to_front_;
};

// Pixels 0x00RRGGBB as the page's pixel text: red, green and blue as two upper-case hexadecimal
// digits each, pixel after pixel.
std::string PixelText(const std::vector<uint32_t>& pixels);

}  // namespace WebView2Bridge
