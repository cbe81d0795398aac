/*
 * Runs the sequence steps that watch the screen (colour, image, text, changed pixels) and a few
 * that act beside it, such as webhooks, beeps and window commands. RunDetectionStep picks a
 * handler by the step's type; the handler scales the stored coordinates for the run, tests through
 * Detect or Ocr and may click or post. Handlers that wait share one loop shape:
 * StepWait::Continue, a test, Expired, a sleep. A result of true comes only from the stop-if
 * conditions; a wait gives false whether it succeeded, timed out or was stopped. Pixel snapshots
 * kept between executions belong to the thread that took them.
 */
#include "sequence/detection_steps.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/clipboard_cycle.h"
#include "model/seq_action_fields.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/input.h"
#include "platform/process.h"
#include "platform/system_actions.h"
#include "platform/timing.h"
#include "sequence/detect.h"
#include "sequence/ocr.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_internal.h"

namespace SeqPlay {
namespace {

// Colour steps ask this first because Detect tests a failed pixel read as white, which could pass
// for a match when there is no screen.
bool ScreenAvailable() { return platform::VirtualScreenArea().width > 0; }

// A point of a step, scaled for the run.
Pb::Point Scaled(int32_t x, int32_t y, const Pb* run) {
  // ScalePoint changes its arguments in place; x and y are copies, so the stored step keeps its
  // unscaled point.
  detail::ScalePoint(x, y, run);
  return {x, y};
}

// The poll loop of a waiting step: the stop flag, the pause (which moves the time limit later)
// and the time limit measured from the start of the step.
class StepWait {
 public:
  // The clock starts here, so anything done between construction and the loop counts against the
  // limit.
  StepWait(const Pb* run, int64_t limit_ms) : run_(run), deadline_(detail::NowMs() + limit_ms) {}

  // False when the run is stopped. Sets paused_now when the run was paused in this call.
  bool Continue(bool* paused_now = nullptr) {
    // Cleared on each call, so a pause is reported once and not again on the next round.
    if (paused_now) *paused_now = false;
    // Without a run there is nothing to stop or pause; only the outcome or the time limit ends the
    // loop then.
    if (!run_) return true;
    if (run_->stop.load()) return false;
    if (run_->paused.load()) {
      const int64_t start = detail::NowMs();
      detail::WaitWhilePaused(*run_);
      // The time spent paused is given back: with a deadline at 5000 and a pause from 3000 to
      // 10000, the deadline becomes 12000 and 2000 ms are still left.
      deadline_ += detail::NowMs() - start;
      if (paused_now) *paused_now = true;
      // A stop can arrive during the pause, so the flag is read again before another test of the
      // screen is allowed.
      if (run_->stop.load()) return false;
    }
    return true;
  }
  // The loops ask this after their test, so even a limit of 0 gets one look at the screen.
  bool Expired() const { return detail::NowMs() >= deadline_; }

 private:
  // Borrowed and possibly null; the run must outlive the wait.
  const Pb* run_;
  int64_t deadline_;
};

// Expands the message template (from a counter of 0) and posts it on a webhook thread.
void PostWebhook(const std::string& url, const std::string& message) {
  // The counter is local, so nothing carries over from one post to the next. The text is expanded
  // on the calling thread, before the webhook thread is asked for.
  int32_t counter = 0;
  SpawnWebhookThread(Utf8ToWide(url), WebhookBody(ClipboardCycle::ExpandTemplate(message, counter)));
}

// A failed read is no match here, unlike in Detect::FindColor, where it counts as white. A
// ColorRef keeps red in its lowest byte and blue in its third, the reverse of the captured pixels:
// 0x0000FF is pure red.
bool PixelMatches(ScreenCapture::ColorRef c, uint8_t r, uint8_t g, uint8_t b, int32_t tol) {
  if (c == ScreenCapture::kClrInvalid) return false;
  return Detect::ColorMatches(static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
                              static_cast<uint8_t>((c >> 16) & 0xFF), r, g, b, tol);
}

// Values 2 and 3 pass through and everything else becomes 1. Callers handle 0 (no click)
// themselves.
int OcrClickKind(int32_t on_found) { return on_found == 3 ? 3 : on_found == 2 ? 2 : 1; }

// Without a screen the step ends with false for every action, so not even kStopIfNot stops on a
// colour that could not be looked for.
bool ColorDetect(const SeqAction& step, const Pb* run) {
  if (!ScreenAvailable()) return false;
  const auto [x, y] = Scaled(step.detect_x, step.detect_y, run);
  // The size matters only for the region mode; the point and cursor modes leave it at one pixel.
  int32_t w = 1, h = 1;
  if (step.detect_pos_mode == 2) {
    w = step.detect_scan_w;
    h = step.detect_scan_h;
    detail::ScaleSize(w, h, run);
  }
  const int32_t action = step.detect_action;
  if (action == SeqAction::kWaitUntil || action == SeqAction::kWaitUntilNot) {
    const int32_t poll = ColorPollInterval(step, w, h);
    // The outcome must hold for this many polls in a row. With 3 required, hit, hit, miss starts
    // over, and three more hits are needed.
    const int32_t required = std::clamp(step.detect_hits_required, 1, 20);
    StepWait wait(run, step.detect_timeout_ms);
    int32_t hits = 0;
    while (wait.Continue()) {
      const DetectHit hit = Detect::FindColor(step, x, y, w, h);
      if (hit.found == (action == SeqAction::kWaitUntil)) {
        if (++hits >= required) {
          OnDetectMatch(step, hit.x, hit.y);
          return false;
        }
      } else {
        hits = 0;
      }
      // Checked after the test, so a time limit that runs out halfway through a row of hits ends
      // the step without the on-match action.
      if (wait.Expired()) return false;
      PreciseSleep(poll, run);
    }
    return false;
  }
  if (action == SeqAction::kStopIf) {
    const DetectHit hit = Detect::FindColor(step, x, y, w, h);
    if (!hit.found) return false;
    OnDetectMatch(step, hit.x, hit.y);
    return true;
  }
  // This condition stops because nothing was found, so there is no position to act on and
  // OnDetectMatch is not called.
  if (action == SeqAction::kStopIfNot) return !Detect::FindColor(step, x, y, w, h).found;
  return false;
}

// Detect::MatchImage reports a failed capture as no match, so it counts towards kWaitUntilNot and
// makes kStopIfNot true.
bool ImageDetect(const SeqAction& step, const Pb* run) {
  const int32_t action = step.img_action;
  // The 0 below is never consulted, since this loop does not call Expired.
  if (action == SeqAction::kWaitUntil || action == SeqAction::kWaitUntilNot) {
    // No time limit: the step ends on its outcome or when the run stops.
    StepWait wait(run, 0);
    int32_t in_a_row = 0;
    while (wait.Continue()) {
      if (Detect::MatchImage(step, run) == (action == SeqAction::kWaitUntil)) {
        // Two polls in a row must agree, so one odd frame does not end the wait: match, miss,
        // match, match ends on the fourth.
        if (++in_a_row >= 2) return false;
      } else {
        in_a_row = 0;
      }
      PreciseSleep(16, run);
    }
    return false;
  }
  if (action == SeqAction::kStopIf) return Detect::MatchImage(step, run);
  if (action == SeqAction::kStopIfNot) return !Detect::MatchImage(step, run);
  return false;
}

// One recognition decides the outcome here; there is no row of hits as for colours and images.
bool TextDetect(const SeqAction& step, const Pb* run) {
  const int32_t action = step.ocr_action;
  if (action == SeqAction::kWaitUntil || action == SeqAction::kWaitUntilNot) {
    StepWait wait(run, step.ocr_timeout_ms);
    while (wait.Continue()) {
      const DetectHit hit = Ocr::RecognizeWords(step, run);
      if (hit.found == (action == SeqAction::kWaitUntil)) {
        // Only a wait for the text to appear has a found position to click; when waiting for it to
        // vanish there is none.
        if (action == SeqAction::kWaitUntil && step.ocr_on_found != 0)
          ClickAt(hit.x, hit.y, OcrClickKind(step.ocr_on_found));
        return false;
      }
      if (wait.Expired()) return false;
      // At least half a second lies between recognitions, however small the step's poll interval
      // is.
      PreciseSleep(std::max(500, step.detect_poll_ms), run);
    }
    return false;
  }
  if (action == SeqAction::kStopIf) {
    const DetectHit hit = Ocr::RecognizeWords(step, run);
    if (!hit.found) return false;
    if (step.ocr_on_found != 0) ClickAt(hit.x, hit.y, OcrClickKind(step.ocr_on_found));
    return true;
  }
  if (action == SeqAction::kStopIfNot) return !Ocr::RecognizeWords(step, run).found;
  return false;
}

// Turns the wheel one notch per round until the condition holds: 0 the pixel has the colour, 1 it
// does not, 2 the image shows, any other value the image does not show. The test comes before the
// first notch, so a view that already fits is not scrolled.
void ScrollToColor(const SeqAction& step, const Pb* run) {
  const auto [x, y] = Scaled(step.detect_x, step.detect_y, run);
  StepWait wait(run, step.scroll_timeout_ms);
  while (wait.Continue()) {
    bool done = false;
    const int32_t condition = step.scroll_condition;
    if (condition == 0 || condition == 1) {
      // Without a screen neither colour condition counts as met, and the loop runs on to its time
      // limit.
      if (ScreenAvailable()) {
        const bool match = PixelMatches(ScreenCapture::ReadPixel(x, y), step.detect_r, step.detect_g, step.detect_b,
                                        step.detect_tolerance);
        done = match == (condition == 0);
      }
    } else {
      done = Detect::MatchImage(step, run) == (condition == 2);
    }
    if (done || wait.Expired()) return;
    // 120 is one wheel notch; a negative delta travels as its two's complement in the unsigned
    // field. A direction of 0 counts as positive.
    const int32_t delta = step.scroll_dir < 0 ? -120 : 120;
    detail::SendTaggedOne(detail::MouseRecord(platform::MOUSEEVENTF_WHEEL, static_cast<uint32_t>(delta)));
    PreciseSleep(std::max(1, step.scroll_interval_ms), run);
  }
}

// The region as each stop-if step last saw it, keyed by the step's address. Entries are only valid
// while the steps stay where they are; ResetPixelChangeMemory must run before an address can
// belong to another step.
thread_local std::unordered_map<const SeqAction*, std::vector<uint32_t>> t_pixel_memory;

// The waiting actions compare with a reference taken when the step starts; the stop-if actions
// compare with the snapshot from the step's previous execution on this thread.
bool PixelChange(const SeqAction& step, const Pb* run) {
  const auto [x, y] = Scaled(step.px_x, step.px_y, run);
  int32_t w = step.px_w, h = step.px_h;
  detail::ScaleSize(w, h, run);
  // Widened before multiplying, so a large region does not overflow 32 bits.
  const int64_t n = static_cast<int64_t>(w) * h;
  // For example, 100 x 50 pixels at 10 % need 500 changed ones, while 10 x 10 at 1 % need 1.
  const int64_t required = Detect::RequiredChangedPixels(n, step.px_pct);
  const int32_t action = step.px_action;
  if (action == SeqAction::kWaitUntil || action == SeqAction::kWaitUntilNot) {
    std::vector<uint32_t> reference = ScreenCapture::RegionPixels(x, y, w, h);
    StepWait wait(run, step.px_timeout_ms);
    bool paused = false;
    while (wait.Continue(&paused)) {
      // The screen may have changed while the run was paused; a fresh reference keeps that from
      // counting as the awaited change.
      if (paused) reference = ScreenCapture::RegionPixels(x, y, w, h);
      platform::PixelView now;
      // A capture that fails, or whose pixel count differs from the reference, reads as unchanged.
      const bool changed =
          ScreenCapture::RegionPixelsView(x, y, w, h, &now) && Detect::PixelsChanged(n, step, required, reference, now);
      if (changed == (action == SeqAction::kWaitUntil) || wait.Expired()) return false;
      PreciseSleep(16, run);
    }
    return false;
  }
  if (action == SeqAction::kStopIf || action == SeqAction::kStopIfNot) {
    std::vector<uint32_t> now = ScreenCapture::RegionPixels(x, y, w, h);
    auto it = t_pixel_memory.find(&step);
    if (it == t_pixel_memory.end()) {
      // The first execution has nothing to compare with: it only stores the snapshot, and neither
      // action stops.
      t_pixel_memory.emplace(&step, std::move(now));
      return false;
    }
    const bool changed = Detect::PixelsChanged(n, step, required, it->second, now);
    // Replaced after the comparison, so each execution measures the change since the one before
    // it; a slow drift may never reach the required count.
    it->second = std::move(now);
    return changed == (action == SeqAction::kStopIf);
  }
  return false;
}

// Polls the region for the colour and clicks the first matching pixel (ClickAtColor and the
// colour form of FindAndClick).
void ClickFirstColor(const SeqAction& step, const Pb* run, int32_t poll, int kind, const Pb* sleep_run) {
  if (!ScreenAvailable()) return;
  const auto [x, y] = Scaled(step.cac_x, step.cac_y, run);
  int32_t w = step.cac_w, h = step.cac_h;
  detail::ScaleSize(w, h, run);
  // A limit below 1 means the default of 5 seconds here, not an immediate end.
  const int32_t limit = step.detect_timeout_ms < 1 ? 5000 : step.detect_timeout_ms;
  StepWait wait(run, limit);
  // The size cannot change during the wait, so it is checked once. A region that does not fit is
  // never captured, and the step just waits out its limit.
  const bool fits = ScreenCapture::RegionSizeFits(w, h);
  while (wait.Continue()) {
    platform::PixelView view;
    int32_t col = 0, row = 0;
    if (fits && ScreenCapture::CaptureRegionView(x, y, w, h, &view) &&
        Detect::FirstColorMatch(view, step.cac_r, step.cac_g, step.cac_b, step.cac_tol, &col, &row)) {
      // The match is relative to the region's corner: for a region at (300, 200), column 12 and
      // row 5 give a click at (312, 205). The sums are made in 64 bits to avoid signed overflow.
      ClickAt(static_cast<int32_t>(x + static_cast<int64_t>(col)), static_cast<int32_t>(y + static_cast<int64_t>(row)),
              kind);
      return;
    }
    if (wait.Expired()) return;
    PreciseSleep(poll, sleep_run);
  }
}

// Waits for the colour when the action is kWaitUntil and for its absence with any other value. A
// missing screen or a failed read counts as absence.
void WaitForColor(const SeqAction& step, const Pb* run) {
  const auto [x, y] = Scaled(step.detect_x, step.detect_y, run);
  StepWait wait(run, step.wait_timeout_ms);
  while (wait.Continue()) {
    const bool match = ScreenAvailable() && PixelMatches(ScreenCapture::ReadPixel(x, y), step.detect_r, step.detect_g,
                                                         step.detect_b, step.detect_tolerance);
    if (match == (step.detect_action == SeqAction::kWaitUntil) || wait.Expired()) return;
    PreciseSleep(std::max(10, step.detect_poll_ms));
  }
}

// Waits only for the image to appear, and the first match is enough, where ImageDetect asks for
// two in a row.
void WaitForImage(const SeqAction& step, const Pb* run) {
  StepWait wait(run, step.wait_timeout_ms);
  while (wait.Continue()) {
    if (Detect::MatchImage(step, run) || wait.Expired()) return;
    PreciseSleep(16);
  }
}

// Type 1 looks for text and clicks where it was found; every other type looks for a colour with
// the cac_ fields.
void FindAndClick(const SeqAction& step, const Pb* run) {
  const int kind = ButtonClickKind(step.find_click_btn);
  if (step.find_click_type != 1) {
    ClickFirstColor(step, run, std::max(50, step.detect_poll_ms), kind, run);
    return;
  }
  const int32_t limit = step.detect_timeout_ms < 1 ? 5000 : step.detect_timeout_ms;
  StepWait wait(run, limit);
  while (wait.Continue()) {
    const DetectHit hit = Ocr::RecognizeWords(step, run);
    if (hit.found) {
      ClickAt(hit.x, hit.y, kind);
      return;
    }
    if (wait.Expired()) return;
    PreciseSleep(std::max(500, step.detect_poll_ms), run);
  }
}

void SoundBeep(const SeqAction& step) {
  constexpr SeqActionFields::Range frequencies = SeqActionFields::LimitsOf("beep_freq").reader;
  const auto frequency = static_cast<uint32_t>(std::clamp<int64_t>(step.beep_freq, frequencies.min, frequencies.max));
  const uint32_t duration = static_cast<uint32_t>(std::clamp(step.beep_dur_ms, 1, 2000));
  try {
    // The thread is detached so that the sequence goes on while the sound plays. It may outlive
    // the step, which is why it holds copies of both numbers and no reference.
    std::thread([frequency, duration] { platform::Beep(frequency, duration); }).detach();
  } catch (const std::system_error&) {
    // No thread, no sound.
  }
}

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which bytes above 127 have where
  // char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Picks one window, then applies the action to it. A named program that has no visible window
// leaves the target at 0, and nothing is touched; there is no fallback to the foreground window.
void WindowAction(const SeqAction& step) {
  // Visible top-level windows in the window manager's order.
  std::vector<platform::WindowId> windows;
  for (platform::WindowId w : platform::TopLevelWindows()) {
    if (platform::IsWindowVisible(w)) windows.push_back(w);
  }
  platform::WindowId target = 0;
  if (!step.proc_name.empty()) {
    const std::string wanted = Lower(step.proc_name);
    for (platform::WindowId w : windows) {
      const uint32_t pid = platform::WindowProcessId(w);
      // Names must be equal as a whole, ignoring case; the first matching window in the list wins.
      if (pid != 0 && Lower(platform::ProcessImageName(pid)) == wanted) {
        target = w;
        break;
      }
    }
  } else {
    if (step.win_action == 3) return;  // closing needs a named program
    target = platform::ForegroundWindow();
    // With no foreground window, the first visible one stands in.
    if (target == 0 && !windows.empty()) target = windows.front();
  }
  if (target == 0) return;
  switch (step.win_action) {
    case 0: platform::ShowOtherWindow(target, platform::OtherWindowCommand::Minimize); break;
    case 1: platform::ShowOtherWindow(target, platform::OtherWindowCommand::Maximize); break;
    case 2: platform::ShowOtherWindow(target, platform::OtherWindowCommand::Restore); break;
    case 3: platform::CloseWindow(target); break;
    case 4: platform::PlaceWindow(target, step.win_x, step.win_y, step.win_w, step.win_h); break;
    default: break;
  }
}

}  // namespace

// Button settings and click kinds are numbered differently (setting 1 is kind 3, setting 2 is kind
// 2, the rest kind 1), so a setting must pass through here before it reaches ClickAt.
int ButtonClickKind(int32_t button) { return button == 1 ? 3 : button == 2 ? 2 : 1; }

// Expects the scaled size. Waiting on a region raises the interval by its area, one millisecond
// per 100000 pixels: 1920 x 1080 gives a floor of 20 ms, so a setting of 10 becomes 20.
int32_t ColorPollInterval(const SeqAction& step, int32_t w, int32_t h) {
  int32_t poll = std::clamp(step.detect_poll_ms, 10, 1000);
  const bool waits = step.detect_action == SeqAction::kWaitUntil || step.detect_action == SeqAction::kWaitUntilNot;
  if (step.detect_pos_mode == 2 && waits) {
    const int64_t area = static_cast<int64_t>(w) * h;
    // The floor stops growing at 500 ms, just where the division itself reaches 500 (50000000
    // pixels).
    const int64_t floor = area > 49999999 ? 500 : area / 100000;
    poll = static_cast<int32_t>(std::max<int64_t>(poll, floor));
  }
  return poll;
}

void OnDetectMatch(const SeqAction& step, int32_t x, int32_t y) {
  switch (step.detect_on_match) {
    case 1:
      // In the cursor mode the hit is where the pointer already was, so there is nothing to move.
      if (step.detect_pos_mode != 1) {
        // Untagged and straight to the system, as ClickAt's move.
        const platform::Input move = detail::AbsoluteMove(x, y);
        detail::SendRun(&move, 1, detail::Route::kStraight);
      }
      break;
    case 2: ClickAt(x, y, 1); break;
    case 3:
      if (!step.detect_wh_url.empty()) PostWebhook(step.detect_wh_url, step.detect_wh_msg);
      break;
    default: break;
  }
}

// This list and the cases of RunDetectionStep must stay the same: a type named only here would
// fall to the default there and do nothing.
bool IsDetectionStep(SeqActionType type) {
  switch (type) {
    case SeqActionType::ColorDetect:
    case SeqActionType::ImageDetect:
    case SeqActionType::TextDetect:
    case SeqActionType::Webhook:
    case SeqActionType::ScrollToColor:
    case SeqActionType::PixelChange:
    case SeqActionType::ClickAtColor:
    case SeqActionType::WaitForColor:
    case SeqActionType::WaitForImage:
    case SeqActionType::FindAndClick:
    case SeqActionType::SoundBeep:
    case SeqActionType::LaunchProgram:
    case SeqActionType::WindowAction:
    case SeqActionType::ShowTooltip: return true;
    default: return false;
  }
}

bool RunDetectionStep(const SeqAction& step, const Pb* run) {
  switch (step.type) {
    case SeqActionType::ColorDetect: return ColorDetect(step, run);
    case SeqActionType::ImageDetect: return ImageDetect(step, run);
    case SeqActionType::TextDetect: return TextDetect(step, run);
    case SeqActionType::Webhook:
      if (!step.wh_url.empty()) PostWebhook(step.wh_url, step.wh_message);
      return false;
    case SeqActionType::ScrollToColor: ScrollToColor(step, run); return false;
    case SeqActionType::PixelChange: return PixelChange(step, run);
    case SeqActionType::ClickAtColor:
      // The null last argument means that the sleep between polls gets no run; a stop is then
      // noticed by StepWait::Continue on the next round.
      ClickFirstColor(step, run, std::max(16, step.detect_poll_ms), ButtonClickKind(step.cac_btn), nullptr);
      return false;
    case SeqActionType::WaitForColor: WaitForColor(step, run); return false;
    case SeqActionType::WaitForImage: WaitForImage(step, run); return false;
    case SeqActionType::FindAndClick: FindAndClick(step, run); return false;
    case SeqActionType::SoundBeep: SoundBeep(step); return false;
    case SeqActionType::LaunchProgram:
      if (!step.launch_path.empty()) {
        // The callback answers true while the run may go on, and a null run never asks for an end.
        // It holds the bare pointer, so the run must live as long as the callback is used.
        platform::LaunchProgram(step.launch_path, step.launch_args, step.launch_wait,
                                [run] { return !(run && run->stop.load()); });
      }
      return false;
    case SeqActionType::WindowAction: WindowAction(step); return false;
    case SeqActionType::ShowTooltip:
      // An info toast, shown whatever the notifications switch says: the user's own sequence asks
      // for it. The toast queue's fixed life stands in for "tooltip_dur_ms".
      if (!step.tooltip_text.empty()) g_toast_manager.Push(step.tooltip_text, 0);
      return false;
    default: return false;
  }
}

// Clears the calling thread's snapshots only, so it has to be called on the thread that runs the
// steps.
void ResetPixelChangeMemory() { t_pixel_memory.clear(); }

}  // namespace SeqPlay
