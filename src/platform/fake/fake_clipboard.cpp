// The fake's clipboard and asynchronous key state.
#include <array>
#include <mutex>

#include "platform/async_key_state.h"
#include "platform/clipboard.h"
#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"

namespace platform::fake {
namespace {

struct Clipboard {
  std::mutex mutex;
  std::optional<std::string> content;
  bool busy = false;
  std::vector<std::string> writes;
  ClipboardObserver observer;
  std::array<bool, 256> keys{};
  int key_state_calls = 0;
};

Clipboard& C() {
  static Clipboard* clipboard = new Clipboard;  // the clipboard worker may outlive main
  return *clipboard;
}

// Codes past the table count as up, so callers need no range check of their own. The caller holds
// c.mutex.
bool Down(const Clipboard& c, uint32_t code) { return code < c.keys.size() && c.keys[code]; }

}  // namespace

void ResetClipboardAndKeys() {
  Clipboard& c = C();
  std::lock_guard lock(c.mutex);
  c.content.reset();
  c.busy = false;
  c.writes.clear();
  c.observer = nullptr;
  c.keys.fill(false);
  c.key_state_calls = 0;
}

int AsyncKeyStateCalls() {
  std::lock_guard lock(C().mutex);
  return C().key_state_calls;
}

// nullopt empties the clipboard. Content set here does not show up in ClipboardWrites, which lists
// successful SetClipboardText calls.
void SetClipboardContent(std::optional<std::string> text) {
  std::lock_guard lock(C().mutex);
  C().content = std::move(text);
}

std::optional<std::string> ClipboardContent() {
  std::lock_guard lock(C().mutex);
  return C().content;
}

void SetClipboardBusy(bool busy) {
  std::lock_guard lock(C().mutex);
  C().busy = busy;
}

std::vector<std::string> ClipboardWrites() {
  std::lock_guard lock(C().mutex);
  return C().writes;
}

void SetClipboardObserver(ClipboardObserver observer) {
  std::lock_guard lock(C().mutex);
  C().observer = std::move(observer);
}

void SetKeyDown(uint32_t code, bool down) {
  std::lock_guard lock(C().mutex);
  if (code < C().keys.size()) C().keys[code] = down;
}

}  // namespace platform::fake

namespace platform {

bool SetClipboardText(const std::string& text) {
  fake::ClipboardObserver observer;
  {
    std::lock_guard lock(fake::C().mutex);
    observer = fake::C().observer;
  }
  if (observer) observer(text);  // outside the lock: the test may block here
  std::lock_guard lock(fake::C().mutex);
  // Busy is read only after the observer has run, so an observer can make this very write fail by
  // calling SetClipboardBusy. A refused write leaves content and writes as they were.
  if (fake::C().busy) return false;
  fake::C().content = text;
  fake::C().writes.push_back(text);
  return true;
}

bool GetClipboardText(std::string* text) {
  std::lock_guard lock(fake::C().mutex);
  // An empty string still counts as content and succeeds; on failure *text is left untouched.
  if (fake::C().busy || !fake::C().content) return false;
  *text = *fake::C().content;
  return true;
}

int16_t GetAsyncKeyState(int32_t code) {
  if (code < 1 || code > 254) return 0;
  std::lock_guard lock(fake::C().mutex);
  ++fake::C().key_state_calls;
  const fake::Clipboard& c = fake::C();
  const auto u = static_cast<uint32_t>(code);
  // A key is down if either SetKeyDown or the desktop's own table says so. DesktopKeyDown takes
  // the desktop mutex while the clipboard mutex is held, so code that holds the desktop mutex must
  // not call in here.
  auto is_down = [&](uint32_t k) { return fake::Down(c, k) || fake::DesktopKeyDown(k); };
  bool down = is_down(u);
  // The side-neutral codes also follow their left and right variants: 16 looks at 160 and 161, 17
  // at 162 and 163, 18 at 164 and 165.
  if (u >= 16 && u <= 18) down = down || is_down(160 + 2 * (u - 16)) || is_down(161 + 2 * (u - 16));
  return down ? static_cast<int16_t>(0x8000) : 0;
}

}  // namespace platform
