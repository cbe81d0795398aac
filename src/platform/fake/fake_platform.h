#pragma once
// The simulated desktop that unit tests drive and inspect in place of the real system.
// Every setter takes effect at once for every thread; Reset() returns to the start state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "platform/desktop.h"
#include "platform/display_window.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/overlay.h"
#include "platform/screen.h"
#include "platform/timing.h"
#include "platform/tray.h"
#include "platform/user_input.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace platform::fake {

// Back to the start state: one 1920x1080 primary monitor "DP-1", the clocks at their start
// values, the folders under the test's data folder, no windows, web view or tray icon, a display
// and a tray host present, the UI thread not started.
void Reset();

// Folders. The data folder starts as TAVRIN_DATA_DIR (or a fresh temporary folder when unset);
// the others start as subfolders of it ("tmp", "config", "runtime", "state", "share").
struct Folders {
  std::string data, local_data_root, temp, config, runtime, state;
};
Folders& FolderPaths();

// Monitors reported by ListMonitors, and the error code it reports (0 for none).
void SetMonitors(std::vector<Monitor> monitors, int error = 0);

// Clocks. Local time and the wall clock are set together; the steady clock and the tick count
// only move when a test advances them.
void SetLocalTime(const LocalTime& time, int64_t epoch_seconds);
// The performance counter runs with the steady clock (1 GHz); the sleeps advance both.
void AdvanceNanos(int64_t nanos);
// Off: sleeps leave the clocks alone and yield for a moment of real time instead, so that a
// waiter with a time limit cannot run out of time while another thread catches up.
void SetSleepsAdvanceClock(bool advance);
// Runs on the sleeping thread after every sleep (SleepMs, SleepMicros, SleepUntilSteady) with
// the nanoseconds asked for, so that a test can count the waits of a polling loop and change
// the desktop between its polls. None after Reset.
using SleepObserver = std::function<void(int64_t nanos)>;
void SetSleepObserver(SleepObserver observer);

// ---- The UI thread and windows ----
// The UI thread is the thread that called InitUi. WaitAndPump never sleeps: it runs the work
// posted so far and reports a pending quit; the timeouts it was given are kept in order.

// Whether InitUi finds a display (true after Reset).
void SetDisplayAvailable(bool available);
std::vector<int>& PumpTimeouts();

// Every call of the window, web view and tray functions that changes something, in order, as
// "Name" or "Name arg" (e.g. "CreateMainWindow Tavrin", "ShowWindow 1 hide", "SetAlwaysOnTop 1 1",
// "LoadPageHtml", "ShowTrayIcon", "ShowMessageBox Error").
std::vector<std::string>& UiCalls();

struct FakeWindow {
  MainWindowOptions options;
  std::string title;
  Rect rect;  // from the options, then MoveResizeWindow
  WindowState state;
  bool on_top = false, skip_taskbar = false, destroyed = false;
  PointerShape cursor = PointerShape::kDefault;
  std::optional<WindowEdge> resize_drag;   // the last BeginResizeDrag
  bool move_drag = false;                  // BeginMoveDrag was called
  std::optional<PointerEvent> drag_press;  // the press of the last BeginMoveDrag or BeginResizeDrag
};
// The window of an id (destroyed ones included); nothing for an unknown id.
std::optional<FakeWindow> GetFakeWindow(WindowId window);

// The work area of each monitor of SetMonitors, in the same order (by default each monitor whole).
void SetWorkAreas(std::vector<Rect> work_areas);

// Input and window-manager events, delivered as the real layer would deliver them on the UI
// thread. DeliverPointer returns true when the pointer hook swallowed the event.
bool DeliverPointer(WindowId window, const PointerEvent& event);
void RequestClose(WindowId window);
void ChangeWindowState(WindowId window, const WindowState& state);

// Message boxes shown so far, and the answers the next ones give (kOk, or the button's first
// answer, when none is queued). While SetDisplayAvailable(false), boxes give kFailed.
struct MessageBoxCall {
  WindowId owner = 0;
  std::string title, text;
  MessageBoxButtons buttons = MessageBoxButtons::kOk;
  MessageBoxIcon icon = MessageBoxIcon::kNone;
};
std::vector<MessageBoxCall>& MessageBoxes();
void QueueMessageBoxAnswer(MessageBoxResult answer);

// File dialogs shown so far (true for save dialogs), and the answers the next ones give
// (cancelled when none is queued).
std::vector<std::pair<bool, FileDialogOptions>>& FileDialogs();
void QueueFileDialogAnswer(std::optional<std::string> path);
// Work that runs once while the next file dialog is open, as the page's messages would be
// handled while a real modal dialog waits.
void WhileNextFileDialogOpen(std::function<void()> work);

// Addresses and folders handed to the desktop's handlers, in order, as "uri <address>" or
// "folder <path>"; the calls report the answer set here (true after Reset).
std::vector<std::string> ShellOpens();
void SetShellOpenResult(bool ok);

// ---- On-screen displays ----
// Fonts as created (deleted ones stay, marked). A text measures FakeAdvance(pixel height) per
// character wide and the pixel height high.
struct FakeFont {
  int32_t pixel_height = 0, weight = 0;
  bool deleted = false;
};
constexpr int32_t FakeAdvance(int32_t pixel_height) { return (pixel_height + 1) / 2; }
std::optional<FakeFont> GetFakeFont(FontId font);

struct FakeDisplay {
  Rect rect;  // where it was created, then moved and resized
  bool visible = false, destroyed = false;
  int32_t alpha = -1;  // -1 until set
  Point corner;        // the rounded corners' ellipse of the last resize
  int moves = 0, raises = 0, paints = 0;
  DisplayPicture picture;  // the last painted
};
// Every display created since the reset (destroyed ones included), oldest first.
std::vector<WindowId> DisplayWindows();
std::optional<FakeDisplay> GetFakeDisplay(WindowId display);
// While set, CreateDisplayWindow fails.
void SetDisplayCreationFails(bool fail);
// Overlays: every one shown so far by id, the one open now (0 when none), and input delivered to
// an open one's handler (false when it is not open). While unavailable, ShowOverlay fails.
struct FakeOverlay {
  Rect area;
  OverlayScene scene;
  bool open = false;
  std::string hint;          // a pick's hint (ShowPickHint), empty for a region overlay
  bool takes_input = false;  // the hint took the pointer and keyboard
};
std::optional<FakeOverlay> GetOverlay(WindowId overlay);
WindowId OpenOverlay();
bool DeliverOverlayEvent(WindowId overlay, const OverlayEvent& event);
void SetOverlayAvailable(bool available);

// ---- The web view ----
std::optional<WebViewOptions> WebViewCreatedWith();  // nothing while no web view exists
std::string LoadedHtml();
bool WebViewVisible();
// Texts the program posted to the page (each passed the same checks as the real layer's).
std::vector<std::string>& PostedToPage();
// Page -> program: hands a text to the web view's message receiver. False without a web view.
bool DeliverPageMessage(const std::string& text);
// A request of the page for an address; answered as the real scheme answers it (only
// tavrin://app/ addresses reach the handler, with query and fragment removed).
std::optional<SchemeResponse> RequestScheme(const std::string& uri);
// A key on its way to the page: true when the key filter stopped it.
bool PressKey(const KeyEvent& key);

// ---- The tray ----
void SetTrayHost(bool present);
std::vector<TrayMenuItem> TrayMenu();  // the shown icon's menu (empty when none)
std::optional<TrayIconOptions> TrayIcon();
// Chooses a menu item as the user would (false when no icon is shown).
bool ChooseTrayItem(int id);
// Injected input. Every SendInput call is kept whole, in call order; the observer (the hooks'
// way in) sees each inserted record flagged as injected.
std::vector<std::vector<Input>> SendInputCalls();
std::vector<Input> SentInputs();  // all calls' records in order
// The keys and buttons that injected input holds down, which ReleaseHeldSyntheticInput releases.
size_t HeldSyntheticInput();
void ClearSentInputs();
// The keyboard that unicode records type on: a US layout, whose characters (both levels) need
// no change of the keyboard's map. Any other character is bound to one of the spare keys (16
// after Reset) by the real layer's rule (SpareKeyCodes), on the simulated clock: all the
// characters missing from one SendInput call or one PrepareTyping in one change, kept until
// ReleaseTypingKeys; a character that finds no key is not inserted. A unicode down record holds
// its key until its up.
int KeymapChanges();
size_t TypingKeysBound();
void SetSpareKeyCodes(int count);
// What the program's own input is held back from (OwnInputHeld; none after Reset): SendInput
// then inserts nothing of it, as the real layer does while the pointer or the keyboard focus is
// on the program's windows, and counts it as taken.
void SetOwnInputHold(OwnInputHold hold);
// At most this many records of each later call are inserted (-1: all).
void SetInsertLimit(int limit);
using InputObserver = std::function<void(const Input& record, bool injected)>;
void SetInputObserver(InputObserver observer);
// Makes the display server slow to say it took the input: InputTaken without waiting says not
// yet, and the waiting call runs `wait` (on the caller's thread) before it answers.
void SetSlowInputAnswer(std::function<void()> wait);
// Makes the answer come this long (by the simulated clock) after the question: before then
// InputTaken without waiting says not yet, and the waiting call moves the clock to it.
void SetInputAnswerDelay(int64_t nanos);

// The processor: CPUID answers per leaf (zero for the rest) and a time-stamp counter that only
// moves when set or advanced.
void SetCpuid(uint32_t leaf, CpuidRegs regs);
void SetTsc(uint64_t value);
void AdvanceTsc(uint64_t ticks);

// The window in front, and how often ForegroundWindow asked for it since the last reset.
void SetForegroundWindow(WindowId window);

// What ProcessorsBusy says (false after Reset).
void SetProcessorsBusy(bool busy);
// How late a sleep that runs to its deadline wakes, in nanoseconds (0, on time, after Reset).
void SetWakeLateness(int64_t nanos);
// What FineWakeLateness reports (0 after Reset).
void SetFineWakeLateness(int64_t nanos);
int ForegroundWindowCalls();
// Whether the desktop announces its window in front, so that a foreground watch knows it (true
// after Reset; false as without a window manager), and whether a watch runs now.
void SetForegroundAnnounced(bool announced);
bool ForegroundWatched();

// The fine-timer calls that LookupFineTimerCalls reports; the default request grants what is
// asked, and every call of it is recorded.
struct TimerCall {
  std::chrono::nanoseconds resolution;
  bool on;
};
FineTimerCalls& FakeFineTimerCalls();
std::vector<TimerCall> TimerCalls();
int TimePeriodDepth();  // MillisecondTimers calls on minus calls off

// The clipboard: its text (nullopt while it holds no text) and whether another program has it
// open, so that neither a read nor a write gets through. The observer runs first in every
// SetClipboardText call, busy or not, on the writing thread (a test may block in it). Every
// stored text is kept, in order.
void SetClipboardContent(std::optional<std::string> text);
std::optional<std::string> ClipboardContent();
void SetClipboardBusy(bool busy);
std::vector<std::string> ClipboardWrites();
using ClipboardObserver = std::function<void(const std::string& text)>;
void SetClipboardObserver(ClipboardObserver observer);

// The asynchronous key state: which codes the system reports down. 16, 17 and 18 follow their
// two sides as the system's do. It is set apart from the hooks' PhysicalKey / PhysicalButton.
void SetKeyDown(uint32_t code, bool down);

// Hooks. Physical events go to every installed hook of their kind on the calling thread, in
// install order, flagged as not injected; the result says whether a hook swallowed the event
// (a later hook does not see a swallowed one). SendInput delivers each inserted record the same
// way, flagged as injected. While an install error is set, installs fail with it.
bool PhysicalKey(uint32_t vk, bool down);
// Mouse events carry the pointer's position (SetCursor); only hooks installed with
// InstallMouseMoveHook see moves. A wheel turn moves by delta, 120 a notch (+ up or right).
bool PhysicalButton(MouseButton button, bool down);
bool PhysicalWheel(int32_t delta, bool horizontal = false);
// The user moves the pointer to (x, y): the pointer goes there and the move hooks see it.
void PhysicalMove(int32_t x, int32_t y);
void SetHookInstallError(int error);
// The swallow set that the named hook's platform side would grab now (empty set for none).
SwallowSet GrabbedNow(HookHandle hook);
int InstalledHookCount();

// How far the steady clock moves for each CpuPause.
inline constexpr int64_t kPauseNanos = 1000;

// The pointer (starts at 0, 0) and the rectangle it is confined to (none at the start).
void SetCursor(Point point);
bool CursorClipped(Rect* rect = nullptr);
int ClipCursorCalls();
// LatestCursorPos calls since the last reset.
int LatestCursorCalls();
// The tick count of the user's last input; `ok` false makes GetLastInputTick fail.
void SetLastInputTick(uint32_t tick, bool ok = true);
// Window owners and executable names.
void SetWindowProcess(WindowId window, uint32_t pid);
void SetProcessImage(uint32_t pid, std::string name);
int ProcessImageCalls();
// SleepUntilSteady calls, as the deadlines asked for.
std::vector<int64_t> SleepDeadlines();

}  // namespace platform::fake

#include <optional>

#include "platform/http.h"

namespace platform::fake {

// The pointer. Injected moves change it (absolute ones over the virtual desktop or the primary
// monitor, relative ones by their distance), kept within the monitors.
void SetCursor(int32_t x, int32_t y);

// Other programs' processes. A process may end by itself once the steady clock reaches
// exits_at_nanos (0: never); KillProcess ends it and records its id.
struct FakeProcess {
  uint32_t pid = 0;
  std::string image_name;
  uint64_t start_time = 1;
  int64_t exits_at_nanos = 0;
  bool inspectable = true;  // false: the name cannot be read
};
void AddProcess(const FakeProcess& process);
void EndProcess(uint32_t pid);
bool ProcessAlive(uint32_t pid);
std::vector<uint32_t> KilledProcesses();

// Other programs' top-level windows, and every request made to them, as "<verb> <id>" lines
// (verbs: minimize, maximize, restore, close, activate). They stack in the order they were added,
// the last on top; a window that is not visible is withdrawn.
struct FakeOtherWindow {
  WindowId id = 0;
  uint32_t pid = 0;
  std::string title;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
};
void AddWindow(const FakeOtherWindow& window);
// Where a window lies (none: it cannot be read, as for every window at first), and whether it
// is the desktop itself or a panel.
void SetWindowRect(WindowId window, std::optional<Rect> rect);
// The window with its window manager's frame (none: the window has no frame).
void SetWindowFrameRect(WindowId window, std::optional<Rect> rect);
void SetDesktopWindow(WindowId window, bool desktop);
// What CurrentProcessId reports (1000 after a reset).
void SetCurrentProcessId(uint32_t pid);
// Where this process's own windows show (PointOnOwnWindow); none after a reset.
void SetOwnWindowAreas(std::vector<Rect> areas);
std::optional<FakeOtherWindow> GetWindow(WindowId id);
std::vector<std::string> WindowRequests();

// HTTP posts: every request is recorded; the handler (when set) runs on the posting thread and
// decides the outcome (it may block to model a slow server).
using HttpHandler = std::function<bool(const HttpPostRequest& request)>;
void SetHttpHandler(HttpHandler handler);
std::vector<HttpPostRequest> HttpPosts();

}  // namespace platform::fake

namespace platform::fake {

// What GetAsyncKeyState reports: set by tests and by injected key and button records.
void SetAsyncKeyDown(uint32_t vk, bool down);
// GetAsyncKeyState calls since the last reset: each stands for a look at the display server.
int AsyncKeyStateCalls();

}  // namespace platform::fake

namespace platform::fake {

// What WorkingSetBytes reports (-1: the call fails). Starts at 100 MB.
void SetWorkingSetBytes(int64_t bytes);
// The processes TrimProcessMemory was asked for, in order; while a refusal is set, it fails with
// that reason.
std::vector<uint32_t> TrimmedProcesses();
void SetTrimRefusal(std::string why);

}  // namespace platform::fake
