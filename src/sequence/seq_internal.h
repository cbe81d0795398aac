#pragma once
// Between the files of sequence playback: coordinate scaling, input records and the run's
// step state.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input.h"
#include "sequence/seq_play.h"

namespace SeqPlay {

// The table of runs, between the files of playback. The mutex guards running, Stopping and
// Overrides; it is taken before the sequence library's mutex, never after.
extern std::mutex mutex;
extern RunTable running;
extern RunTable Stopping;
extern std::unordered_map<std::string, Sequence> Overrides;

}  // namespace SeqPlay

namespace SeqPlay::detail {

// x times scale, rounded half away from zero, in 64 bits and saturated to the 32-bit range.
int32_t ScaleCoord(int32_t value, float scale);
int32_t Saturate(int64_t value);
// A step point: scaled plus the run's offset; unchanged without a run record.
void ScalePoint(int32_t& x, int32_t& y, const Pb* pb);
// A step size: scaled, at least 1.
void ScaleSize(int32_t& w, int32_t& h, const Pb* pb);

// The system's MulDiv: a * b / c rounded half away from zero in 64 bits; -1 for c = 0 or a
// result outside 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
// An absolute move to a screen point over the virtual desktop, with extra flags added.
platform::Input AbsoluteMove(int32_t x, int32_t y, uint32_t extra_flags = 0);
platform::Input MouseRecord(uint32_t flags, uint32_t mouse_data = 0);
platform::Input KeyRecord(uint16_t vk, uint16_t scan, uint32_t flags);
// The release of a held key code: by scan code where the key has one.
platform::Input KeyUpRecord(uint32_t vk);
// Up records of the five held-button slots (left, right, middle, X1, X2).
platform::Input ButtonUpRecord(int slot);

// How a run's records reach the system: through the injection switch under SeqPlay::InputMutex,
// the same without the mutex (the releases at the end of a run), or straight to the system.
enum class Route { kLocked, kUnlocked, kStraight };
// Every record a run sends passes here. While the run is paused its presses and moves wait for
// the resume and a stop drops them; records that release something always go at once.
void SendRun(const platform::Input* records, uint32_t count, Route route);

// Sends records under SeqPlay::InputMutex: tagged with one tag each (SendTaggedOne), or as they
// are in one call.
void SendTaggedOne(platform::Input record);
void SendLocked(const std::vector<platform::Input>& records);

// Key-ups for the held keys and button-ups for the held buttons, entries cleared.
void ReleaseHeld(Pb& pb, bool take_input_mutex);

// Waits while paused and not stopped; a resume or a stop ends the wait at once.
void WaitWhilePaused(const Pb& pb);

// The run whose steps the calling thread carries out; null outside a run body. Every wait of
// the steps watches its stop flag.
const Pb* CurrentRun();
class CurrentRunScope {
 public:
  explicit CurrentRunScope(const Pb& pb);
  ~CurrentRunScope();
  CurrentRunScope(const CurrentRunScope&) = delete;
  CurrentRunScope& operator=(const CurrentRunScope&) = delete;

 private:
  const Pb* previous_;
};

// The steady clock.
int64_t NowNanos();
int64_t NowMs();

// The cursor, (0, 0) when it cannot be read.
Pb::Point CursorPos();

// Steady milliseconds of the last overrun report and of the last slow-loop report; each is
// claimed by compare-and-swap, so that at most one report is made per 30 s.
extern std::atomic<int64_t> g_last_overrun_report_ms;
extern std::atomic<int64_t> g_last_loop_report_ms;

// The main window's state words of the timing diagnostics.
std::string MainWindowState();

// One open LoopBegin.
struct LoopFrame {
  uint64_t begin_index = 0;
  int32_t remaining = 0;  // -1: without end
  int64_t start_ns = 0;
  double fastest_ms = 0;
};

// The state of one pass that the flow-control steps work on.
struct RunState {
  const std::string& id;
  Pb& pb;
  const Sequence& sequence;
  int32_t skip = 0;
  std::vector<LoopFrame> loops;
  uint64_t next = 0;           // the index of the next step
  bool end_requested = false;  // a step asked the run to end
  bool end_run = false;        // a wait saw the stop flag: the run ends
};

// Carries out the steps that the loop runs itself; false for any other type.
bool RunFlowStep(RunState& state, const SeqAction& step, uint64_t index);

// The detection tests of the loop's skip actions and IfSkip.
bool ColorSkipTest(const SeqAction& step, const Pb& pb);
bool ImageSkipTest(const SeqAction& step, const Pb& pb);
bool TextSkipTest(const SeqAction& step, Pb& pb);
// IfSkip's pixel test: whether the pixel at the scaled point is within tolerance; no value
// when the screen cannot be read.
int PixelWithinTolerance(const SeqAction& step, const Pb& pb);

}  // namespace SeqPlay::detail
