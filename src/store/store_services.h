#pragma once
// What the Store needs of the layers above it: the click engine and the page follow a
// configuration change through these. The application's start-up fills them once, before
// anything changes the configuration; an unset member is a service that is absent and does
// nothing. Tests leave them unset or set stand-ins.
#include <functional>

struct StoreServices {
  // Applies the active profile to the click engine, then wakes it (ClickEngine::ApplyProfile,
  // ClickEngine::Wake).
  std::function<void()> apply_profile;
  // A state message at the main loop's next 250 ms block (StateMessage::push_requested).
  std::function<void()> request_state_push;
};

// Never destroyed: the save thread may still save while the process exits.
inline StoreServices& g_store_services = *new StoreServices;
