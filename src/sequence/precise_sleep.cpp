// The wait of every sequence step, and the report of a wait that took far longer than asked.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "engine/input_sender.h"
#include "model/activity_log.h"
#include "model/diag_log.h"
#include "platform/desktop.h"
#include "platform/memory.h"
#include "platform/timing.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"
#include "sequence/sequence_services.h"

namespace SeqPlay {
namespace detail {

// Steady milliseconds of the last overrun report, process-wide.
std::atomic<int64_t> g_last_overrun_report_ms{0};

}  // namespace detail

namespace {

// Waits up to this long use the fine sleep alone: a stop is seen right after them. Longer ones
// wait on the run's signal and end the last stretch of this length with the fine sleep.
constexpr int32_t kFineOnlyMs = 50;

void WaitOnce(int32_t ms) {
  if (const platform::FineSleepFn fine_sleep = platform::LookupFineTimerCalls().fine_sleep) {
    fine_sleep(std::chrono::milliseconds(ms));
  } else {
    platform::SleepMs(static_cast<uint32_t>(ms));
  }
}

// Measures one call and reports it when it overran.
class DiagGuard {
 public:
  explicit DiagGuard(int32_t requested_ms) : requested_ms_(requested_ms), start_ns_(platform::SteadyNanos()) {}
  ~DiagGuard() { Report(); }
  DiagGuard(const DiagGuard&) = delete;
  DiagGuard& operator=(const DiagGuard&) = delete;

 private:
  void Report() const {
    if (requested_ms_ <= 4) return;
    const int64_t elapsed = (platform::SteadyNanos() - start_ns_) / 1'000'000;
    const int64_t requested = requested_ms_;
    if (!(elapsed > requested + 10 && elapsed > requested * 115 / 100)) return;
    const int64_t now_ms = platform::SteadyNanos() / 1'000'000;
    int64_t last = detail::g_last_overrun_report_ms.load();
    if (now_ms - last <= 29'999) return;
    if (!detail::g_last_overrun_report_ms.compare_exchange_strong(last, now_ms)) return;
    const int64_t working_set = platform::WorkingSetBytes();
    const int64_t megabytes = working_set < 0 ? -1 : working_set / 1'048'576;
    std::string text = "SLEEP OVERRUN: took " + std::to_string(elapsed) + "ms, requested " + std::to_string(requested) +
                       "ms (window: " + detail::MainWindowState() + ", working set: " + std::to_string(megabytes) +
                       "MB)";
    LogSession(text);
    try {
      std::thread([text = std::move(text)] { DiagLog::Write(1, text); }).detach();
    } catch (const std::system_error&) {
      // No thread for the file line: the activity log has the report.
    }
  }

  int32_t requested_ms_;
  int64_t start_ns_;
};

}  // namespace

void PreciseSleep(int32_t ms, const Pb* pb) {
  if (ms < 1) return;
  DiagGuard guard(ms);
  // Any wait of a run's steps ends when the run is stopped, given or not: the program's close
  // and the emergency stop must not wait for the longest step.
  if (!pb) pb = detail::CurrentRun();
  if (!pb || ms <= kFineOnlyMs) {
    WaitOnce(ms);
    return;
  }
  // On the run's signal until shortly before the end, then the fine sleep for the rest.
  const int64_t end = platform::SteadyNanos() + int64_t{ms} * 1'000'000;
  const int64_t coarse_end = end - int64_t{kFineOnlyMs} * 1'000'000;
  while (platform::SteadyNanos() < coarse_end) {
    const uint32_t seen = pb->signal.load();
    if (pb->stop.load()) return;
    platform::WaitOnWord(pb->signal, seen, coarse_end);
  }
  if (pb->stop.load()) return;
  const int64_t left_ms = (end - platform::SteadyNanos()) / 1'000'000;
  if (left_ms >= 1) WaitOnce(static_cast<int32_t>(left_ms));
}

namespace detail {

std::string MainWindowState() {
  const platform::WindowId main = InputSender::OwnWindow();
  if (main == 0) return "hidden";
  if (platform::IsWindowMinimized(main)) return "minimized";
  if (platform::ForegroundWindow() == main) return "focused";
  if (platform::IsWindowVisible(main)) return "visible-unfocused";
  return "hidden";
}

}  // namespace detail
}  // namespace SeqPlay
