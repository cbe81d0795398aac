// The fake's pointer, other programs' processes and windows, and HTTP.
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>

#include "platform/async_key_state.h"
#include "platform/cursor.h"
#include "platform/desktop.h"
#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/http.h"
#include "platform/memory.h"
#include "platform/process.h"

namespace platform::fake {
namespace {

// One mutex guards all the fields. It is not recursive, so functions built from others here, such
// as ReadWindowTitles and ForegroundIsOwnWindow, must call them while not holding it. ResetDesktop
// repeats these starting values, and the two have to be kept in step.
struct Desktop {
  std::mutex mutex;
  int32_t cursor_x = 960, cursor_y = 540;
  std::vector<FakeProcess> processes;
  std::vector<uint32_t> killed;
  std::vector<FakeOtherWindow> windows;
  std::vector<std::string> window_requests;
  HttpHandler http_handler;
  std::vector<HttpPostRequest> posts;
  std::array<bool, 256> keys_down{};
  int64_t working_set = 100 * 1048576LL;
  std::vector<uint32_t> trimmed;
  std::string trim_refusal;
  uint32_t own_pid = 1000;
  std::map<WindowId, Rect> window_rects;
  std::map<WindowId, Rect> frame_rects;
  std::set<WindowId> desktop_windows;
  std::vector<Rect> own_areas;
};

Desktop& DT() {
  static Desktop* desktop = new Desktop;  // outlives threads still running at exit
  return *desktop;
}

// Alive at the current steady time; ends a process whose time has come.
bool AliveLocked(FakeProcess& p) {
  // A start_time of 0 is the mark of a dead process, whether it ended by EndProcess, by
  // KillProcess or by reaching its exit time. The exit is noticed lazily, when someone looks, so a
  // lookup may change the entry.
  if (p.exits_at_nanos != 0 && SteadyNanos() >= p.exits_at_nanos) p.start_time = 0;
  return p.start_time != 0;
}

// Dead entries are skipped rather than removed, so a process added later under the same pid is
// found in place of the ended one. The pointer refers into the vector and is good only while the
// mutex is held and nothing is added.
FakeProcess* FindLocked(Desktop& d, uint32_t pid) {
  for (auto& p : d.processes) {
    if (p.pid == pid && AliveLocked(p)) return &p;
  }
  return nullptr;
}

FakeOtherWindow* FindWindowLocked(Desktop& d, WindowId id) {
  for (auto& w : d.windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

}  // namespace

void ResetDesktop() {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  d.cursor_x = 960;
  d.cursor_y = 540;
  d.processes.clear();
  d.killed.clear();
  d.windows.clear();
  d.window_requests.clear();
  d.http_handler = nullptr;
  d.posts.clear();
  d.keys_down.fill(false);
  d.working_set = 100 * 1048576LL;
  d.trimmed.clear();
  d.trim_refusal.clear();
  d.own_pid = 1000;
  d.window_rects.clear();
  d.frame_rects.clear();
  d.desktop_windows.clear();
  d.own_areas.clear();
}

// Applies one injected record to the simulated desktop: a key or button changes keys_down, which
// GetAsyncKeyState reads through DesktopKeyDown, and a mouse move shifts the pointer. SendInput
// calls it before the observer and the delivery, so both already see the new state.
void MoveCursorBy(const Input& record) {
  // Keyboard records without a virtual key in 1 to 255 match neither this branch nor the mouse
  // one, and leave at the type check further down without effect.
  if (record.type == INPUT_KEYBOARD && record.ki.vk > 0 && record.ki.vk < 256) {
    std::lock_guard lock(DT().mutex);
    DT().keys_down[record.ki.vk] = (record.ki.flags & KEYEVENTF_KEYUP) == 0;
    return;
  }
  if (record.type == INPUT_MOUSE) {
    constexpr struct {
      uint32_t flag;
      uint32_t vk;
      bool down;
    } kButtons[] = {{MOUSEEVENTF_LEFTDOWN, 1, true},   {MOUSEEVENTF_LEFTUP, 1, false},
                    {MOUSEEVENTF_RIGHTDOWN, 2, true},  {MOUSEEVENTF_RIGHTUP, 2, false},
                    {MOUSEEVENTF_MIDDLEDOWN, 4, true}, {MOUSEEVENTF_MIDDLEUP, 4, false}};
    std::lock_guard lock(DT().mutex);
    // One record may carry several button flags, so each is tested. With a down and an up flag of
    // the same button in one record, the up wins because it comes later in the table.
    for (const auto& b : kButtons) {
      if (record.mi.flags & b.flag) DT().keys_down[b.vk] = b.down;
    }
  }
  if (record.type != INPUT_MOUSE || !(record.mi.flags & MOUSEEVENTF_MOVE)) return;
  const bool absolute = (record.mi.flags & MOUSEEVENTF_ABSOLUTE) != 0;
  // The screen layout is fetched before the desktop mutex is taken, so that call never runs under
  // it.
  const VirtualScreen screen = CurrentVirtualScreen();
  const Rect& bounds = screen.bounds;
  // Absolute coordinates span the primary screen unless the record asks for the whole virtual
  // desktop; relative moves do not use this area.
  const Rect& area = (record.mi.flags & MOUSEEVENTF_VIRTUALDESK) ? bounds : screen.primary;
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  if (absolute) {
    d.cursor_x = PixelOfAbsolute(record.mi.dx, area.left, area.right);
    d.cursor_y = PixelOfAbsolute(record.mi.dy, area.top, area.bottom);
  } else {
    d.cursor_x += record.mi.dx;
    d.cursor_y += record.mi.dy;
  }
  // The right and bottom edges are exclusive, so on a screen from 0 to 1920 the pointer stops at
  // 1919. The inner max keeps the upper limit from falling below the lower one on an empty screen,
  // which std::clamp does not allow.
  d.cursor_x = std::clamp(d.cursor_x, bounds.left, std::max(bounds.left, bounds.right - 1));
  d.cursor_y = std::clamp(d.cursor_y, bounds.top, std::max(bounds.top, bounds.bottom - 1));
}

// Writes the same table that injected input changes, so a later injected press or release of this
// key overrides the value. Codes from 256 up are ignored.
void SetAsyncKeyDown(uint32_t vk, bool down) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  if (vk < 256) d.keys_down[vk] = down;
}

void SetWorkingSetBytes(int64_t bytes) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  d.working_set = bytes;
}

std::vector<uint32_t> TrimmedProcesses() {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  return d.trimmed;
}

void SetTrimRefusal(std::string why) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  d.trim_refusal = std::move(why);
}

// Places the pointer exactly as given, without the clamping that injected moves get.
void SetCursor(int32_t x, int32_t y) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  d.cursor_x = x;
  d.cursor_y = y;
}

void AddProcess(const FakeProcess& process) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  d.processes.push_back(process);
}

void EndProcess(uint32_t pid) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  // Ending an unknown or already dead pid does nothing. Unlike KillProcess, this leaves no entry
  // in the list of killed processes.
  if (FakeProcess* p = FindLocked(d, pid)) p->start_time = 0;
}

bool ProcessAlive(uint32_t pid) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  return FindLocked(d, pid) != nullptr;
}

std::vector<uint32_t> KilledProcesses() {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  return d.killed;
}

void AddWindow(const FakeOtherWindow& window) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  d.windows.push_back(window);
}

// Hands out a copy, so a test can look at the minimised and maximised flags after requests without
// holding the lock; changing the copy does not change the window.
std::optional<FakeOtherWindow> GetWindow(WindowId id) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  if (FakeOtherWindow* w = FindWindowLocked(d, id)) return *w;
  return std::nullopt;
}

std::vector<std::string> WindowRequests() {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  return d.window_requests;
}

void SetHttpHandler(HttpHandler handler) {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  d.http_handler = std::move(handler);
}

std::vector<HttpPostRequest> HttpPosts() {
  Desktop& d = DT();
  std::lock_guard lock(d.mutex);
  return d.posts;
}

}  // namespace platform::fake

namespace platform {

using fake::DT;

bool GetCursorPos(int32_t* x, int32_t* y) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  if (x) *x = d.cursor_x;
  if (y) *y = d.cursor_y;
  return true;
}

int64_t WorkingSetBytes() {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  return d.working_set;
}

bool TrimProcessMemory(uint32_t pid, std::string* why) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  // The pid is noted before the refusal is looked at, so TrimmedProcesses lists refused attempts
  // too.
  d.trimmed.push_back(pid);
  // An empty refusal text means that trimming succeeds; any other text makes each call fail with
  // it until it is changed or reset.
  if (d.trim_refusal.empty()) return true;
  if (why) *why = d.trim_refusal;
  return false;
}

bool fake::DesktopKeyDown(uint32_t vk) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  return vk < 256 && d.keys_down[vk];
}

std::vector<uint32_t> ListProcessIds() {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  std::vector<uint32_t> ids;
  for (auto& p : d.processes) {
    // Checking for life here also ends processes whose exit time has passed, which is why the loop
    // needs mutable entries.
    if (fake::AliveLocked(p)) ids.push_back(p.pid);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string ProcessImageName(uint32_t pid) {
  // An image name known to the user-input part of the fake wins over the process list, and is
  // asked for before the desktop mutex is taken.
  if (auto image = fake::UserInputImage(pid)) return *image;
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  const fake::FakeProcess* p = fake::FindLocked(d, pid);
  // A process that is alive but not inspectable gives the same empty name as one that does not
  // exist.
  return p && p->inspectable ? p->image_name : std::string();
}

uint64_t ProcessStartTime(uint32_t pid) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  const fake::FakeProcess* p = fake::FindLocked(d, pid);
  return p ? p->start_time : 0;
}

bool KillProcess(uint32_t pid, uint64_t start_time) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  fake::FakeProcess* p = fake::FindLocked(d, pid);
  // The pid alone does not identify a process: the start time must match as well, so a caller with
  // an old pid cannot end a newer process that took over the number.
  if (!p || p->start_time != start_time) return false;
  p->start_time = 0;
  d.killed.push_back(pid);
  return true;
}

bool WaitForProcessExit(uint32_t pid, uint64_t start_time, uint32_t ms) {
  // Takes the lock anew for each check, so it is free while the clock advances in between. A new
  // process under the same pid has another start time, and the old one then counts as gone.
  auto gone = [&] {
    auto& d = DT();
    std::lock_guard lock(d.mutex);
    const fake::FakeProcess* p = fake::FindLocked(d, pid);
    return !p || p->start_time != start_time;
  };
  if (gone()) return true;
  // The clock jumps by the full wait even if the process ends earlier in it: with ms = 50 it moves
  // 50'000'000 ns, and an exit due after 10 ms is found at the second check.
  fake::AdvanceNanos(static_cast<int64_t>(ms) * 1'000'000);
  return gone();
}

std::vector<WindowId> TopLevelWindows() {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  std::vector<WindowId> ids;
  // Insertion order stands for age, oldest first, and windows that are not visible are listed as
  // well.
  for (const auto& w : d.windows) ids.push_back(w.id);
  return ids;
}

// The windows stack in the order they were added, the last on top; a window that is not visible
// is withdrawn.
WindowTitles ReadWindowTitles() {
  WindowTitles titles;
  // Both calls lock for themselves, WindowTitle the desktop mutex, so this has to come before the
  // lock below. It also adds one to ForegroundWindowCalls.
  titles.foreground = WindowTitle(ForegroundWindow());
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  for (auto w = d.windows.rbegin(); w != d.windows.rend(); ++w) {
    if (w->visible) titles.stacked.push_back(w->title);
  }
  return titles;
}

bool IsWindow(WindowId window) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  return fake::FindWindowLocked(d, window) != nullptr;
}

bool IsWindowVisible(WindowId window) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  const fake::FakeOtherWindow* w = fake::FindWindowLocked(d, window);
  // Minimising leaves the visible flag alone, so a minimised window still counts as visible.
  return w && w->visible;
}

bool IsWindowMinimized(WindowId window) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  const fake::FakeOtherWindow* w = fake::FindWindowLocked(d, window);
  return w && w->minimized;
}

std::string WindowTitle(WindowId window) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  const fake::FakeOtherWindow* w = fake::FindWindowLocked(d, window);
  return w ? w->title : std::string();
}

uint32_t WindowProcessId(WindowId window) {
  // Windows known to the user-input part answer first; the list of other programs' windows is only
  // the fallback, and 0 means that neither knows the window.
  if (auto pid = fake::UserInputWindowPid(window)) return *pid;
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  const fake::FakeOtherWindow* w = fake::FindWindowLocked(d, window);
  return w ? w->pid : 0;
}

bool GetOtherWindowRect(WindowId window, Rect* rect) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  const auto it = d.window_rects.find(window);
  // Rectangles are kept apart from the window list: a window added by AddWindow has none until
  // SetWindowRect gives it one, and a rectangle can exist for an id that is not in the list.
  if (it == d.window_rects.end() || !rect) return false;
  *rect = it->second;
  return true;
}

bool GetOtherWindowFrameRect(WindowId window, Rect* rect) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  // The content rectangle decides whether the window can be read at all, so a frame set without
  // one still gives false. With no frame set, the content rectangle is returned.
  if (!d.window_rects.contains(window) || !rect) return false;
  const auto frame = d.frame_rects.find(window);
  *rect = frame != d.frame_rects.end() ? frame->second : d.window_rects[window];
  return true;
}

void fake::SetWindowFrameRect(WindowId window, std::optional<Rect> rect) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  if (rect) {
    d.frame_rects[window] = *rect;
  } else {
    d.frame_rects.erase(window);
  }
}

bool IsDesktopWindow(WindowId window) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  return d.desktop_windows.contains(window);
}

void fake::SetWindowRect(WindowId window, std::optional<Rect> rect) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  if (rect) {
    d.window_rects[window] = *rect;
  } else {
    d.window_rects.erase(window);
  }
}

void fake::SetDesktopWindow(WindowId window, bool desktop) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  if (desktop) {
    d.desktop_windows.insert(window);
  } else {
    d.desktop_windows.erase(window);
  }
}

void fake::SetOwnWindowAreas(std::vector<Rect> areas) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  d.own_areas = std::move(areas);
}

bool PointOnOwnWindow(int32_t x, int32_t y) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  // Left and top edges are inside, right and bottom are not: an area from 0 to 100 holds x = 99
  // but not x = 100.
  return std::any_of(d.own_areas.begin(), d.own_areas.end(),
                     [&](const Rect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
}

bool ForegroundIsOwnWindow() {
  const WindowId front = ForegroundWindow();
  // The test for 0 matters because having no window in front must not be matched through an owner
  // id of 0.
  return front != 0 && WindowProcessId(front) == CurrentProcessId();
}

uint32_t CurrentProcessId() {
  std::lock_guard lock(DT().mutex);
  return DT().own_pid;
}

void fake::SetCurrentProcessId(uint32_t pid) {
  std::lock_guard lock(DT().mutex);
  DT().own_pid = pid;
}

bool ShowOtherWindow(WindowId window, OtherWindowCommand command) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  fake::FakeOtherWindow* w = fake::FindWindowLocked(d, window);
  if (!w) return false;
  // Restore keeps this starting verb; the other commands replace it. The request is logged as verb
  // and id, for example "maximize 7".
  const char* verb = "restore";
  switch (command) {
    case OtherWindowCommand::Minimize:
      // The maximised flag survives minimising, while Restore clears both flags in one step.
      w->minimized = true;
      verb = "minimize";
      break;
    case OtherWindowCommand::Maximize:
      w->minimized = false;
      w->maximized = true;
      verb = "maximize";
      break;
    case OtherWindowCommand::Restore:
      w->minimized = false;
      w->maximized = false;
      break;
  }
  d.window_requests.push_back(std::string(verb) + " " + std::to_string(window));
  return true;
}

bool CloseWindow(WindowId window) {
  auto& d = DT();
  std::lock_guard lock(d.mutex);
  if (!fake::FindWindowLocked(d, window)) return false;
  // Only the request is recorded. The window stays in the list, like a program that has not yet
  // acted on being asked to close.
  d.window_requests.push_back("close " + std::to_string(window));
  return true;
}

bool ActivateWindow(WindowId window) {
  auto& d = DT();
  {
    std::lock_guard lock(d.mutex);
    if (!fake::FindWindowLocked(d, window)) return false;
    d.window_requests.push_back("activate " + std::to_string(window));
  }
  // The window in front belongs to the devices' state, which has a mutex of its own; the desktop
  // mutex is released first so that the two are not nested.
  fake::SetForegroundWindow(window);
  return true;
}

bool HttpPost(const HttpPostRequest& request, int* error) {
  fake::HttpHandler handler;
  {
    auto& d = DT();
    std::lock_guard lock(d.mutex);
    d.posts.push_back(request);
    // The handler is copied out and run without the lock, so it may call functions such as
    // HttpPosts, which already shows this request.
    handler = d.http_handler;
  }
  // Without a handler each post succeeds. *error is written only on failure.
  const bool ok = handler ? handler(request) : true;
  if (!ok && error) *error = kHttpErrorTransfer;
  return ok;
}

}  // namespace platform
