// The fake's overlays: records that tests read, and input that tests deliver to them.
#include <map>

#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/overlay.h"
#include "platform/window.h"

namespace platform::fake {
namespace {

// A record outlives its overlay so that tests can still read it, while a handler is kept only
// until CloseOverlay.
struct Overlays {
  std::map<WindowId, FakeOverlay> records;
  std::map<WindowId, OverlayHandler> handlers;
  WindowId next_id = 1000;  // apart from the main windows' ids
  bool available = true;
};

Overlays& O() {
  static auto* overlays = new Overlays;
  return *overlays;
}

}  // namespace

void ResetOverlays() { O() = Overlays{}; }

void SetOverlayAvailable(bool available) { O().available = available; }

std::optional<FakeOverlay> GetOverlay(WindowId overlay) {
  const auto it = O().records.find(overlay);
  if (it == O().records.end()) return std::nullopt;
  return it->second;
}

// When several are open, the one shown first wins, because the map runs in id order and ids count
// up.
WindowId OpenOverlay() {
  for (const auto& [id, record] : O().records) {
    if (record.open) return id;
  }
  return 0;
}

bool DeliverOverlayEvent(WindowId overlay, const OverlayEvent& event) {
  const auto it = O().records.find(overlay);
  if (it == O().records.end() || !it->second.open) return false;
  const OverlayHandler handler = O().handlers[overlay];  // a copy: the handler may close the overlay
  if (handler) handler(event);
  // True says that the overlay was open, even if it was shown with an empty handler.
  return true;
}

}  // namespace platform::fake

namespace platform {

WindowId ShowOverlay(const Rect& area, const OverlayScene& scene, OverlayHandler handler, int* error) {
  auto& o = fake::O();
  if (!IsUiThread() || !o.available) {
    // Being off the UI thread takes precedence: that error is given even when overlays are
    // unavailable as well.
    if (error) *error = IsUiThread() ? kErrOverlayNoDisplay : kErrOverlayNotStarted;
    return 0;
  }
  const WindowId id = o.next_id++;
  o.records[id] = fake::FakeOverlay{area, scene, true, {}, false};
  o.handlers[id] = std::move(handler);
  // A success clears the caller's error, so an old code does not linger.
  if (error) *error = 0;
  return id;
}

void SetOverlayScene(WindowId overlay, const OverlayScene& scene) {
  const auto it = fake::O().records.find(overlay);
  if (it != fake::O().records.end() && it->second.open) it->second.scene = scene;
}

WindowId ShowPickHint(const Rect& area, const std::string& text, bool take_input, OverlayHandler handler, int* error) {
  // Shown as an overlay with an empty scene, so the thread and availability checks and the error
  // are those of ShowOverlay. The hint fields are filled in only once there is a record, since
  // indexing with id 0 would create one.
  const WindowId id = ShowOverlay(area, OverlayScene{}, std::move(handler), error);
  if (id != 0) {
    fake::O().records[id].hint = text;
    fake::O().records[id].takes_input = take_input;
  }
  return id;
}

void CloseOverlay(WindowId overlay) {
  const auto it = fake::O().records.find(overlay);
  if (it == fake::O().records.end()) return;
  it->second.open = false;
  // Frees the handler and whatever it captured. Closing again changes nothing more.
  fake::O().handlers.erase(overlay);
}

}  // namespace platform
