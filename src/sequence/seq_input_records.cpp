// Coordinate scaling and the input records that the steps and the run loop send.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/input_sender.h"
#include "engine/input_trace.h"
#include "platform/cursor.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "platform/timing.h"
#include "sequence/input_mutex.h"
#include "sequence/seq_internal.h"

namespace SeqPlay {

void VirtualScreen(int32_t& left, int32_t& top, int32_t& width, int32_t& height) {
  // The description the injection maps the record back with.
  const platform::Rect bounds = platform::CurrentVirtualScreen().bounds;
  left = bounds.left;
  top = bounds.top;
  width = std::max<int32_t>(1, detail::Saturate(int64_t{bounds.right} - bounds.left));
  height = std::max<int32_t>(1, detail::Saturate(int64_t{bounds.bottom} - bounds.top));
}

namespace detail {

int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t ScaleCoord(int32_t value, float scale) {
  const double scaled = std::round(static_cast<double>(value) * static_cast<double>(scale));
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

void ScalePoint(int32_t& x, int32_t& y, const Pb* pb) {
  if (!pb) return;
  x = Saturate(static_cast<int64_t>(ScaleCoord(x, pb->scale_x)) + pb->offset_x);
  y = Saturate(static_cast<int64_t>(ScaleCoord(y, pb->scale_y)) + pb->offset_y);
}

void ScaleSize(int32_t& w, int32_t& h, const Pb* pb) {
  if (pb) {
    w = ScaleCoord(w, pb->scale_x);
    h = ScaleCoord(h, pb->scale_y);
  }
  w = std::max(1, w);
  h = std::max(1, h);
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t n = static_cast<int64_t>(a) * b;
  const int64_t d = c;
  const bool negative = (n < 0) != (d < 0);
  const int64_t an = n < 0 ? -n : n, ad = d < 0 ? -d : d;
  const int64_t q = (an + ad / 2) / ad;
  const int64_t result = negative ? -q : q;
  if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) return -1;
  return static_cast<int32_t>(result);
}

platform::Input MouseRecord(uint32_t flags, uint32_t mouse_data) {
  platform::Input in;
  in.type = platform::INPUT_MOUSE;
  in.mi.flags = flags;
  in.mi.mouse_data = mouse_data;
  return in;
}

platform::Input AbsoluteMove(int32_t x, int32_t y, uint32_t extra_flags) {
  int32_t left = 0, top = 0, width = 1, height = 1;
  VirtualScreen(left, top, width, height);
  platform::Input in = MouseRecord(platform::MOUSEEVENTF_MOVE | platform::MOUSEEVENTF_VIRTUALDESK |
                                   platform::MOUSEEVENTF_ABSOLUTE | extra_flags);
  // A one-pixel desktop has no span to map over; the system's MulDiv would give -1.
  in.mi.dx = width > 1 ? MulDiv(Saturate(static_cast<int64_t>(x) - left), 65535, width - 1) : 0;
  in.mi.dy = height > 1 ? MulDiv(Saturate(static_cast<int64_t>(y) - top), 65535, height - 1) : 0;
  return in;
}

platform::Input KeyRecord(uint16_t vk, uint16_t scan, uint32_t flags) {
  platform::Input in;
  in.type = platform::INPUT_KEYBOARD;
  // Make the keyboard member the live one, every field set: the default record zeroes the
  // mouse member only, which leaves part of the keyboard tag undefined.
  in.ki = platform::KeybdInput{};
  in.ki.vk = vk;
  in.ki.scan = scan;
  in.ki.flags = flags;
  return in;
}

platform::Input KeyUpRecord(uint32_t vk) {
  const uint32_t scan = platform::MapVirtualKey(vk, platform::MAPVK_VK_TO_VSC);
  uint32_t flags = platform::KEYEVENTF_KEYUP;
  if (scan != 0) {
    flags |= platform::KEYEVENTF_SCANCODE;
    if (InputSender::IsExtendedKey(vk)) flags |= platform::KEYEVENTF_EXTENDEDKEY;
  }
  return KeyRecord(static_cast<uint16_t>(vk), static_cast<uint16_t>(scan), flags);
}

platform::Input ButtonUpRecord(int slot) {
  switch (slot) {
    case 0: return MouseRecord(platform::MOUSEEVENTF_LEFTUP);
    case 1: return MouseRecord(platform::MOUSEEVENTF_RIGHTUP);
    case 2: return MouseRecord(platform::MOUSEEVENTF_MIDDLEUP);
    case 3: return MouseRecord(platform::MOUSEEVENTF_XUP, platform::XBUTTON1);
    default: return MouseRecord(platform::MOUSEEVENTF_XUP, platform::XBUTTON2);
  }
}

void SetTag(platform::Input& record, uint64_t tag) {
  if (record.type == platform::INPUT_MOUSE) record.mi.extra_info = tag;
  else record.ki.extra_info = tag;
}

namespace {

// Whether a record releases a key or a button (and so neither presses nor moves anything).
bool Releases(const platform::Input& record) {
  constexpr uint32_t kUps = platform::MOUSEEVENTF_LEFTUP | platform::MOUSEEVENTF_RIGHTUP |
                            platform::MOUSEEVENTF_MIDDLEUP | platform::MOUSEEVENTF_XUP;
  if (record.type == platform::INPUT_KEYBOARD) return (record.ki.flags & platform::KEYEVENTF_KEYUP) != 0;
  return record.type == platform::INPUT_MOUSE && (record.mi.flags & kUps) != 0;
}

}  // namespace

void SendRun(const platform::Input* records, uint32_t count, Route route) {
  if (count == 0) return;
  // While the run is paused its presses and moves wait for the resume, and a stop drops them;
  // a call that only releases goes at once, so that nothing stays down through a pause or after
  // a stop. A call that presses and releases (a click, a slice of typed text) leaves nothing
  // down of its own, and is held back or dropped whole.
  const Pb* run = CurrentRun();
  const bool releases = std::all_of(records, records + count, Releases);
  uint64_t decided = 0;
  if (run && !releases) {
    // Decided once the system has taken in what this thread sent before: a stop that comes
    // while the system works through that is seen before anything more goes.
    platform::InputTaken(true);
    for (;;) {
      // Taken before the flags are read: a pause noted before this mark is seen.
      decided = InputTrace::Mark();
      if (run->stop.load()) return;
      if (!run->paused.load()) break;
      WaitWhilePaused(*run);
    }
  }
  switch (route) {
    case Route::kLocked: {
      std::lock_guard lock(InputMutex);
      InputSender::SendMany(count, records);
      break;
    }
    case Route::kUnlocked: InputSender::SendMany(count, records); break;
    case Route::kStraight: InputSender::SendStraight(count, records); break;
  }
  if (run) InputTrace::Note(InputTrace::Kind::kRunInput, releases ? 0 : 1, count, decided);
}

void SendTaggedOne(platform::Input record) {
  SetTag(record, InputSender::ExtraInfo());
  SendRun(&record, 1, Route::kLocked);
}

void SendLocked(const std::vector<platform::Input>& records) {
  SendRun(records.data(), static_cast<uint32_t>(records.size()), Route::kLocked);
}

void ReleaseHeld(Pb& pb, bool take_input_mutex) {
  auto send = [&](platform::Input record) {
    SetTag(record, InputSender::ExtraInfo());
    SendRun(&record, 1, take_input_mutex ? Route::kLocked : Route::kUnlocked);
  };
  for (uint32_t vk = 1; vk < 256; ++vk) {
    if (!pb.held_keys[vk]) continue;
    send(KeyUpRecord(vk));
    pb.held_keys[vk] = 0;
  }
  for (int slot = 0; slot < 5; ++slot) {
    if (!pb.held_buttons[slot]) continue;
    send(ButtonUpRecord(slot));
    pb.held_buttons[slot] = 0;
  }
}

void WaitWhilePaused(const Pb& pb) {
  constexpr int64_t kLookNs = 15'000'000;
  for (;;) {
    const uint32_t seen = pb.signal.load();
    if (!pb.paused.load() || pb.stop.load()) return;
    // Ends at once when the run is resumed or stopped; the deadline is only a backstop.
    platform::WaitOnWord(pb.signal, seen, platform::SteadyNanos() + kLookNs);
  }
}

namespace {
thread_local const Pb* t_current_run = nullptr;
}  // namespace

const Pb* CurrentRun() { return t_current_run; }

CurrentRunScope::CurrentRunScope(const Pb& pb) : previous_(t_current_run) { t_current_run = &pb; }
CurrentRunScope::~CurrentRunScope() { t_current_run = previous_; }

int64_t NowNanos() { return platform::SteadyNanos(); }
int64_t NowMs() { return platform::SteadyNanos() / 1'000'000; }

Pb::Point CursorPos() {
  Pb::Point p;
  platform::GetCursorPos(&p.x, &p.y);
  return p;
}

}  // namespace detail
}  // namespace SeqPlay
