#include <algorithm>
#include <map>
#include <mutex>

#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/process.h"
#include "platform/timed_wait.h"
#include "platform/user_input.h"

namespace platform::fake {
namespace {

struct UserInput {
  std::mutex mutex;
  bool keys[256] = {};
  Point cursor;
  bool clipped = false;
  Rect clip;
  int clip_calls = 0;
  uint32_t last_input = 0;
  bool last_input_ok = true;
  std::map<WindowId, uint32_t> window_pids;
  std::map<uint32_t, std::string> images;
  int image_calls = 0;
  std::vector<int64_t> deadlines;
};

UserInput& U() {
  static UserInput* state = new UserInput;  // outlives threads still running at exit
  return *state;
}

}  // namespace

void ResetUserInput() {
  UserInput& u = U();
  std::lock_guard lock(u.mutex);
  std::fill(std::begin(u.keys), std::end(u.keys), false);
  u.cursor = {};
  u.clipped = false;
  u.clip = {};
  u.clip_calls = 0;
  u.last_input = 0;
  u.last_input_ok = true;
  u.window_pids.clear();
  u.images.clear();
  u.image_calls = 0;
  u.deadlines.clear();
}

void SetAsyncKey(int32_t vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  std::lock_guard lock(U().mutex);
  U().keys[vk] = down;
}

void SetCursor(Point point) {
  std::lock_guard lock(U().mutex);
  U().cursor = point;
}

bool CursorClipped(Rect* rect) {
  std::lock_guard lock(U().mutex);
  if (rect) *rect = U().clip;
  return U().clipped;
}

int ClipCursorCalls() {
  std::lock_guard lock(U().mutex);
  return U().clip_calls;
}

void SetLastInputTick(uint32_t tick, bool ok) {
  std::lock_guard lock(U().mutex);
  U().last_input = tick;
  U().last_input_ok = ok;
}

void SetWindowProcess(WindowId window, uint32_t pid) {
  std::lock_guard lock(U().mutex);
  U().window_pids[window] = pid;
}

void SetProcessImage(uint32_t pid, std::string name) {
  std::lock_guard lock(U().mutex);
  U().images[pid] = std::move(name);
}

int ProcessImageCalls() {
  std::lock_guard lock(U().mutex);
  return U().image_calls;
}

std::vector<int64_t> SleepDeadlines() {
  std::lock_guard lock(U().mutex);
  return U().deadlines;
}

}  // namespace platform::fake

namespace platform {

using fake::U;

int16_t GetAsyncKeyState(int32_t vk) {
  if (vk <= 0 || vk > 255) return 0;
  std::lock_guard lock(U().mutex);
  const bool* k = U().keys;
  bool down = k[vk];
  if (vk == 16) down = down || k[160] || k[161];
  if (vk == 17) down = down || k[162] || k[163];
  if (vk == 18) down = down || k[164] || k[165];
  return down ? static_cast<int16_t>(0x8000) : 0;
}

bool GetCursorPos(Point* point) {
  if (!point) return false;
  std::lock_guard lock(U().mutex);
  *point = U().cursor;
  return true;
}

bool ClipCursor(const Rect* rect) {
  std::lock_guard lock(U().mutex);
  ++U().clip_calls;
  U().clipped = rect != nullptr;
  U().clip = rect ? *rect : Rect{};
  return true;
}

bool GetLastInputTick(uint32_t* tick) {
  std::lock_guard lock(U().mutex);
  if (!U().last_input_ok || !tick) return false;
  *tick = U().last_input;
  return true;
}

uint32_t WindowProcessId(WindowId window) {
  std::lock_guard lock(U().mutex);
  const auto it = U().window_pids.find(window);
  return it == U().window_pids.end() ? 0 : it->second;
}

std::string ProcessImageName(uint32_t pid) {
  std::lock_guard lock(U().mutex);
  ++U().image_calls;
  const auto it = U().images.find(pid);
  return it == U().images.end() ? std::string() : it->second;
}

void SleepUntilSteady(int64_t deadline) {
  {
    std::lock_guard lock(U().mutex);
    U().deadlines.push_back(deadline);
  }
  const int64_t now = SteadyNanos();
  if (deadline > now) fake::AdvanceNanos(deadline - now);
}

}  // namespace platform
