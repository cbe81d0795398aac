/*
 * Works the running program's page from a test thread the way a person would. Script evaluated in
 * the web view tells where an element is or what it shows, that place is turned into screen
 * coordinates, and X input events are sent there. GTK and WebKit calls are posted to the UI thread
 * while the caller blocks for the answer, so the page readers belong on another thread while the
 * main loop runs. A test saves a profile, starts the engine, then runs the program and its user
 * side by side until the window closes.
 */
#include "page_user.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "app/win_main.h"
#include "child_process.h"
#include "engine/input_sender.h"
#include "model/global_config.h"
#include "platform/linux/gtk_ui.h"
#include "raw_listener.h"
#include "store/store.h"
#include "ui/webview2_bridge.h"
#include "web_view_script.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <webkit2/webkit2.h>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Looked up afresh on each call, and null while there is no window. It touches GTK widgets, so it
// is called from work posted to the UI thread.
WebKitWebView* ProgramWebView() {
  GtkWidget* window = platform::gtk::WindowWidget(InputSender::OwnWindow());
  return window ? FindWebView(window) : nullptr;
}

// Runs work on the UI thread and waits for the value it hands back.
template <typename T>
std::optional<T> OnUi(std::function<void(std::shared_ptr<std::promise<T>>)> work,
                      std::chrono::milliseconds limit = 5s) {
  // Shared, because work may hand the promise to a callback that answers after work has returned,
  // or even after this wait has timed out. A promise on this stack would be gone by then. Work
  // must set it exactly once, as a second set_value throws.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  if (!platform::PostToUi([work, promise] { work(promise); })) return std::nullopt;
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Where the web view's top-left corner is on the screen.
std::optional<ScreenPoint> WebViewOrigin() {
  return OnUi<ScreenPoint>([](std::shared_ptr<std::promise<ScreenPoint>> promise) {
    WebKitWebView* view = ProgramWebView();
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    ScreenPoint p;
    int dx = 0, dy = 0;
    // The view's offset inside its toplevel plus the toplevel's origin on the screen: an origin of
    // (40, 30) and an offset of (5, 8) give (45, 38).
    if (top && gtk_widget_get_window(top) && gtk_widget_translate_coordinates(GTK_WIDGET(view), top, 0, 0, &dx, &dy)) {
      gdk_window_get_origin(gtk_widget_get_window(top), &p.x, &p.y);
      p.x += dx;
      p.y += dy;
    }
    // Set in the failure case too, so the caller does not wait out the limit.
    promise->set_value(p);
  });
}

}  // namespace

std::optional<std::string> EvalInPage(const std::string& script) {
  return OnUi<std::string>([script](std::shared_ptr<std::promise<std::string>> promise) {
    WebKitWebView* view = ProgramWebView();
    // This is not JSON, so PointIn rejects it. Shown hands it on as text, so a wait for an element
    // to be empty does not pass before there is a view.
    if (!view) return promise->set_value("<no web view>");
    EvaluateScript(view, script, [promise](std::string text) { promise->set_value(text); });
  });
}

std::optional<ScreenPoint> PointIn(const std::string& selector, double fx, double fy) {
  // Dumping the selector as JSON makes it a quoted script string, with its own quotes escaped.
  // Scrolling comes before measuring because the rectangle is relative to the viewport and would
  // be out of date after a scroll.
  const std::optional<std::string> rect =
      EvalInPage("(() => { const e = document.querySelector(" + nlohmann::json(selector).dump() +
                 "); if (!e) return ''; e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
                 " return JSON.stringify([r.left, r.top, r.width, r.height]); })()");
  const std::optional<ScreenPoint> origin = WebViewOrigin();
  if (!rect || rect->empty() || !origin) return std::nullopt;
  const nlohmann::json r = nlohmann::json::parse(*rect, nullptr, false);
  // An element without width or height has no point to click, so it counts as not found.
  if (!r.is_array() || r.size() != 4 || r[2].get<double>() <= 0 || r[3].get<double>() <= 0) return std::nullopt;
  // With the origin at (40, 30), a rectangle of [100, 50, 80, 20] and fx = fy = 0.5, the point is
  // (180, 90). This takes one page pixel as one screen pixel.
  return ScreenPoint{origin->x + static_cast<int>(r[0].get<double>() + fx * r[2].get<double>()),
                     origin->y + static_cast<int>(r[1].get<double>() + fy * r[3].get<double>())};
}

// A missing element and one without text both give "". An attribute the element lacks gives
// "null", since String() converts it. When several elements match, the first is read.
std::string Shown(const std::string& selector, const std::string& attribute) {
  const std::string sel = nlohmann::json(selector).dump();
  const std::string read =
      attribute.empty() ? "e.textContent.trim()" : "e.getAttribute(" + nlohmann::json(attribute).dump() + ")";
  return EvalInPage("(() => { const e = document.querySelector(" + sel + "); return e ? String(" + read +
                    ") : ''; })()")
      .value_or("<no answer>");
}

// The condition is tested before the clock, so it runs at least once even with a zero limit. A
// condition that reads the page can itself block, so the whole wait may exceed the limit.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct PageUser::Devices {
  Display* display = nullptr;
  XDevice* keyboard = nullptr;
  XDevice* mouse = nullptr;
};

// Opens the server's own mouse and keyboard by name, not the XTest devices, so that the user's
// input can be told from the clicks the program injects. Whatever fails to open stays null, which
// ok() reports.
PageUser::PageUser(const std::string& display) : devices_(std::make_unique<Devices>()) {
  Devices& d = *devices_;
  d.display = XOpenDisplay(display.c_str());
  if (!d.display) return;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d.display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const std::string name = info[i].name;
    if (name == "Xvfb keyboard") d.keyboard = XOpenDevice(d.display, info[i].deviceid);
    if (name == "Xvfb mouse") d.mouse = XOpenDevice(d.display, info[i].deviceid);
  }
  XIFreeDeviceInfo(info);
}

PageUser::~PageUser() {
  Devices& d = *devices_;
  // The devices were opened on this connection, so they are closed before it.
  if (d.keyboard) XCloseDevice(d.display, d.keyboard);
  if (d.mouse) XCloseDevice(d.display, d.mouse);
  if (d.display) XCloseDisplay(d.display);
}

bool PageUser::ok() const { return devices_->display && devices_->keyboard && devices_->mouse; }

void PageUser::MoveTo(ScreenPoint p) {
  int axes[2] = {p.x, p.y};
  // Absolute motion on both axes, starting from axis 0. The pause below gives the program time to
  // take in the new pointer position before a click follows.
  XTestFakeDeviceMotionEvent(devices_->display, devices_->mouse, False, 0, axes, 2, 0);
  XSync(devices_->display, False);
  std::this_thread::sleep_for(60ms);
}

void PageUser::Click(ScreenPoint p, unsigned int button) {
  MoveTo(p);
  XTestFakeDeviceButtonEvent(devices_->display, devices_->mouse, button, True, nullptr, 0, 0);
  // The release goes through Button, whose XSync sends the press queued above along with it.
  Button(button, false);
}

void PageUser::Button(unsigned int button, bool down) {
  XTestFakeDeviceButtonEvent(devices_->display, devices_->mouse, button, down, nullptr, 0, 0);
  XSync(devices_->display, False);
}

void PageUser::Key(unsigned long keysym, bool down) {
  // A keysym is reduced to its key, so a capital letter presses the same key as the small one.
  // Shift has to be passed to Type as a modifier.
  XTestFakeDeviceKeyEvent(devices_->display, devices_->keyboard, XKeysymToKeycode(devices_->display, keysym), down,
                          nullptr, 0, 0);
  XSync(devices_->display, False);
}

void PageUser::Type(const std::vector<unsigned long>& keysyms, const std::vector<unsigned long>& modifiers) {
  for (unsigned long key : keysyms) {
    // Modifiers are held around each key separately: {XK_a} with {XK_Control_L} gives Control
    // down, a down, a up, Control up.
    for (unsigned long m : modifiers) Key(m, true);
    Key(key, true);
    Key(key, false);
    for (unsigned long m : modifiers) Key(m, false);
    std::this_thread::sleep_for(20ms);
  }
}

// True means that the click was sent, not that the page has reacted, so callers follow it with
// WaitFor.
bool PageUser::ClickOn(const std::string& selector) {
  const std::optional<ScreenPoint> p = PointIn(selector);
  if (!p) return false;
  Click(*p);
  return true;
}

// A failed ASSERT leaves just this function, so callers check HasFatalFailure() before going on.
void OpenNewSequence(PageUser& user) {
  ASSERT_TRUE(WaitFor(
      [] { return Shown("[data-testid=\"waiting\"]").empty() && !Shown("[data-testid=\"nav-Sequences\"]").empty(); },
      30s))
      << "the page never showed the program's state";
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Sequences\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"seq-create\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-create\"]"));
  // The first matching row is taken for the new sequence, which is certain when the list was empty
  // before.
  const std::string row = "[data-testid^=\"seq-row-\"]";
  ASSERT_TRUE(WaitFor([&] { return !Shown(row).empty(); })) << "no sequence was created";
  ASSERT_TRUE(user.ClickOn(row + " .name"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"steps-empty\"]") == "No steps yet: add one or record."; }));
}

void SaveProfileForUser(const std::function<void(Profile&)>& adjust) {
  g_global_config.auto_run_on_launch = false;
  Store fixture;
  Profile profile = fixture.CopyCurrentProfile();
  // A fixed place leaves desktop free for tests that click beside the window: it ends at y = 30 +
  // 740 = 770, above the point (20, 790) used by the end-to-end test. The adjust function runs
  // afterwards and can override it.
  profile.cfg.window_x = 40;
  profile.cfg.window_y = 30;
  profile.cfg.window_width = 1200;
  profile.cfg.window_height = 740;
  profile.cfg.window_pos_saved = true;
  if (adjust) adjust(profile);
  fixture.UpdateCurrentProfile(profile);
  ASSERT_TRUE(fixture.Save());
}

// Hands the message straight to the bridge on the UI thread, without the page. True means the
// handler returned within five seconds.
bool SendToProgram(const std::string& message) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> future = done->get_future();
  if (!platform::PostToUi([message, done] {
        WebView2Bridge::OnWebMessage(message);
        done->set_value();
      })) {
    return false;
  }
  return future.wait_for(5s) == std::future_status::ready;
}

int RunProgramWithUser(const std::string& display, const std::function<void()>& use) {
  std::promise<void> ended;
  std::thread user([&, ended_future = ended.get_future()] {
    use();
    // The user's part is expected to close the window itself. If it returned early, say on a
    // failed ASSERT, the program gets ten seconds, then a close request and ten more, then a
    // forced quit, so the test cannot hang on a main loop that still runs.
    if (ended_future.wait_for(10s) == std::future_status::ready) return;
    ADD_FAILURE() << "the program did not end when its window was closed";
    AskToClose(display, InputSender::OwnWindow());
    if (ended_future.wait_for(10s) != std::future_status::ready) platform::PostQuit();
  });
  const int code = WinMain();
  // Set before the join, since the user thread may be waiting for it.
  ended.set_value();
  user.join();
  return code;
}

int InjectedPresses(const std::vector<RawEvent>& events) {
  int presses = 0;
  // Counts left-button presses from the XTest device; PageUser's own clicks come from another
  // device and are left out.
  for (const auto& e : events) presses += e.type == XI_RawButtonPress && e.from_xtest && e.detail == 1;
  return presses;
}

bool SaveScreenshot(const std::string& display_name, const std::string& path) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  bool saved = false;
  // Cairo's RGB24 format takes 32 bits per pixel, so an image of another depth is not saved. The
  // surface borrows the image's memory and must be destroyed before it.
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

void AskToClose(const std::string& display_name, platform::WindowId window) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d || window == 0) return;
  XEvent e{};
  // The message a window manager sends when the user closes a window, so the program goes through
  // its normal shutdown.
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(window);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &e);
  // Closing the connection also flushes the queued event.
  XCloseDisplay(d);
}

TargetWindow::TargetWindow(int x, int y, int w, int h) : w_(w), h_(h) {
  static int count = 0;
  // The process id and the counter keep logs apart between test processes and between windows of
  // one process.
  log_ = (std::filesystem::temp_directory_path() /
          ("tavrin-target-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".log"))
             .string();
  // A leftover log could hold an old "shown" line, which Shown would take for this window's.
  std::filesystem::remove(log_);
  pid_ =
      Spawn({TAVRIN_TARGET_WINDOW, std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h), log_});
}

TargetWindow::~TargetWindow() {
  // The process is stopped first, so that it no longer writes to the log being removed.
  StopProcess(pid_);
  std::filesystem::remove(log_);
}

std::vector<std::string> TargetWindow::Lines() const {
  std::ifstream in(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool TargetWindow::Shown(std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        for (const std::string& line : Lines()) {
          // The line also carries the window's origin, which At needs, so call At after this has
          // returned true.
          if (std::sscanf(line.c_str(), "shown %d %d", &origin_.x, &origin_.y) == 2) return true;
        }
        return false;
      },
      limit);
}

ScreenPoint TargetWindow::At(double fx, double fy) const {
  // With the origin at (300, 200) and a width of 400, fx = 0.5 gives x = 500.
  return {origin_.x + static_cast<int>(fx * w_), origin_.y + static_cast<int>(fy * h_)};
}

std::vector<std::string> TargetWindow::Received() const {
  std::vector<std::string> received;
  for (const std::string& line : Lines()) {
    // Comparing at position 0 drops just the lines that start with "shown "; the rest is returned
    // in log order.
    if (line.rfind("shown ", 0) != 0) received.push_back(line);
  }
  return received;
}

}  // namespace testing_support
