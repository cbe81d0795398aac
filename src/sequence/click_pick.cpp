#include "sequence/click_pick.h"

#include <atomic>
#include <cstdio>

#include "engine/click_engine.h"
#include "engine/key_state.h"
#include "platform/hooks.h"
#include "platform/overlay.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"
#include "sequence/sequence_services.h"

namespace ClickPick {

Request* request = nullptr;

namespace {

using namespace platform;

constexpr uint32_t kLeftButton = 1u << 1;
constexpr uint32_t kRightButton = 1u << 2;
constexpr uint32_t kPickButtons = kLeftButton | kRightButton;
constexpr uint32_t kEscape = 27;

// MouseProcThunk is the mouse hook's filter for the program's life; the pending buttons decide
// whether it acts.
bool InstallHook() {
  if (!KeyState::mouse_hook.load()) return false;
  KeyState::AddFilterButtons(kPickButtons);
  // The mouse hook takes the buttons now, before the user's next click.
  SwallowSetsChanged();
  return true;
}

void RemoveHook() {
  KeyState::TakeFilterButtons(kPickButtons);
  SwallowSetsChanged();
}

void FreeRequest() {
  if (!request) return;
  if (request->hint != 0) CloseOverlay(request->hint);
  if (request->hooked) RemoveHook();
  delete request;
  request = nullptr;
}

// The hint's input: Esc and the right button cancel; the left press is the hook's, which tells
// the user's press from a program's.
void OnHintInput(const OverlayEvent& event) {
  const bool cancel = (event.kind == OverlayEvent::Kind::kKeyPress && event.vk == kEscape) ||
                      (event.kind == OverlayEvent::Kind::kPress && event.button == 3);
  if (cancel) Cancel();
}

void ShowMainWindowAgain() {
  if (request->restore && request->main_window != 0) {
    ShowWindow(request->main_window, ShowCommand::kShow);
    PresentWindow(request->main_window);
  }
}

// The user's own press of that button; presses that programs send are not the user's pick.
bool IsPress(const MouseHookEvent& event, MouseButton button) {
  return event.kind == MouseHookEvent::Kind::kButtonDown && event.button == button && !event.injected;
}

}  // namespace

bool Begin(const std::string& mode, WindowId main_window, bool restore) {
  FreeRequest();
  request = new Request{false, mode, main_window, restore};
  request->hooked = InstallHook();
  if (!request->hooked) {
    FreeRequest();
    return false;
  }
  // The pointer and keyboard are taken only while nothing of ours sends input: a running
  // sequence's clicks and keys, or those of an output toggled on, would go to the hint and be
  // lost. (An armed clicker sends nothing until its key is pressed.) Without the hint (another
  // program holds the pointer) the pick still works, unmarked.
  const bool ours_sending =
      (ClickEngine::running.load() && ClickEngine::toggle_mask.load() != 0) || SeqPlay::AnyRunning();
  request->hint = ShowPickHint(CurrentVirtualScreen().bounds, HintText(mode), !ours_sending, &OnHintInput);
  return true;
}

std::string HintText(const std::string& mode) {
  return std::string(mode == "color" ? "Click the colour to pick" : "Click the point to pick") +
         "  \xC2\xB7  Esc or right click cancels";
}

void Cancel() {
  if (!request) return;
  ShowMainWindowAgain();
  FreeRequest();
}

bool MouseProcThunk(const MouseHookEvent& event) {
  if (IsPress(event, MouseButton::kRight)) {
    // The user's right press cancels, once; it reaches nothing underneath.
    if (!(KeyState::TakeFilterButtons(kPickButtons) & kRightButton)) return false;
    return PostToUi([] { Cancel(); });
  }
  if (!IsPress(event, MouseButton::kLeft)) return false;
  // Only the first press takes the pick: the flag goes with it.
  if (!(KeyState::TakeFilterButtons(kPickButtons) & kLeftButton)) return false;
  return PostToUi([event] { MouseProc(event); });
}

bool MouseProc(const MouseHookEvent& event) {
  if (!IsPress(event, MouseButton::kLeft) || !request) return false;
  const ScreenCapture::ColorRef color = ScreenCapture::ReadPixel(event.x, event.y);
  const char* type = request->mode == "color" ? "pickColorCommit" : "pickPosCommit";
  if (g_sequence_services.post_json) g_sequence_services.post_json(CommitMessage(type, event.x, event.y, color));
  ShowMainWindowAgain();
  FreeRequest();
  return true;
}

std::string CommitMessage(const char* type, int32_t x, int32_t y, ScreenCapture::ColorRef color) {
  const unsigned r = color & 0xFFu, g = (color >> 8) & 0xFFu, b = (color >> 16) & 0xFFu;
  char text[160];
  std::snprintf(text, sizeof text,
                "{\"type\":\"%s\",\"x\":%d,\"y\":%d,\"hex\":\"#%02X%02X%02X\",\"r\":%u,\"g\":%u,\"b\":%u}", type, x, y,
                r, g, b, r, g, b);
  return text;
}

void Reset() {
  FreeRequest();
  KeyState::TakeFilterButtons(kPickButtons);
  SwallowSetsChanged();
}

}  // namespace ClickPick
