#pragma once
// The fake desktop's screen, windows, text recognition and system actions: tests paint and
// inspect them. Reset() (fake_platform.h) returns them to the start state: a black screen over
// the monitors, no windows, no recognition engine.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/ocr.h"
#include "platform/system_actions.h"

namespace platform::fake {

// The screen covers the monitors' bounding rectangle (re-made black when the monitors change).
void PaintRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb);
void SetScreenPixel(int32_t x, int32_t y, uint32_t rgb);
uint32_t ScreenPixel(int32_t x, int32_t y);
// Runs at the start of every CaptureScreen, outside the fake's lock: a test may block there or
// throw, as a capture stuck in the system or failing inside it would.
void SetCaptureHook(std::function<void()> hook);
// While set, CaptureScreen fails.
void SetCaptureFails(bool fails);
// The fourth byte of every pixel that CaptureScreenView shows (0 after the reset), as a client
// that drew 32-bit pixels on the screen leaves it. Copies are 0x00RRGGBB whatever it is.
void SetViewPadByte(uint8_t pad);
// Calls of CaptureScreen, CaptureScreenView and PrintWindowContent since the reset.
int CaptureCount();
int PrintCount();

// A top-level window as the screen shows it: its rectangle, and the content it prints (empty:
// printing fails; pixels equal to kNoContent are left untouched by the print). Added windows
// are on top of earlier ones.
inline constexpr uint32_t kNoContent = 0xFF000000u;
struct ScreenWindow {
  WindowId id = 0;
  ScreenArea area;
  std::vector<uint32_t> content;
  bool visible = true;
};
void AddScreenWindow(ScreenWindow window);
void RemoveScreenWindow(WindowId id);

// Text recognition: without an engine RecognizeText fails. The engine sees each image and may
// poll cancel; its words are the answer.
using OcrEngine = std::function<std::vector<OcrWord>(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                                     const std::function<bool()>& cancel)>;
void SetOcrEngine(OcrEngine engine);
int OcrCount();

// System actions, recorded.
struct BeepCall {
  uint32_t frequency_hz, duration_ms;
};
std::vector<BeepCall> Beeps();
struct LaunchCall {
  std::string path, args;
  bool wait;
};
std::vector<LaunchCall> Launches();
// LaunchProgram's outcome, and how many 50 ms waits the started program lasts.
void SetLaunchResult(bool started, int wait_slices);
struct PlaceCall {
  WindowId window;
  ScreenArea area;
};
std::vector<PlaceCall> PlaceCalls();

}  // namespace platform::fake
