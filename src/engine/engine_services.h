#pragma once
// What the click engine needs of the layers above it: the page hears of a change to the clicker
// through these. The application's start-up fills them once; an unset member is a service that is
// absent and does nothing. Tests leave them unset or set stand-ins.
#include <functional>

#include "platform/hooks.h"

struct EngineServices {
  // A state message now, not forced (StateMessage::Send(false)). UI thread.
  std::function<void()> send_state;
  // A state message at the main loop's next 250 ms block (StateMessage::push_requested). UI thread.
  std::function<void()> request_state_push;
  // A key that a hotkey uses went down physically (or, while the main loop sleeps long out of
  // sight, such a key went down or up by any hand or program, or an activation key went down):
  // the main loop runs its hotkey tick now rather than at the end of its wait. Called on the
  // hook threads; filled before they start.
  std::function<void()> hotkey_key_down;
  // The emergency key went down physically: every sequence stops now (SeqPlay::StopAll). Called
  // on the hook threads; filled before they start.
  std::function<void()> stop_all_sequences;
  // Called first by the mouse hook's procedure with its event (ClickPick::MouseProcThunk, the
  // click pick's catch of the user's press); when it returns true the event is swallowed and goes
  // no further. Called on the mouse-hook thread; filled before it starts.
  std::function<bool(const platform::MouseHookEvent& event)> mouse_filter;
};

// Never destroyed: threads that outlive main may still reach it.
inline EngineServices& g_engine_services = *new EngineServices;
