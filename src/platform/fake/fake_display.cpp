// The fake on-screen displays and fonts: records that tests read. Text measures follow a fixed
// rule (fake_platform.h), so layouts can be checked to the pixel.
#include <map>

#include "platform/display_window.h"
#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"

namespace platform::fake {
namespace {

// Both id counters only count up, and entries are marked rather than erased, so an id stays unique
// until ResetDisplays starts them over. Neither counter starts at 0, which the create functions
// return for failure.
struct Displays {
  std::map<FontId, FakeFont> fonts;
  FontId next_font = 1;
  std::map<WindowId, FakeDisplay> windows;
  // Display ids never meet the main window's ids (1, 2, ...) of fake_ui.cpp.
  WindowId next_window = 0x10000;
  bool fail_create = false;
};

// Made on the first call and never deleted, so code that runs during exit still finds it. No lock
// guards it: callers must not use it from two threads at once.
Displays& D() {
  static auto* displays = new Displays;
  return *displays;
}

// Null for an unknown id and for a destroyed display alike, so the window functions below ignore
// both. The pointer stays good while other displays are added, since map nodes do not move, but
// not past ResetDisplays.
FakeDisplay* Live(WindowId id) {
  auto it = D().windows.find(id);
  return it == D().windows.end() || it->second.destroyed ? nullptr : &it->second;
}

// A UTF-8 text's characters: every byte that does not continue a character starts one.
int32_t CharacterCount(const std::string& text) {
  int32_t count = 0;
  // Continuation bytes have the form 10xxxxxx. For C3 A9 (one accented letter), C3 masks to C0 and
  // counts, A9 masks to 80 and does not: one character.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

// Ids start over too, so an id kept from before the reset may name a new font or display.
void ResetDisplays() { D() = Displays{}; }

std::optional<FakeFont> GetFakeFont(FontId font) {
  auto it = D().fonts.find(font);
  if (it == D().fonts.end()) return std::nullopt;
  return it->second;
}

std::vector<WindowId> DisplayWindows() {
  std::vector<WindowId> ids;
  // The map sorts by id and ids count up, which gives the oldest first.
  for (const auto& [id, w] : D().windows) ids.push_back(id);
  return ids;
}

std::optional<FakeDisplay> GetFakeDisplay(WindowId display) {
  auto it = D().windows.find(display);
  if (it == D().windows.end()) return std::nullopt;
  return it->second;
}

void SetDisplayCreationFails(bool fail) { D().fail_create = fail; }

}  // namespace platform::fake

namespace platform {

using fake::D;

FontId CreateDisplayFont(int32_t pixel_height, int32_t weight) {
  if (!IsUiThread()) return 0;
  const FontId id = D().next_font++;
  D().fonts[id] = {pixel_height, weight, false};
  return id;
}

void DeleteDisplayFont(FontId font) {
  auto it = D().fonts.find(font);
  if (it != D().fonts.end()) it->second.deleted = true;
}

// On failure the extent is left untouched. Three characters at pixel height 15 advance (15 + 1) /
// 2 = 8 each, so the extent is 24 by 15.
bool MeasureText(FontId font, const std::string& text, TextExtent* extent) {
  auto it = D().fonts.find(font);
  if (it == D().fonts.end() || it->second.deleted || !extent) return false;
  *extent = {fake::CharacterCount(text) * fake::FakeAdvance(it->second.pixel_height), it->second.pixel_height};
  return true;
}

WindowId CreateDisplayWindow(const Rect& rect) {
  // Checked before an id is taken, so a failed creation uses up no id.
  if (!IsUiThread() || D().fail_create) return 0;
  const WindowId id = D().next_window++;
  fake::FakeDisplay w;
  w.rect = rect;
  D().windows[id] = w;
  return id;
}

void DestroyDisplayWindow(WindowId display) {
  if (fake::FakeDisplay* w = fake::Live(display)) {
    w->destroyed = true;
    w->visible = false;
  }
}

void ShowDisplayWindow(WindowId display) {
  if (fake::FakeDisplay* w = fake::Live(display)) w->visible = true;
}

void HideDisplayWindow(WindowId display) {
  if (fake::FakeDisplay* w = fake::Live(display)) w->visible = false;
}

bool IsDisplayWindowVisible(WindowId display) {
  const fake::FakeDisplay* w = fake::Live(display);
  return w && w->visible;
}

void MoveDisplayWindowTopmost(WindowId display, Point point) {
  if (fake::FakeDisplay* w = fake::Live(display)) {
    // The new rectangle is built in full from the old size before it is assigned. A 100 by 50
    // display moved to (200, 300) ends at (300, 350).
    w->rect = {point.x, point.y, point.x + w->rect.Width(), point.y + w->rect.Height()};
    ++w->moves;
    ++w->raises;
  }
}

void RaiseDisplayWindow(WindowId display) {
  if (fake::FakeDisplay* w = fake::Live(display)) ++w->raises;
}

void ResizeDisplayWindow(WindowId display, int32_t width, int32_t height, int32_t corner_width, int32_t corner_height) {
  if (fake::FakeDisplay* w = fake::Live(display)) {
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
    w->corner = {corner_width, corner_height};
  }
}

void SetDisplayWindowAlpha(WindowId display, uint8_t alpha) {
  if (fake::FakeDisplay* w = fake::Live(display)) w->alpha = alpha;
}

void PaintDisplayWindow(WindowId display, const DisplayPicture& picture) {
  if (fake::FakeDisplay* w = fake::Live(display)) {
    w->picture = picture;
    ++w->paints;
  }
}

}  // namespace platform
