#pragma once
// A user of the whole program's page, for tests that run the program in their own process: the
// Xvfb mouse and keyboard (XTest device requests, so the program sees physical input), and reads
// of what the page shows by evaluating script in the web view. Reading never clicks.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/profile.h"
#include "platform/window.h"

namespace testing_support {

struct RawEvent;

struct ScreenPoint {
  int x = 0, y = 0;
};

// The text of a script's value in the program's page; nothing when the page could not be asked.
std::optional<std::string> EvalInPage(const std::string& script);

// A screen point inside the page element that matches the selector, at fractions of its width
// and height from its top-left corner.
std::optional<ScreenPoint> PointIn(const std::string& selector, double fx = 0.5, double fy = 0.5);

// What the page shows at one place: the text or an attribute of the first match, "" when absent.
std::string Shown(const std::string& selector, const std::string& attribute = "");

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

class PageUser {
 public:
  explicit PageUser(const std::string& display);
  ~PageUser();
  PageUser(const PageUser&) = delete;
  PageUser& operator=(const PageUser&) = delete;

  bool ok() const;
  void MoveTo(ScreenPoint p);
  // A click of the button (1 left, 3 right) at the point.
  void Click(ScreenPoint p, unsigned int button = 1);
  // The button pressed or released where the pointer is.
  void Button(unsigned int button, bool down);
  // A key by its keysym, pressed or released.
  void Key(unsigned long keysym, bool down);
  // Presses and releases each key in turn, holding the modifiers around each.
  void Type(const std::vector<unsigned long>& keysyms, const std::vector<unsigned long>& modifiers = {});
  // Clicks the middle of a page element; false when the page does not show it.
  bool ClickOn(const std::string& selector);

 private:
  struct Devices;
  std::unique_ptr<Devices> devices_;
};

// Waits for the page to show the program's first state, then opens the Sequences section, creates
// a sequence and selects it, so that its empty step list and recording bar are shown. Fails the
// test (fatally) when a step does not happen.
void OpenNewSequence(PageUser& user);

// Saves the user's profile with the window in full view above free desktop (x 40, y 30, 1200 x
// 740 on the 1280 x 800 screen) and the clicker waiting for the user; `adjust` changes the rest.
void SaveProfileForUser(const std::function<void(Profile&)>& adjust = {});

// Hands one page message to the program as the web view hands the page's messages over, on the UI
// thread, and waits until it has been handled; false when the UI thread did not take it.
bool SendToProgram(const std::string& message);

// Runs the program's entry on this thread while `use` works the page on another. When the user is
// done the program must have ended by its window's close button; failing that it is closed as the
// window manager does, and then made to leave its loop. Returns the entry's exit code.
int RunProgramWithUser(const std::string& display, const std::function<void()>& use);

// Left button presses that came from the XTest device.
int InjectedPresses(const std::vector<RawEvent>& events);

// The whole screen as a PNG.
bool SaveScreenshot(const std::string& display_name, const std::string& path);

// What the window manager sends when the user closes a window.
void AskToClose(const std::string& display_name, platform::WindowId window);

// Another program's window (tests/linux/target_window_main.cpp) asked for at x, y, w x h: what the
// user works in and what a sequence clicks and types into. Ended with the object.
class TargetWindow {
 public:
  TargetWindow(int x, int y, int w, int h);
  ~TargetWindow();
  TargetWindow(const TargetWindow&) = delete;
  TargetWindow& operator=(const TargetWindow&) = delete;

  // Waits until it is on the screen; false when it never came up.
  bool Shown(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // A point inside it, at fractions of its width and height (once shown).
  ScreenPoint At(double fx, double fy) const;
  // What it received: "click X Y" and "key NAME" lines, oldest first.
  std::vector<std::string> Received() const;

 private:
  std::vector<std::string> Lines() const;
  int pid_ = -1;
  std::string log_;
  ScreenPoint origin_;
  int w_ = 0, h_ = 0;
};

}  // namespace testing_support
