#pragma once
// The step types that look at the screen and wait for it, react to what they find, or act on the
// system: ColorDetect, ImageDetect, TextDetect, Webhook, ScrollToColor, PixelChange,
// ClickAtColor, WaitForColor, WaitForImage, FindAndClick, SoundBeep, LaunchProgram,
// WindowAction and ShowTooltip. DoAction hands these types here.
#include <cstdint>

#include "model/sequence_store.h"
#include "sequence/seq_play.h"

namespace SeqPlay {

// True for the step types handled here.
bool IsDetectionStep(SeqActionType type);

// Carries out one such step for the run (none: a step tried on its own, never stopped or
// paused); true asks the run to end (the stop actions of the detection steps). Other types do
// nothing and return false.
bool RunDetectionStep(const SeqAction& step, const Pb* run);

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
