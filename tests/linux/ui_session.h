#pragma once
// One desktop session for every test of this binary that starts GTK or WebKit: a private Xvfb,
// a window manager (openbox) and a session bus (dbus-daemon), started on first use and stopped
// when the tests end. GTK can open its display only once per process, so the session is shared.
// HOME and the XDG folders are already temporary (test_main).
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace testing_support {

class UiSession {
 public:
  // Starts the session and the UI on the calling thread (the test's main thread) on first use.
  // Throws std::runtime_error when a part does not start.
  static UiSession& Get();

  const std::string& display() const;
  const std::string& bus_address() const { return bus_address_; }

  // Stops openbox, the bus and Xvfb; called once after the last test.
  void Stop();

 private:
  UiSession();
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::string bus_address_;
};

// Pumps the UI thread until done() holds or timeout_ms pass; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 10000);
// Pumps for a while.
void PumpFor(int ms);

}  // namespace testing_support
