#pragma once
// The step types that look at the screen and wait for it, react to what they find, or act on the
// system: ColorDetect, ImageDetect, TextDetect, Webhook, ScrollToColor, PixelChange,
// ClickAtColor, WaitForColor, WaitForImage, FindAndClick, SoundBeep, LaunchProgram,
// WindowAction and ShowTooltip. DoAction hands these types here.
#include <cstdint>
#include <functional>
#include <string>

#include "model/sequence_store.h"
#include "sequence/run_view.h"

namespace SeqPlay {

// What these steps use of the rest of the run: the playback installs the real ones at start-up.
// Until then the sleeps are plain sleeps in slices that watch the stop flag, and input and
// webhooks do nothing.
struct StepServices {
  // A plain sleep between polls.
  std::function<void(uint32_t ms)> sleep;
  // A step's wait; with a run, it ends early when the run's stop flag is set.
  std::function<void(int32_t ms, const RunView* run)> precise_sleep;
  // A click at a screen point: kind 1 left, 2 double left, 3 right.
  std::function<void(int32_t x, int32_t y, int kind)> click_at;
  // One untagged absolute move of the cursor to the point, sent directly.
  std::function<void(int32_t x, int32_t y)> move_cursor;
  // One tagged wheel notch (+120 or -120), sent holding the step input mutex.
  std::function<void(int32_t delta)> wheel_notch;
  // Expands the message template and posts it to the URL on a webhook thread.
  std::function<void(const std::string& url, const std::string& message)> webhook;
};
// Returns the services it replaces.
StepServices SetStepServices(StepServices services);

// True for the step types handled here.
bool IsDetectionStep(SeqActionType type);

// Carries out one such step; true asks the run to end (the stop actions of the detection
// steps). Other types do nothing and return false.
bool RunDetectionStep(const SeqAction& step, const RunView* run);

// The on-match action of ColorDetect by "detect_on_match".
void OnDetectMatch(const SeqAction& step, int32_t x, int32_t y);

// The click kind of ClickAtColor's "cac_btn" and FindAndClick's "find_click_btn": 1 right,
// 2 double, else left.
int ButtonClickKind(int32_t button);

// The poll interval of ColorDetect.
int32_t ColorPollInterval(const SeqAction& step, int32_t w, int32_t h);

// Forgets this thread's earlier PixelChange captures.
void ResetPixelChangeMemory();

}  // namespace SeqPlay
