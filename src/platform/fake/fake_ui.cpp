// The fake UI thread, windows, dialogs, web view and tray: plain records that tests read and
// events that tests deliver.
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/app_icon.h"
#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell.h"

namespace platform::fake {
namespace {

// The state shared by both halves: the platform functions change it as the program asks, and the
// platform::fake ones let a test read it, queue answers and deliver events.
struct Ui {
  // Guards what other threads touch: the posted work. Everything else belongs to the UI thread
  // (or to a test that has not started one).
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  // Set by PostQuit and cleared by the WaitAndPump that reports it.
  std::atomic<bool> quit{false};
  std::atomic<bool> started{false};
  std::thread::id ui_thread;

  bool display = true;
  std::vector<int> pump_timeouts;
  std::vector<std::string> calls;
  // Destroyed windows stay here with their flag set, so that tests can still look at them; Live
  // filters them out.
  std::map<WindowId, FakeWindow> windows;
  std::map<WindowId, WindowEvents> events;
  std::map<WindowId, PointerHook> hooks;
  // Starts at 1 because 0 means no window. Ids are not used again until a reset.
  WindowId next_id = 1;
  std::vector<Rect> work_areas;
  std::vector<MessageBoxCall> boxes;
  std::deque<MessageBoxResult> box_answers;
  // The flag is true for a save dialog.
  std::vector<std::pair<bool, FileDialogOptions>> file_dialogs;
  std::deque<std::optional<std::string>> file_answers;
  std::function<void()> while_dialog_open;

  std::optional<WebViewOptions> web_view;
  WindowId web_view_window = 0;
  std::string html;
  bool web_view_visible = false;
  std::vector<std::string> posted_to_page;

  bool tray_host = true;
  std::optional<TrayIconOptions> tray;

  std::vector<std::string> shell_opens;
  bool shell_open_result = true;
};

// Never deleted, so that threads still running at process exit can use it.
Ui& U() {
  static auto* ui = new Ui;
  return *ui;
}

// Adds to the log behind UiCalls(), in call order. It takes no lock, so it must run on the thread
// that owns the UI state.
void Call(std::string text) { U().calls.push_back(std::move(text)); }
std::string Id(WindowId id) { return std::to_string(id); }

// Null for an unknown or destroyed id. The pointer survives the creation of other windows, since
// map nodes do not move, but not ResetUi.
FakeWindow* Live(WindowId id) {
  auto it = U().windows.find(id);
  return it == U().windows.end() || it->second.destroyed ? nullptr : &it->second;
}

// Call it after the record is updated: the handler runs inside this call, and GetWindowState must
// already give it the new state.
void NotifyState(WindowId id) {
  FakeWindow* w = Live(id);
  auto it = U().events.find(id);
  if (w && it != U().events.end() && it->second.state_changed) it->second.state_changed(w->state);
}

const char* ShowName(ShowCommand c) {
  switch (c) {
    case ShowCommand::kHide: return "hide";
    case ShowCommand::kShow: return "show";
    case ShowCommand::kMinimize: return "minimize";
    case ShowCommand::kMaximize: return "maximize";
    case ShowCommand::kRestore: return "restore";
  }
  return "?";
}

}  // namespace

void ResetUi() {
  Ui& u = U();
  {
    std::lock_guard lock(u.mutex);
    // Work posted but not yet pumped is dropped without running.
    u.posted.clear();
  }
  u.quit = false;
  // Until InitUi runs again, PostToUi refuses work and IsUiThread is false on every thread. The
  // next thread to call InitUi becomes the UI thread.
  u.started = false;
  u.ui_thread = {};
  u.display = true;
  u.pump_timeouts.clear();
  u.calls.clear();
  u.windows.clear();
  u.events.clear();
  u.hooks.clear();
  // Ids repeat after a reset, so one kept from before can name a new window.
  u.next_id = 1;
  u.work_areas.clear();
  u.boxes.clear();
  u.box_answers.clear();
  u.file_dialogs.clear();
  u.file_answers.clear();
  u.while_dialog_open = nullptr;
  u.web_view.reset();
  u.web_view_window = 0;
  u.html.clear();
  u.web_view_visible = false;
  u.posted_to_page.clear();
  u.tray_host = true;
  u.tray.reset();
  u.shell_opens.clear();
  u.shell_open_result = true;
}

void SetDisplayAvailable(bool available) { U().display = available; }
std::vector<int>& PumpTimeouts() { return U().pump_timeouts; }
std::vector<std::string>& UiCalls() { return U().calls; }

// Finds destroyed windows too, so a test can check how a window ended. The result is a copy and
// does not follow later changes.
std::optional<FakeWindow> GetFakeWindow(WindowId window) {
  auto it = U().windows.find(window);
  if (it == U().windows.end()) return std::nullopt;
  return it->second;
}

void SetWorkAreas(std::vector<Rect> work_areas) { U().work_areas = std::move(work_areas); }

// Gives the hook's own answer, or false when the window is gone or has no hook.
bool DeliverPointer(WindowId window, const PointerEvent& event) {
  auto it = U().hooks.find(window);
  if (!Live(window) || it == U().hooks.end() || !it->second) return false;
  return it->second(event);
}

// Only tells the handler; the window stays until the program calls DestroyWindow.
void RequestClose(WindowId window) {
  auto it = U().events.find(window);
  if (Live(window) && it != U().events.end() && it->second.close_requested) it->second.close_requested();
}

// A state change from outside the program: the whole state is replaced and the handler told, but
// nothing is logged, as the program made no call.
void ChangeWindowState(WindowId window, const WindowState& state) {
  if (FakeWindow* w = Live(window)) {
    w->state = state;
    NotifyState(window);
  }
}

std::vector<std::string> ShellOpens() { return U().shell_opens; }
void SetShellOpenResult(bool ok) { U().shell_open_result = ok; }

std::vector<MessageBoxCall>& MessageBoxes() { return U().boxes; }
void QueueMessageBoxAnswer(MessageBoxResult answer) { U().box_answers.push_back(answer); }
std::vector<std::pair<bool, FileDialogOptions>>& FileDialogs() { return U().file_dialogs; }
void QueueFileDialogAnswer(std::optional<std::string> path) { U().file_answers.push_back(std::move(path)); }
// Runs once, inside the next file dialog. It is taken out before it runs, so a dialog opened by
// the work does not start it again.
void WhileNextFileDialogOpen(std::function<void()> work) { U().while_dialog_open = std::move(work); }

std::optional<WebViewOptions> WebViewCreatedWith() { return U().web_view; }
// Outlives DestroyWebView; only the next LoadPageHtml or a reset replaces it.
std::string LoadedHtml() { return U().html; }
bool WebViewVisible() { return U().web_view && U().web_view_visible; }
std::vector<std::string>& PostedToPage() { return U().posted_to_page; }

// True means that a web view exists, even if it has no message handler.
bool DeliverPageMessage(const std::string& text) {
  if (!U().web_view) return false;
  if (U().web_view->on_message) U().web_view->on_message(text);
  return true;
}

std::optional<SchemeResponse> RequestScheme(const std::string& uri) {
  const std::string base = kPageBaseUri;
  if (!U().web_view || !U().web_view->scheme_handler || uri.compare(0, base.size(), base) != 0) {
    return std::nullopt;
  }
  // Starts one character early to keep the last character of the base. If the base ends in a
  // slash, the base followed by "app.js?v=1" gives "/app.js" after the next line.
  std::string path = uri.substr(base.size() - 1);
  // Without a query or fragment find_first_of gives npos, and substr then keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  return U().web_view->scheme_handler(path);
}

bool PressKey(const KeyEvent& key) { return U().web_view && U().web_view->key_filter && U().web_view->key_filter(key); }

void SetTrayHost(bool present) { U().tray_host = present; }
std::vector<TrayMenuItem> TrayMenu() { return U().tray ? U().tray->menu : std::vector<TrayMenuItem>{}; }
std::optional<TrayIconOptions> TrayIcon() { return U().tray; }

// The id is passed on without a look at the menu. True only says that there is an icon.
bool ChooseTrayItem(int id) {
  if (!U().tray) return false;
  if (U().tray->on_choose) U().tray->on_choose(id);
  return true;
}

}  // namespace platform::fake

namespace platform {

using fake::Call;
using fake::Id;
using fake::Live;
using fake::U;

void InitThreads() {}

// The first successful call makes its thread the UI thread; later calls succeed from other threads
// too but do not change it.
bool InitUi(int* error) {
  if (!U().display) {
    if (error) *error = kErrUiNoDisplay;
    return false;
  }
  if (!U().started) {
    // Stored before started is set, so that a thread that sees started as true finds the id in
    // place.
    U().ui_thread = std::this_thread::get_id();
    U().started = true;
  }
  if (error) *error = 0;
  return true;
}

bool IsUiThread() { return U().started && std::this_thread::get_id() == U().ui_thread; }

// Does not wait: it records the timeout, runs the work posted so far and reports whether a quit
// was requested.
bool WaitAndPump(int timeout_ms) {
  U().pump_timeouts.push_back(timeout_ms);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(U().mutex);
    // Swapped out so that the work runs without the lock and can post more. What it posts waits
    // for the next pump, so work that reposts itself cannot keep this call from returning.
    batch.swap(U().posted);
  }
  for (auto& work : batch) {
    // An exception ends only its own piece of work; the rest of the batch still runs.
    try {
      work();
    } catch (...) {
    }
  }
  // Read after the batch, so a quit posted by that work counts at once. Reading also clears it:
  // several requests before one pump give a single true.
  return U().quit.exchange(false);
}

// Before InitUi the work is refused and dropped, not kept for later.
bool PostToUi(std::function<void()> work) {
  if (!U().started) return false;
  std::lock_guard lock(U().mutex);
  U().posted.push_back(std::move(work));
  return true;
}

void PostQuit() { U().quit = true; }

WindowId CreateMainWindow(const MainWindowOptions& options, int* error) {
  if (!U().started || !IsUiThread()) {
    // IsUiThread is also false before InitUi, so started decides which of the two errors to
    // report.
    if (error) *error = U().started ? kErrUiWrongThread : kErrUiNotStarted;
    return 0;
  }
  const WindowId id = U().next_id++;
  fake::FakeWindow w;
  w.options = options;
  w.title = options.title;
  const int32_t x = options.x.value_or(0), y = options.y.value_or(0);
  // Holds edges, not a size: x 10 with width 300 gives left 10 and right 310.
  w.rect = {x, y, x + options.width, y + options.height};
  U().windows[id] = w;
  Call("CreateMainWindow " + options.title);
  if (error) *error = 0;
  return id;
}

void DestroyWindow(WindowId window) {
  if (fake::FakeWindow* w = Live(window)) {
    // The record stays, with its state cleared. A second call does nothing, since Live no longer
    // finds the window.
    w->destroyed = true;
    w->state = {};
    Call("DestroyWindow " + Id(window));
  }
}

void SetWindowEvents(WindowId window, WindowEvents events) {
  if (Live(window)) U().events[window] = std::move(events);
}

// The fake desktop injects nothing into the program's own windows; tests set what is held back
// (fake::SetOwnInputHold).
void SetOwnInputPad(WindowId, bool, const Rect&) {}

void SetPointerHook(WindowId window, PointerHook hook) {
  if (Live(window)) U().hooks[window] = std::move(hook);
}

void SetWindowTitle(WindowId window, const std::string& title) {
  if (fake::FakeWindow* w = Live(window)) w->title = title;
}

void ShowWindow(WindowId window, ShowCommand command) {
  fake::FakeWindow* w = Live(window);
  if (!w) return;
  Call("ShowWindow " + Id(window) + " " + fake::ShowName(command));
  WindowState& s = w->state;
  switch (command) {
    case ShowCommand::kHide:
      s.visible = false;
      s.focused = false;
      break;
    case ShowCommand::kShow: s.visible = true; break;
    // visible is left alone, so minimizing does not turn a shown window into a hidden one.
    case ShowCommand::kMinimize:
      s.minimized = true;
      s.focused = false;
      break;
    case ShowCommand::kMaximize:
      s.visible = true;
      s.minimized = false;
      s.maximized = true;
      break;
    case ShowCommand::kRestore:
      s.visible = true;
      // Undoes one step at a time: a window maximized and then minimized comes back maximized, and
      // only a second restore makes it normal.
      if (s.minimized) {
        s.minimized = false;
      } else {
        s.maximized = false;
      }
      break;
  }
  // Sent even when the command changed nothing.
  fake::NotifyState(window);
}

// Goes further than kShow: it also ends the minimized state and gives the window the focus. A
// maximized window stays maximized.
void PresentWindow(WindowId window) {
  if (fake::FakeWindow* w = Live(window)) {
    Call("PresentWindow " + Id(window));
    w->state.visible = true;
    w->state.minimized = false;
    w->state.focused = true;
    fake::NotifyState(window);
  }
}

void SetAlwaysOnTop(WindowId window, bool on_top) {
  if (fake::FakeWindow* w = Live(window)) {
    w->on_top = on_top;
    Call("SetAlwaysOnTop " + Id(window) + (on_top ? " 1" : " 0"));
  }
}

void SetSkipTaskbar(WindowId window, bool skip) {
  if (fake::FakeWindow* w = Live(window)) {
    w->skip_taskbar = skip;
    Call("SetSkipTaskbar " + Id(window) + (skip ? " 1" : " 0"));
  }
}

void MoveResizeWindow(WindowId window, const Rect& rect) {
  if (fake::FakeWindow* w = Live(window)) {
    w->rect = rect;
    Call("MoveResizeWindow " + Id(window));
    auto it = U().events.find(window);
    // Told after the new rectangle is stored, so GetWindowRect agrees with it inside the handler.
    if (it != U().events.end() && it->second.configured) it->second.configured(rect);
  }
}

void PlaceWindowNormal(WindowId window, const Rect& rect) {
  fake::FakeWindow* w = Live(window);
  if (!w) return;
  Call("PlaceWindowNormal " + Id(window));
  w->state.visible = true;
  w->state.minimized = false;
  w->state.maximized = false;
  // The state goes out before the rectangle, so handlers see the window leave the maximized state
  // first. MoveResizeWindow looks the window up again and does nothing if a handler has destroyed
  // it here.
  fake::NotifyState(window);
  MoveResizeWindow(window, rect);
}

bool OpenUri(const std::string& uri) {
  fake::U().shell_opens.push_back("uri " + uri);
  return fake::U().shell_open_result;
}

bool OpenFolder(const std::string& path) {
  fake::U().shell_opens.push_back("folder " + path);
  // Only absolute paths can succeed: "/tmp" gives the set result, while "tmp" and an empty path
  // give false. Each attempt is recorded.
  return fake::U().shell_open_result && !path.empty() && path.front() == '/';
}

bool GetWindowRect(WindowId window, Rect* rect) {
  fake::FakeWindow* w = Live(window);
  if (!w || !rect) return false;
  *rect = w->rect;
  return true;
}

// An unknown or destroyed window reads as a default state, not as an error.
WindowState GetWindowState(WindowId window) {
  fake::FakeWindow* w = Live(window);
  return w ? w->state : WindowState{};
}

bool WorkAreaNearest(const Rect& rect, Rect* work_area) {
  const std::vector<Monitor> monitors = ListMonitors();
  std::vector<Rect> rects;
  for (const Monitor& m : monitors) rects.push_back({m.left, m.top, m.right, m.bottom});
  const int best = NearestRectIndex(rect, rects);
  if (best < 0 || !work_area) return false;
  // Work areas match monitors by list position, and a monitor without one uses its full rectangle.
  // With two monitors and one work area set, index 1 gets the whole second monitor.
  const auto i = static_cast<size_t>(best);
  *work_area = i < U().work_areas.size() ? U().work_areas[i] : rects[i];
  return true;
}

// Records the drag and the press that began it; the window's rectangle does not change.
void BeginMoveDrag(WindowId window, const PointerEvent& press) {
  if (fake::FakeWindow* w = Live(window)) {
    w->move_drag = true;
    w->drag_press = press;
    Call("BeginMoveDrag " + Id(window));
  }
}

void BeginResizeDrag(WindowId window, WindowEdge edge, const PointerEvent& press) {
  if (fake::FakeWindow* w = Live(window)) {
    w->resize_drag = edge;
    w->drag_press = press;
    Call("BeginResizeDrag " + Id(window));
  }
}

void SetWindowCursor(WindowId window, PointerShape shape) {
  if (fake::FakeWindow* w = Live(window)) w->cursor = shape;
}

MessageBoxResult ShowMessageBox(WindowId owner, const std::string& title, const std::string& text,
                                MessageBoxButtons buttons, MessageBoxIcon icon) {
  Call("ShowMessageBox " + title);
  U().boxes.push_back({owner, title, text, buttons, icon});
  // Checked before the queue, so a box that cannot be shown uses up no answer.
  if (!U().display) return MessageBoxResult::kFailed;
  if (!U().box_answers.empty()) {
    const MessageBoxResult answer = U().box_answers.front();
    U().box_answers.pop_front();
    return answer;
  }
  // With nothing queued the box is accepted at once, so a test that does not care about it never
  // blocks.
  return buttons == MessageBoxButtons::kYesNo ? MessageBoxResult::kYes : MessageBoxResult::kOk;
}

namespace {
std::optional<std::string> FileDialog(bool save, const FileDialogOptions& options) {
  Call(save ? "ShowSaveFileDialog" : "ShowOpenFileDialog");
  U().file_dialogs.emplace_back(save, options);
  // A modal dialog keeps the UI thread's messages flowing: what arrives meanwhile runs now.
  if (std::function<void()> work = std::exchange(U().while_dialog_open, nullptr)) work();
  // Checked after the work above, which may itself queue the answer or take the display away. With
  // nothing queued the dialog counts as cancelled.
  if (!U().display || U().file_answers.empty()) return std::nullopt;
  std::optional<std::string> answer = U().file_answers.front();
  U().file_answers.pop_front();
  return answer;
}
}  // namespace

std::optional<std::string> ShowOpenFileDialog(const FileDialogOptions& options) { return FileDialog(false, options); }
std::optional<std::string> ShowSaveFileDialog(const FileDialogOptions& options) { return FileDialog(true, options); }

bool CreateWebView(WindowId window, const WebViewOptions& options, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return false;
  };
  // Nothing is changed until all four checks pass. There is one web view at most, so another needs
  // DestroyWebView first.
  if (!U().started) return fail(kErrUiNotStarted);
  if (!IsUiThread()) return fail(kErrUiWrongThread);
  if (U().web_view) return fail(kErrWebViewExists);
  if (!Live(window)) return fail(kErrUiNoWindow);
  U().web_view = options;
  U().web_view_window = window;
  U().web_view_visible = true;
  Call("CreateWebView " + Id(window));
  if (error) *error = 0;
  return true;
}

bool LoadPageHtml(const std::string& html, int* error) {
  // The thread is checked first, so a caller on another thread gets the thread error whether or
  // not a web view exists.
  if (!IsUiThread() || !U().web_view) {
    if (error) *error = IsUiThread() ? kErrWebViewNotCreated : kErrUiWrongThread;
    return false;
  }
  U().html = html;
  Call("LoadPageHtml");
  if (error) *error = 0;
  return true;
}

bool PostWebMessageJson(std::string_view json, int* error) {
  int code = 0;
  if (!IsUiThread()) {
    code = kErrUiWrongThread;
  } else if (!U().web_view) {
    code = kErrWebViewNotCreated;
  } else {
    // A non-zero code rejects the message, which then does not reach PostedToPage().
    code = CheckWebMessage(json);
  }
  if (error) *error = code;
  if (code) return false;
  U().posted_to_page.emplace_back(json);
  return true;
}

void SetWebViewVisible(bool visible) {
  if (IsUiThread() && U().web_view) {
    U().web_view_visible = visible;
    Call(visible ? "SetWebViewVisible 1" : "SetWebViewVisible 0");
  }
}

// Other threads get false even while a web view exists.
bool WebViewExists() { return IsUiThread() && U().web_view.has_value(); }

void DestroyWebView() {
  if (IsUiThread() && U().web_view) {
    // The handlers go with the options, so page messages, scheme requests and keys delivered later
    // find no receiver.
    U().web_view.reset();
    U().web_view_window = 0;
    U().web_view_visible = false;
    Call("DestroyWebView");
  }
}

bool TrayHostAvailable() { return IsUiThread() && U().tray_host; }

bool ShowTrayIcon(const TrayIconOptions& options, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return false;
  };
  if (!U().started) return fail(kErrUiNotStarted);
  if (!IsUiThread()) return fail(kErrUiWrongThread);
  Call("ShowTrayIcon");
  // The old icon goes before the host is checked, so a call that fails for lack of a host leaves
  // no icon at all.
  U().tray.reset();
  if (!U().tray_host) return fail(kErrNoTrayHost);
  U().tray = options;
  if (error) *error = 0;
  return true;
}

void SetTrayMenu(const std::vector<TrayMenuItem>& menu) {
  // Only the menu is replaced; the other options, on_choose among them, stay.
  if (IsUiThread() && U().tray) U().tray->menu = menu;
}

void HideTrayIcon() {
  if (IsUiThread() && U().tray) {
    U().tray.reset();
    Call("HideTrayIcon");
  }
}

bool TrayIconShown() { return IsUiThread() && U().tray.has_value(); }

// The fake desktop has no icon theme: installing only records the call.
bool InstallAppIcon() {
  Call("InstallAppIcon");
  return true;
}

std::string AppIconThemeFolder() { return {}; }

}  // namespace platform
