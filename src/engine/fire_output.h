#pragma once
// One click of an output: its button, key or wheel, multi-clicks, hold times, cursor jitter and
// skipped clicks, recorded in the statistics. Click engine thread only; holds and gaps block it.
#include <array>
#include <cstdint>
#include <random>
#include <utility>

#include "engine/engine_state.h"
#include "engine/input_sender.h"
#include "model/output.h"
#include "platform/input.h"

namespace ClickEngine {

struct FireResult {
  bool sent = false;     // at least one click went out
  int64_t extra_us = 0;  // added to the next interval
};

// Clicks output `o` once as its runtime flags say. `due` is the time the click was due at (0 when
// unscheduled); the state gives the generators and the tick rate.
FireResult FireOutput(const EngineOutput& o, EngineState& state, uint64_t now, uint64_t due, bool same_button);

// What one multi-click shares between its clicks.
struct ClickContext {
  bool down_only = false;
  bool same_button = false;
  bool offset_pending = false;  // the first click carries the micro-drift offset
  int32_t dx = 0, dy = 0;
  bool extra_info = false;
  bool natural_hold = false;
  bool variable_hold = false;
  int32_t hold_min_us = 0, hold_max_us = 0;
  std::mt19937* gen = nullptr;
  // Each click's send carries it, so that the click counts once it reaches the system; none: the
  // clicks count nowhere.
  const InputSender::Click* click = nullptr;
};

// One click, or the double or triple click of the output's click mode, with the micro drift,
// hold times and down-only rule of its runtime record. Returns the clicks sent (0 to 3). `gen`
// may be null; each click counts as `click` says (see InputSender::Click).
int MultiClick(const Output& out, const OutputRuntime& r, std::mt19937* gen, bool same_button,
               const InputSender::Click* click = nullptr);
bool ClickOnce(const Output& out, ClickContext& ctx);

// Single buttons by button code (1 left, 2 right, 4 middle, 5 X1, 6 X2; others: left). A press or
// click given a click counts it when it reaches the system.
bool PressButton(int32_t code, const InputSender::Click* click = nullptr);
bool ReleaseButton(int32_t code);
bool ClickButton(int32_t code, const InputSender::Click* click = nullptr);
bool PressButtonAt(int32_t code, int32_t dx, int32_t dy, const InputSender::Click* click = nullptr);
// The same-button click (up, then down), moved by the offset first when it is not (0, 0).
bool ClickAt(int32_t code, int32_t dx, int32_t dy, const InputSender::Click* click = nullptr);

// Cursor-jitter offsets, drawn once per thread and amount.
struct JitterTable {
  std::array<std::pair<int32_t, int32_t>, 256> offsets{};
  uint64_t index = 0;
  int32_t amount = 0;  // 0 until built
};
void BuildJitterTable(JitterTable& table, int32_t amount);

// The button-down and button-up records of a button code.
platform::Input ButtonDownRecord(int32_t code);
platform::Input ButtonUpRecord(int32_t code);

// The click of output `o` for the sender to count, with the output's interval at the tick rate.
InputSender::Click ClickOf(const EngineOutput& o, uint64_t rate, bool on_time, bool traced = true);

// Whether a click at `now` due at `due` kept to its period.
bool OnTime(uint64_t now, uint64_t due, uint64_t period);

}  // namespace ClickEngine
