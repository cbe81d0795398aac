// The on-screen displays as real X windows under a private X server with a window manager:
// where the anchors put them, what they show while the clicker runs, clicks reaching the window
// below, the opacity and the stacking above a full-screen window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <cairo.h>
#include <nlohmann/json.hpp>

#include "app/cps_osd.h"
#include "app/osd.h"
#include "app/seq_activity_osd.h"
#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "model/global_config.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "ui_session.h"

// After GoogleTest and our headers: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::UiSession;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// Another client of the desktop: it reads our windows and owns the window below the display.
class Client {
 public:
  explicit Client(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Client() {
    if (below_) XDestroyWindow(d_, below_);
    if (d_) XCloseDisplay(d_);
  }

  // One connection for every test: a connection opened after another closed may be given the
  // same ids, and the window manager may still hold the old window under one of them. Never
  // closed: the server is gone by the time static objects are destroyed.
  static Client& Shared(const std::string& display) {
    static auto* client = new Client(display);
    return *client;
  }

  void DestroyWindowBelow() {
    if (below_) XDestroyWindow(d_, below_);
    below_ = 0;
    XSync(d_, False);
  }
  Display* get() const { return d_; }

  // A white window filling the screen that wants button presses. Managed, the window manager
  // keeps it below the windows it does not manage; a game that takes the screen for itself
  // (override_redirect) is stacked where it puts itself: on top.
  Window MakeWindowBelow(bool override_redirect) {
    XSetWindowAttributes a{};
    a.event_mask = ButtonPressMask | StructureNotifyMask;
    a.background_pixel = WhitePixel(d_, DefaultScreen(d_));
    a.override_redirect = override_redirect ? True : False;
    DestroyWindowBelow();
    below_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, kScreenWidth, kScreenHeight, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWEventMask | CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(d_, below_);
    XSync(d_, False);
    return below_;
  }

  bool Viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }

  // The window's rectangle on the root window.
  bool Geometry(Window w, int* x, int* y, int* width, int* height) {
    XWindowAttributes a;
    Window child = 0;
    if (!XGetWindowAttributes(d_, w, &a)) return false;
    if (!XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, x, y, &child)) return false;
    *width = a.width;
    *height = a.height;
    return true;
  }

  bool OverrideRedirect(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) && a.override_redirect;
  }

  unsigned long Opacity(Window w) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0, value = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False, XA_CARDINAL, &actual,
                           &format, &count, &after, &data) == Success &&
        data && count == 1) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
  }

  // The index of w among the root's children, bottom to top; the frame of a managed window
  // counts for it. -1 when not found.
  int StackIndex(Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    int found = -1;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return -1;
    for (unsigned int i = 0; i < n && found < 0; ++i) {
      if (children[i] == w || Contains(children[i], w)) found = static_cast<int>(i);
    }
    if (children) XFree(children);
    return found;
  }

  // Clicks the left button at a point, as a hand on the mouse would.
  void Click(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
  }

  // Whether a press reached the window below at (x, y) of the root, within a while.
  bool PressArrived(int x, int y) {
    for (int i = 0; i < 200; ++i) {
      XEvent e;
      while (XCheckTypedWindowEvent(d_, below_, ButtonPress, &e)) {
        if (e.xbutton.x_root == x && e.xbutton.y_root == y) return true;
      }
      PumpFor(10);
    }
    return false;
  }

  // The screen's pixels in a rectangle, 0x00RRGGBB.
  struct ImageFree {
    void operator()(XImage* image) const { XDestroyImage(image); }
  };
  std::unique_ptr<XImage, ImageFree> Grab(int x, int y, int width, int height) {
    return std::unique_ptr<XImage, ImageFree>(XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(width),
                                                        static_cast<unsigned>(height), AllPlanes, ZPixmap));
  }

 private:
  bool Contains(Window top, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool found = false;
    if (!XQueryTree(d_, top, &root, &parent, &children, &n)) return false;
    for (unsigned int i = 0; i < n && !found; ++i) found = children[i] == w || Contains(children[i], w);
    if (children) XFree(children);
    return found;
  }

  Display* d_;
  Window below_ = 0;
};

int CountPixels(XImage* image, unsigned long rgb) {
  int n = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) n += (XGetPixel(image, x, y) & 0xFFFFFF) == rgb ? 1 : 0;
  }
  return n;
}

// Keeps a picture of the display for a person to look at, when TAVRIN_SCREENSHOT_DIR names a
// folder.
void SaveScreenshot(XImage* image, const std::string& name) {
  const char* dir = std::getenv("TAVRIN_SCREENSHOT_DIR");
  if (!dir) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = static_cast<uint32_t>(XGetPixel(image, x, y));
    }
  }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, (std::string(dir) + "/" + name).c_str());
  cairo_surface_destroy(s);
}

class LinuxOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = &UiSession::Get();
    GlobalConfig::Reset();
    g_seq_library.Reset();
    g_click_stats.Reset();
    Osd::Reset();
    CpsOsd::Reset();
    SeqActivityOsd::Reset();
    Store::instance = std::make_unique<Store>();
    Profile p = Store::instance->CopyCurrentProfile();
    p.cfg.ct_accent = "#FF2020";
    p.cfg.ct_bg = "#102040";
    p.cfg.ct_tp = "#E0E0E0";
    p.cfg.overlay_opacity = 0.8f;
    Store::instance->UpdateCurrentProfile(p);
    Osd::CreateFonts();
    Osd::ApplyColors();
  }
  void TearDown() override {
    Client::Shared(session_->display()).DestroyWindowBelow();
    Osd::DestroyDisplays();
    PumpFor(50);
    ClickEngine::running = false;
    SeqPlay::testing::ClearRuns();
    g_click_stats.Reset();
    Store::instance.reset();
  }

  UiSession* session_ = nullptr;
};

TEST_F(LinuxOsd, RateDisplaySitsAtItsAnchorShowsTheRateAndLetsClicksThrough) {
  Client& x = Client::Shared(session_->display());
  x.MakeWindowBelow(false);
  PumpFor(300);

  ClickEngine::running = true;
  g_click_stats.output_count = 1;
  for (int i = 0; i < 25; ++i) g_click_stats.RecordClick(0);
  CpsOsd::Update(true, true, true, -1002, -1012);
  const Window w = CpsOsd::state.window;
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(PumpUntil([&] { return x.Viewable(w); }, 3000));
  EXPECT_TRUE(x.OverrideRedirect(w)) << "the window manager never takes it over";

  // The second update places it by its painted size: 16 pixels from the right and bottom.
  CpsOsd::Update(true, true, true, -1002, -1012);
  const int width = CpsOsd::state.painted_width, height = CpsOsd::state.painted_height;
  ASSERT_GT(width, 0);
  int gx = 0, gy = 0, gw = 0, gh = 0;
  EXPECT_TRUE(PumpUntil(
      [&] {
        return x.Geometry(w, &gx, &gy, &gw, &gh) && gx == kScreenWidth - width - 16 &&
               gy == kScreenHeight - height - 16 && gw == width && gh == height;
      },
      3000))
      << gx << "," << gy << " " << gw << "x" << gh << " painted " << width << "x" << height;

  // The alpha is the window's opacity: 0.8 x 245 = 196 of 255.
  EXPECT_EQ(x.Opacity(w) & 0xFFFFFFFFul, 196ul * 0xFFFFFFFFul / 255ul);

  // The rate in the accent colour on the background (no compositor: drawn opaque).
  PumpFor(200);
  const auto image = x.Grab(gx, gy, gw, gh);
  ASSERT_TRUE(image);
  SaveScreenshot(image.get(), "cps_display.png");
  EXPECT_GT(CountPixels(image.get(), 0x102040), gw * gh / 3) << "background";
  EXPECT_GT(CountPixels(image.get(), 0xFF2020), 40) << "value text and bar in the accent colour";
  // The rounded corner shows what lies below (the white window), not the background.
  EXPECT_EQ(XGetPixel(image.get(), 0, 0) & 0xFFFFFF, 0xFFFFFFul);

  // A click on the display lands in the window below.
  const int cx = gx + gw / 2, cy = gy + gh / 2;
  x.Click(cx, cy);
  EXPECT_TRUE(x.PressArrived(cx, cy));
}

TEST_F(LinuxOsd, RateDisplayStaysAboveAFullScreenWindow) {
  CpsOsd::Update(true, true, true, -1000, -1010);
  const Window w = CpsOsd::state.window;
  ASSERT_NE(w, 0u);
  Client& x = Client::Shared(session_->display());
  ASSERT_TRUE(PumpUntil([&] { return x.Viewable(w); }, 3000));

  // A full-screen window comes up over it; the next update a second later raises it again.
  const Window game = x.MakeWindowBelow(true);
  ASSERT_TRUE(PumpUntil([&] { return x.StackIndex(game) > x.StackIndex(w); }, 3000))
      << x.StackIndex(game) << " " << x.StackIndex(w);
  PumpFor(1100);
  CpsOsd::Update(true, true, true, -1000, -1010);
  EXPECT_TRUE(PumpUntil([&] { return x.StackIndex(w) > x.StackIndex(game); }, 3000));
  int gx = 0, gy = 0, gw = 0, gh = 0;
  ASSERT_TRUE(x.Geometry(w, &gx, &gy, &gw, &gh));
  EXPECT_EQ(gx, 16);
  EXPECT_EQ(gy, 16);
}

TEST_F(LinuxOsd, SequenceDisplaySitsBottomRightWhileASequenceRuns) {
  g_seq_library.ReplaceFromJson(nlohmann::json::array({{{"id", "a"}, {"name", "Farm loop"}, {"enabled", true}},
                                                       {{"id", "b"}, {"name", "Idle one"}, {"enabled", true}}}));
  {
    auto pb = std::make_shared<SeqPlay::Pb>();
    pb->start_ms = 1;
    SeqPlay::testing::PutRun("a", pb);
  }
  g_global_config.seq_activity_osd_enabled = true;
  g_global_config.seq_activity_osd_show_always = true;
  SeqActivityOsd::Refresh();
  const Window w = SeqActivityOsd::state.window;
  ASSERT_NE(w, 0u);
  Client& x = Client::Shared(session_->display());
  ASSERT_TRUE(PumpUntil([&] { return x.Viewable(w); }, 3000));
  // The first placement assumed 200 x 40; a changed setting places it by its painted size.
  g_global_config.seq_activity_osd_y = -2;
  SeqActivityOsd::Refresh();
  const int width = SeqActivityOsd::state.painted_width, height = SeqActivityOsd::state.painted_height;
  int gx = 0, gy = 0, gw = 0, gh = 0;
  EXPECT_TRUE(PumpUntil(
      [&] {
        return x.Geometry(w, &gx, &gy, &gw, &gh) && gx == kScreenWidth - width - 16 &&
               gy == kScreenHeight - height - 16 && gw == width && gh == height;
      },
      3000))
      << gx << "," << gy << " " << gw << "x" << gh;
  PumpFor(200);
  const auto image = x.Grab(gx, gy, gw, gh);
  ASSERT_TRUE(image);
  SaveScreenshot(image.get(), "sequence_display.png");
  EXPECT_GT(CountPixels(image.get(), 0xFF2020), 10) << "running header and dot in the accent colour";
}

}  // namespace
