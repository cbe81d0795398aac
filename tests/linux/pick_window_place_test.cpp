// Picks in the whole program, as step_editor_end_to_end_test.cpp runs it, with the Xvfb mouse:
// the program's window steps aside while the user clicks the point in another program's window,
// and comes back where it was, on the first pick of the session as on later ones, also when the
// window manager chose its place and would choose another for a window mapped anew.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "model/profile.h"
#include "page_user.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Where the window's top-left corner is on the screen, as the X server has it; nothing while it
// is not shown.
std::optional<ScreenPoint> WindowOrigin(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  const auto window = static_cast<Window>(InputSender::OwnWindow());
  std::optional<ScreenPoint> origin;
  XWindowAttributes a;
  Window child = 0;
  int x = 0, y = 0;
  if (window != 0 && XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable &&
      XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
    origin = ScreenPoint{x, y};
  }
  XCloseDisplay(d);
  return origin;
}

std::string Text(const std::optional<ScreenPoint>& p) {
  return p ? std::to_string(p->x) + "," + std::to_string(p->y) : "hidden";
}

void PickTwice(const std::string& display, std::vector<std::string>* places) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-add\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"type-MouseLeftClick\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"type-MouseLeftClick\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"step-pick-pos\"]").empty(); }));

  // The picks are made in another program's window, at the right of the screen.
  TargetWindow target(960, 200, 300, 300);
  ASSERT_TRUE(target.Shown()) << "the other program's window never came up";
  places->push_back(Text(WindowOrigin(display)));
  for (const ScreenPoint point : {target.At(0.5, 0.5), target.At(0.6, 0.6)}) {
    ASSERT_TRUE(user.ClickOn("[data-testid=\"step-pick-pos\"]"));
    ASSERT_TRUE(WaitFor([&] {
      return Shown("[data-testid=\"step-pick-pos\"]") == "Picking…" && !WindowOrigin(display);
    })) << "the window did not step aside";
    std::this_thread::sleep_for(300ms);  // the pick takes the pointer
    user.Click(point);
    const std::string picked = "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
    ASSERT_TRUE(WaitFor([&] { return Shown("[data-testid=\"step-0\"] .desc").find(picked) != std::string::npos; }))
        << Shown("[data-testid=\"step-0\"] .desc");
    ASSERT_TRUE(WaitFor([&] { return WindowOrigin(display).has_value(); })) << "the window did not come back";
    std::this_thread::sleep_for(500ms);  // where the window manager puts it, it has put it by now
    places->push_back(Text(WindowOrigin(display)));
  }
  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(PickWindowPlace, TheWindowComesBackWhereItWas) {
  UiSession& session = UiSession::Get();
  // A first start: the window manager places the window, in the middle of the 1280 x 800 screen.
  SaveProfileForUser([](Profile& profile) {
    profile.cfg.window_width = 1000;
    profile.cfg.window_height = 620;
    profile.cfg.window_pos_saved = false;
  });
  EngineStartup();
  std::vector<std::string> places;
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { PickTwice(session.display(), &places); }), 0);
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[1], places[0]) << "after the first pick";
  EXPECT_EQ(places[2], places[0]) << "after the second pick";
}

}  // namespace
