// The whole program in this process, as its entry runs it (start-up, main loop, shutdown), with
// the real page in the real web view and the real command dispatcher. A user on another thread
// works the page with the Xvfb mouse and keyboard: every click goes X -> GTK -> WebKit -> page ->
// dispatcher. The test reads the page's layout and what it shows by evaluating script in the web
// view, but never clicks through script. It adds an output, starts the clicker, holds the
// activation key and sees the program's clicks arrive from the XTest device, stops the clicker,
// closes the window and finds the new output in config.json.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "app/win_main.h"
#include "engine/engine_startup.h"
#include "model/global_config.h"
#include "model/profile.h"
#include "platform/linux/gtk_ui.h"
#include "platform/window.h"
#include "raw_listener.h"
#include "store/store.h"
#include "ui_session.h"
#include "web_view_script.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <webkit2/webkit2.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kVkF8 = 0x77;  // the fixture's activation key

// ---- Reading the page (from the user's thread; the work runs on the UI thread) ---------------

WebKitWebView* ProgramWebView() {
  GtkWidget* window = platform::gtk::WindowWidget(g_main_window.load());
  return window ? testing_support::FindWebView(window) : nullptr;
}

// Runs work on the UI thread and waits for the value it hands back.
template <typename T>
std::optional<T> OnUi(std::function<void(std::shared_ptr<std::promise<T>>)> work,
                      std::chrono::milliseconds limit = 5s) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  if (!platform::PostToUi([work, promise] { work(promise); })) return std::nullopt;
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The text of a script's value; nothing when the page could not be asked.
std::optional<std::string> Eval(const std::string& script) {
  return OnUi<std::string>([script](std::shared_ptr<std::promise<std::string>> promise) {
    WebKitWebView* view = ProgramWebView();
    if (!view) return promise->set_value("<no web view>");
    testing_support::EvaluateScript(view, script, [promise](std::string text) { promise->set_value(text); });
  });
}

struct ScreenPoint {
  int x = 0, y = 0;
};

// Where the web view's top-left corner is on the screen.
std::optional<ScreenPoint> WebViewOrigin() {
  return OnUi<ScreenPoint>([](std::shared_ptr<std::promise<ScreenPoint>> promise) {
    WebKitWebView* view = ProgramWebView();
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    ScreenPoint p;
    int dx = 0, dy = 0;
    if (top && gtk_widget_get_window(top) && gtk_widget_translate_coordinates(GTK_WIDGET(view), top, 0, 0, &dx, &dy)) {
      gdk_window_get_origin(gtk_widget_get_window(top), &p.x, &p.y);
      p.x += dx;
      p.y += dy;
    }
    promise->set_value(p);
  });
}

// A screen point inside the page element that matches the selector, at fractions of its width
// and height from its top-left corner.
std::optional<ScreenPoint> PointIn(const std::string& selector, double fx = 0.5, double fy = 0.5) {
  const std::optional<std::string> rect =
      Eval("(() => { const e = document.querySelector(" + nlohmann::json(selector).dump() +
           "); if (!e) return ''; const r = e.getBoundingClientRect();"
           " return JSON.stringify([r.left, r.top, r.width, r.height]); })()");
  const std::optional<ScreenPoint> origin = WebViewOrigin();
  if (!rect || rect->empty() || !origin) return std::nullopt;
  const nlohmann::json r = nlohmann::json::parse(*rect, nullptr, false);
  if (!r.is_array() || r.size() != 4 || r[2].get<double>() <= 0 || r[3].get<double>() <= 0) return std::nullopt;
  return ScreenPoint{origin->x + static_cast<int>(r[0].get<double>() + fx * r[2].get<double>()),
                     origin->y + static_cast<int>(r[1].get<double>() + fy * r[3].get<double>())};
}

// What the page shows at one place: the text or an attribute of the first match, "" when absent.
std::string Shown(const std::string& selector, const std::string& attribute = "") {
  const std::string sel = nlohmann::json(selector).dump();
  const std::string read =
      attribute.empty() ? "e.textContent.trim()" : "e.getAttribute(" + nlohmann::json(attribute).dump() + ")";
  return Eval("(() => { const e = document.querySelector(" + sel + "); return e ? String(" + read + ") : ''; })()")
      .value_or("<no answer>");
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// ---- The user: the Xvfb mouse and keyboard, through XTest's device requests ----------------

class User {
 public:
  explicit User(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      const std::string name = info[i].name;
      if (name == "Xvfb keyboard") keyboard_ = XOpenDevice(display_, info[i].deviceid);
      if (name == "Xvfb mouse") mouse_ = XOpenDevice(display_, info[i].deviceid);
    }
    XIFreeDeviceInfo(info);
  }
  ~User() {
    if (keyboard_) XCloseDevice(display_, keyboard_);
    if (mouse_) XCloseDevice(display_, mouse_);
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ && keyboard_ && mouse_; }

  void MoveTo(ScreenPoint p) {
    int axes[2] = {p.x, p.y};
    XTestFakeDeviceMotionEvent(display_, mouse_, False, 0, axes, 2, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(60ms);
  }
  void Click(ScreenPoint p) {
    MoveTo(p);
    XTestFakeDeviceButtonEvent(display_, mouse_, 1, True, nullptr, 0, 0);
    XTestFakeDeviceButtonEvent(display_, mouse_, 1, False, nullptr, 0, 0);
    XSync(display_, False);
  }
  void Key(KeySym key, bool down) {
    XTestFakeDeviceKeyEvent(display_, keyboard_, XKeysymToKeycode(display_, key), down, nullptr, 0, 0);
    XSync(display_, False);
  }
  // Clicks the middle of a page element; false when the page does not show it.
  bool ClickOn(const std::string& selector) {
    const std::optional<ScreenPoint> p = PointIn(selector);
    if (!p) return false;
    Click(*p);
    return true;
  }

 private:
  Display* display_ = nullptr;
  XDevice* keyboard_ = nullptr;
  XDevice* mouse_ = nullptr;
};

int InjectedPresses(const std::vector<testing_support::RawEvent>& events) {
  int presses = 0;
  for (const auto& e : events) presses += e.type == XI_RawButtonPress && e.from_xtest && e.detail == 1;
  return presses;
}

// The whole screen as a PNG.
bool SaveScreenshot(const std::string& display_name, const std::string& path) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  bool saved = false;
  if (image && image->bits_per_pixel == 32) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(image->data), CAIRO_FORMAT_RGB24, a.width, a.height, image->bytes_per_line);
    saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  if (image) XDestroyImage(image);
  XCloseDisplay(d);
  return saved;
}

// What the window manager sends when the user closes a window.
void AskToClose(const std::string& display_name, platform::WindowId window) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d || window == 0) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(window);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &e);
  XCloseDisplay(d);
}

// The user's part, on a thread of its own while the program's UI thread runs its loop.
void UseThePage(const std::string& display, std::string* screenshot) {
  User user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  testing_support::RawListener listener(display);
  ASSERT_TRUE(listener.ok());

  // The page has loaded and shows the program's state.
  ASSERT_TRUE(WaitFor(
      [] { return !Shown("[data-testid=\"nav-Outputs\"]").empty() && Shown("[data-testid=\"waiting\"]").empty(); },
      30s))
      << "the page never showed the program's state";
  const int outputs_before = std::atoi(Shown("[data-testid=\"nav-Outputs\"] .count").c_str());

  // Outputs -> "+ Add output": the new output comes back in the state message.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Outputs\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"output-add\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"output-add\"]"));
  const std::string expected = std::to_string(outputs_before + 1);
  ASSERT_TRUE(WaitFor([&] { return Shown("[data-testid=\"nav-Outputs\"] .count") == expected; }))
      << "the page still shows " << Shown("[data-testid=\"nav-Outputs\"] .count") << " outputs";

  // Dashboard -> Start.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Dashboard\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"clicker-toggle\"]", "aria-label") == "Start the clicker"; }));
  // The system sampler's first figures arrive within a round or two.
  EXPECT_TRUE(
      WaitFor([] { return Shown("[data-testid=\"sys-memory\"]").find(" of 0.0 GB") == std::string::npos; }, 15s))
      << "the System card shows " << Shown("[data-testid=\"sys-memory\"]");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"clicker-toggle\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"clicker-toggle\"]", "aria-label") == "Stop the clicker"; }))
      << "the page does not show the clicker running";

  // Holding the activation key with the pointer on the bare desktop below the window (the
  // fixture's placement leaves it free): the program clicks there.
  const ScreenPoint desktop{20, 790};
  user.MoveTo(desktop);
  listener.Collect(200);
  user.Key(XK_F8, true);
  const int clicked = InjectedPresses(listener.Collect(1000, 40));
  const std::string live_cps = Shown("[data-testid=\"live-cps\"]");
  *screenshot = SaveScreenshot(display, screenshot->c_str()) ? *screenshot : "";
  user.Key(XK_F8, false);
  EXPECT_GE(clicked, 8) << "the program's clicks did not arrive";
  EXPECT_GT(std::atof(live_cps.c_str()), 0.0) << "the page showed " << live_cps << " clicks per second";
  listener.Collect(400);  // the last clicks in flight

  // Stop: the key no longer clicks.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"clicker-toggle\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"clicker-toggle\"]", "aria-label") == "Start the clicker"; }))
      << "the page does not show the clicker stopped";
  user.MoveTo(desktop);
  listener.Collect(200);
  user.Key(XK_F8, true);
  EXPECT_EQ(InjectedPresses(listener.Collect(600)), 0) << "the program clicks while stopped";
  user.Key(XK_F8, false);

  // The title bar's close button ends the program.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(PageEndToEnd, AddAnOutputStartTheClickerAndStopIt) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");

  // The user's profile: F8 switches the outputs on while held; the window in full view; the
  // clicker waits for the user.
  g_global_config.auto_run_on_launch = false;
  {
    Store fixture;
    Profile profile = fixture.CopyCurrentProfile();
    profile.cfg.bind_vk = kVkF8;
    profile.cfg.window_x = 40;
    profile.cfg.window_y = 30;
    profile.cfg.window_width = 1200;
    profile.cfg.window_height = 740;
    profile.cfg.window_pos_saved = true;
    fixture.UpdateCurrentProfile(profile);
    ASSERT_TRUE(fixture.Save());
  }
  const size_t outputs_before = Store::Load()->CopyCurrentProfile().cfg.outputs.size();

  EngineStartup();
  std::string screenshot = (fs::current_path() / "page_end_to_end.png").string();
  std::promise<void> ended;
  std::thread user([&, ended_future = ended.get_future()] {
    UseThePage(session.display(), &screenshot);
    // Whatever happened to the user, the program must end: as the window manager closes it, and
    // failing that by ending its loop.
    if (ended_future.wait_for(10s) == std::future_status::ready) return;
    ADD_FAILURE() << "the program did not end when its window was closed";
    AskToClose(session.display(), g_main_window.load());
    if (ended_future.wait_for(10s) != std::future_status::ready) platform::PostQuit();
  });
  const int code = WinMain();
  ended.set_value();
  user.join();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(screenshot.empty()) << "no screenshot";

  // What the user did is in config.json.
  std::ifstream in(data / "config.json");
  const nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(config.is_object());
  const Profile saved = Store::Load()->CopyCurrentProfile();
  ASSERT_EQ(saved.cfg.outputs.size(), outputs_before + 1);
  const Output& added = saved.cfg.outputs.back();
  EXPECT_EQ(added.name, "Output " + std::to_string(outputs_before + 1));
  EXPECT_EQ(added.cps, 12u);
  EXPECT_EQ(added.vk, 1u);
  EXPECT_TRUE(added.enabled);
  EXPECT_EQ(saved.cfg.bind_vk, kVkF8);
}

}  // namespace
