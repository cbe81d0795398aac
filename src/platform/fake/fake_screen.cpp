/*
 * Simulates a desktop in one mutex-guarded state: a pixel buffer, a window list, a text
 * recognition engine and logs of system actions. The functions in platform::fake set up and read
 * that state, and those in platform answer the program from it. Painting, reading and capturing
 * first fetch the monitor bounds, then lock, bring the buffer in line with them and index it by
 * screen coordinates. The capture hook and the recognition engine are copied out under the lock
 * and run after it is released.
 */
#include "platform/fake/fake_screen.h"

#include <algorithm>
#include <mutex>

#include "platform/desktop.h"
#include "platform/fake/fake_internal.h"
#include "platform/screen.h"

namespace platform::fake {
namespace {

struct ScreenState {
  std::mutex mutex;
  ScreenArea bounds;
  // Row by row from the top-left corner of bounds, width * height entries. SyncBounds keeps the
  // two in step.
  std::vector<uint32_t> pixels;
  bool capture_fails = false;
  uint8_t view_pad = 0;
  std::function<void()> capture_hook;
  int captures = 0, prints = 0;
  std::vector<ScreenWindow> windows;
  OcrEngine ocr;
  int ocr_calls = 0;
  std::vector<BeepCall> beeps;
  std::vector<LaunchCall> launches;
  bool launch_started = true;
  int launch_slices = 0;
  std::vector<PlaceCall> place_calls;
};

ScreenState& S() {
  static ScreenState s;
  return s;
}

// The screen buffer, re-made black when the monitors have changed. Called with the lock held.
void SyncBounds(ScreenState& s, const ScreenArea& bounds) {
  if (bounds == s.bounds && s.pixels.size() == static_cast<size_t>(bounds.width) * bounds.height) {
    return;
  }
  s.bounds = bounds;
  // The whole picture is dropped, not resized: once the corner or the width changes, old pixels
  // would show up at other coordinates.
  s.pixels.assign(static_cast<size_t>(bounds.width) * static_cast<size_t>(bounds.height), 0);
}

// The right and bottom edges are outside: an area at left 0 with width 100 holds x from 0 to 99.
// The sums are made in 64 bits because left + width can pass the int32 range.
bool Inside(const ScreenArea& a, int32_t x, int32_t y) {
  return x >= a.left && y >= a.top && static_cast<int64_t>(x) < static_cast<int64_t>(a.left) + a.width &&
         static_cast<int64_t>(y) < static_cast<int64_t>(a.top) + a.height;
}

// Null outside the bounds. Coordinates can be negative, so the corner is subtracted first: with
// left -100, top 0 and width 300, the point (-90, 2) is index 2 * 300 + 10 = 610. Use the pointer
// only under the lock, as a resync can reallocate the buffer.
uint32_t* PixelAt(ScreenState& s, int32_t x, int32_t y) {
  if (!Inside(s.bounds, x, y)) return nullptr;
  return &s.pixels[static_cast<size_t>(y - s.bounds.top) * s.bounds.width + (x - s.bounds.left)];
}

}  // namespace

// Leaves empty bounds and no pixels; the next paint, read or successful capture builds the black
// buffer.
void ResetScreen() {
  ScreenState& s = S();
  std::lock_guard lock(s.mutex);
  s.bounds = {};
  s.pixels.clear();
  s.capture_fails = false;
  s.view_pad = 0;
  s.capture_hook = nullptr;
  s.captures = s.prints = 0;
  s.windows.clear();
  s.ocr = nullptr;
  s.ocr_calls = 0;
  s.beeps.clear();
  s.launches.clear();
  s.launch_started = true;
  s.launch_slices = 0;
  s.place_calls.clear();
}

void PaintRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
  // Fetched before locking, so that the monitor code is not called with this lock held.
  ScreenArea bounds = VirtualScreenArea();
  ScreenState& s = S();
  std::lock_guard lock(s.mutex);
  SyncBounds(s, bounds);
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t col = 0; col < w; ++col) {
      // Parts of the rectangle off the screen are skipped. The mask keeps the top byte of stored
      // pixels 0.
      if (uint32_t* p = PixelAt(s, x + col, y + row)) *p = rgb & 0xFFFFFFu;
    }
  }
}

void SetScreenPixel(int32_t x, int32_t y, uint32_t rgb) { PaintRect(x, y, 1, 1, rgb); }

uint32_t ScreenPixel(int32_t x, int32_t y) {
  ScreenArea bounds = VirtualScreenArea();
  ScreenState& s = S();
  std::lock_guard lock(s.mutex);
  SyncBounds(s, bounds);
  const uint32_t* p = PixelAt(s, x, y);
  return p ? *p : 0;
}

void SetCaptureHook(std::function<void()> hook) {
  std::lock_guard lock(S().mutex);
  S().capture_hook = std::move(hook);
}

void SetCaptureFails(bool fails) {
  std::lock_guard lock(S().mutex);
  S().capture_fails = fails;
}
void SetViewPadByte(uint8_t pad) {
  std::lock_guard lock(S().mutex);
  S().view_pad = pad;
}
int CaptureCount() {
  std::lock_guard lock(S().mutex);
  return S().captures;
}
int PrintCount() {
  std::lock_guard lock(S().mutex);
  return S().prints;
}

void AddScreenWindow(ScreenWindow window) {
  std::lock_guard lock(S().mutex);
  S().windows.push_back(std::move(window));
}
void RemoveScreenWindow(WindowId id) {
  std::lock_guard lock(S().mutex);
  // Removes each window with this id; an unknown id changes nothing.
  std::erase_if(S().windows, [id](const ScreenWindow& w) { return w.id == id; });
}

void SetOcrEngine(OcrEngine engine) {
  std::lock_guard lock(S().mutex);
  S().ocr = std::move(engine);
}
int OcrCount() {
  std::lock_guard lock(S().mutex);
  return S().ocr_calls;
}

std::vector<BeepCall> Beeps() {
  std::lock_guard lock(S().mutex);
  return S().beeps;
}
std::vector<LaunchCall> Launches() {
  std::lock_guard lock(S().mutex);
  return S().launches;
}
void SetLaunchResult(bool started, int wait_slices) {
  std::lock_guard lock(S().mutex);
  S().launch_started = started;
  S().launch_slices = wait_slices;
}
std::vector<PlaceCall> PlaceCalls() {
  std::lock_guard lock(S().mutex);
  return S().place_calls;
}

}  // namespace platform::fake

namespace platform {

using fake::S;

bool CaptureScreen(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out) {
  std::function<void()> hook;
  {
    std::lock_guard lock(S().mutex);
    // The mutex is not recursive, so a hook that paints or reads the screen would deadlock if it
    // ran under the lock.
    hook = S().capture_hook;
  }
  if (hook) hook();
  // Read after the hook, so that this capture sees monitors the hook has changed.
  ScreenArea bounds = VirtualScreenArea();
  fake::ScreenState& s = S();
  std::lock_guard lock(s.mutex);
  // Counted before the checks, so failed captures count too. A hook that throws leaves the count
  // as it was.
  ++s.captures;
  if (s.capture_fails || w <= 0 || h <= 0 || bounds.width <= 0) return false;
  fake::SyncBounds(s, bounds);
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t col = 0; col < w; ++col) {
      // Added in 64 bits to avoid signed overflow. Points off the screen come out black, so the
      // region may hang over an edge.
      const uint32_t* p = fake::PixelAt(s, static_cast<int32_t>(static_cast<int64_t>(x) + col),
                                        static_cast<int32_t>(static_cast<int64_t>(y) + row));
      out[static_cast<size_t>(row) * w + col] = p ? *p : 0;
    }
  }
  return true;
}

bool CaptureScreenView(int32_t x, int32_t y, int32_t w, int32_t h, PixelView* view) {
  // Rows a few pixels longer than the region, and every fourth byte set as asked, so that a
  // caller that ignores the stride or the pad byte reads wrong pixels here as it would on X11.
  constexpr int32_t kRowPad = 3;
  constexpr uint32_t kPadPixel = 0xFFFFFFFFu;
  // The view points into rows, so it holds only until this thread's next call or its end. Buffers
  // per thread keep simultaneous captures apart.
  thread_local std::vector<uint32_t> copy, rows;
  // Checked before the sides are multiplied: a negative one cast to size_t would ask for a huge
  // buffer.
  if (w <= 0 || h <= 0) return false;
  copy.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (!CaptureScreen(x, y, w, h, copy.data())) return false;
  uint32_t pad = 0;
  {
    std::lock_guard lock(S().mutex);
    // A pad of 0xAB becomes 0xAB000000, which the OR below puts over the zero top byte.
    pad = static_cast<uint32_t>(S().view_pad) << 24;
  }
  const int32_t stride = w + kRowPad;
  // With w = 4 the stride is 7: row 1 starts at index 7, and columns 4 to 6 of each row keep
  // kPadPixel.
  rows.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), kPadPixel);
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t col = 0; col < w; ++col) {
      rows[static_cast<size_t>(row) * stride + col] = copy[static_cast<size_t>(row) * w + col] | pad;
    }
  }
  *view = {rows.data(), w, h, stride};
  return true;
}

WindowId TopLevelWindowAt(int32_t x, int32_t y) {
  std::lock_guard lock(S().mutex);
  // Walked from the back because later windows lie on top. Hidden windows let the point through to
  // those below.
  for (auto it = S().windows.rbegin(); it != S().windows.rend(); ++it) {
    if (it->visible && fake::Inside(it->area, x, y)) return it->id;
  }
  return 0;
}

// Finds hidden windows too. The area is written only on success.
bool TopLevelWindowArea(WindowId window, ScreenArea* area) {
  std::lock_guard lock(S().mutex);
  for (const fake::ScreenWindow& w : S().windows) {
    if (w.id == window) {
      *area = w.area;
      return true;
    }
  }
  return false;
}

bool PrintWindowContent(WindowId window, int32_t width, int32_t height, uint32_t* out) {
  std::lock_guard lock(S().mutex);
  ++S().prints;
  for (const fake::ScreenWindow& w : S().windows) {
    if (w.id != window) continue;
    // Only a print at the window's exact size works, which also keeps the copy within width *
    // height pixels.
    if (w.content.empty() || width != w.area.width || height != w.area.height ||
        w.content.size() != static_cast<size_t>(width) * height) {
      return false;
    }
    for (size_t i = 0; i < w.content.size(); ++i) {
      if (w.content[i] != fake::kNoContent) out[i] = w.content[i];
    }
    return true;
  }
  return false;
}

bool RemoteSession() { return false; }

bool RecognizeText(const uint32_t* pixels, int32_t width, int32_t height, const std::function<bool()>& cancel,
                   std::vector<OcrWord>* words) {
  fake::OcrEngine engine;
  {
    std::lock_guard lock(S().mutex);
    ++S().ocr_calls;
    engine = S().ocr;
  }
  // The call is already counted here, and words stays untouched on failure.
  if (!engine || width <= 0 || height <= 0) return false;
  std::vector<uint32_t> image(pixels, pixels + static_cast<size_t>(width) * height);
  *words = engine(image, width, height, cancel);
  return true;
}

void Beep(uint32_t frequency_hz, uint32_t duration_ms) {
  std::lock_guard lock(S().mutex);
  S().beeps.push_back({frequency_hz, duration_ms});
}

bool LaunchProgram(const std::string& path, const std::string& args, bool wait,
                   const std::function<bool()>& keep_waiting) {
  int slices = 0;
  {
    std::lock_guard lock(S().mutex);
    // Recorded before the outcome is looked at, so a launch set to fail is listed too.
    S().launches.push_back({path, args, wait});
    if (!S().launch_started) return false;
    slices = S().launch_slices;
  }
  if (wait) {
    // With 3 slices keep_waiting is asked up to three times, and a false ends the wait early. The
    // loop itself does not sleep, and the result is true either way, since the program did start.
    for (int i = 0; i < slices && keep_waiting(); ++i) {
    }
  }
  return true;
}

bool PlaceWindow(WindowId window, int32_t x, int32_t y, int32_t width, int32_t height) {
  // Done before locking; if the restore fails, no placement is recorded.
  if (!ShowOtherWindow(window, OtherWindowCommand::Restore)) return false;
  std::lock_guard lock(S().mutex);
  S().place_calls.push_back({window, {x, y, width, height}});
  return true;
}

}  // namespace platform
