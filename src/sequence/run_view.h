#pragma once
// What the screen tests and their steps read of a run: its scale and offset, and its stop and
// paused flags. A run record builds one of these for the calls it makes.
#include <cstdint>
#include <functional>

namespace SeqPlay {

struct RunView {
  float scale_x = 1.0f, scale_y = 1.0f;
  int32_t offset_x = 0, offset_y = 0;
  std::function<bool()> stop;    // empty: never stopped
  std::function<bool()> paused;  // empty: never paused
  const void* record = nullptr;  // the run record the view was made of, for the run's own waits

  bool Stopped() const { return stop && stop(); }
  bool Paused() const { return paused && paused(); }
};

// v rounded to the nearest integer, halves away from zero, saturated to 32 bits.
int32_t RoundScaled(double v);
// A stored point or size of a step scaled for the run (no run: scale 1, offset 0).
int32_t ScaleX(const RunView* run, int32_t x);
int32_t ScaleY(const RunView* run, int32_t y);
int32_t ScaleW(const RunView* run, int32_t w);  // max(1, rounded)
int32_t ScaleH(const RunView* run, int32_t h);

}  // namespace SeqPlay

namespace SeqPlay {

// A view of any run record with the fields scale_x, scale_y, offset_x, offset_y and the flags
// stop and paused (atomic or plain); the record must outlive the view.
template <typename Record>
RunView ViewOf(const Record& record) {
  auto read = [](const auto& flag) -> bool {
    if constexpr (requires { flag.load(); }) {
      return flag.load() != 0;
    } else {
      return flag != 0;
    }
  };
  RunView view;
  view.scale_x = record.scale_x;
  view.scale_y = record.scale_y;
  view.offset_x = record.offset_x;
  view.offset_y = record.offset_y;
  view.stop = [&record, read] { return read(record.stop); };
  view.paused = [&record, read] { return read(record.paused); };
  view.record = &record;
  return view;
}

}  // namespace SeqPlay
