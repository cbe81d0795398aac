#pragma once
// What the model needs of the layers above it: whether notifications are wanted, which the
// click engine's live copy of the active profile answers. The application's start-up fills it
// once, before anything can push a toast; unset means absent. Tests leave it unset or set a
// stand-in.
#include <functional>

struct ModelServices {
  // Whether the program's own chatter (ToastQueue::PushChatter) is wanted now. Any thread.
  std::function<bool()> notifications_on;
};

// Never destroyed: threads that outlive main may still push toasts.
inline ModelServices& g_model_services = *new ModelServices;
