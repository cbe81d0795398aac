#pragma once
// The page's pending request for the next key press, as the click engine sees it.
#include <atomic>

struct KeyCapture {
  // A capture is pending; the engine pauses while it is. Read without a lock.
  std::atomic<bool> active{false};
};

extern KeyCapture g_key_capture;
