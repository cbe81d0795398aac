/*
 * Filters repeated key events against one bitset and works out the presses and releases that bring
 * it level with the devices; both paths update down_, so Note judges the next event against what
 * Reconcile left.
 */
#include "platform/device_key_view.h"

namespace platform {

bool DeviceKeyView::Note(int code, bool down) {
  if (code < 0 || code >= static_cast<int>(down_.size()) || down_[static_cast<size_t>(code)] == down) return false;
  down_[static_cast<size_t>(code)] = down;
  return true;
}

std::vector<std::pair<int, bool>> DeviceKeyView::Reconcile(const std::bitset<256>& devices_down) {
  std::vector<std::pair<int, bool>> events;
  const std::bitset<256> released = down_ & ~devices_down;
  const std::bitset<256> pressed = devices_down & ~down_;
  // With 30 and 42 held and the devices reporting 42 and 57, the result is (30, false), then (57,
  // true).
  for (size_t code = 0; code < down_.size(); ++code) {
    if (released[code]) events.emplace_back(static_cast<int>(code), false);
  }
  for (size_t code = 0; code < down_.size(); ++code) {
    if (pressed[code]) events.emplace_back(static_cast<int>(code), true);
  }
  down_ = devices_down;
  return events;
}

}  // namespace platform
