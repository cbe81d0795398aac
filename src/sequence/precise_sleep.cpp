// The wait of every sequence step, and the report of a wait that took far longer than asked.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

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
  if (pb && ms > 100) {
    while (!pb->stop.load()) {
      const int32_t slice = std::min(ms, 100);
      WaitOnce(slice);
      ms -= slice;
      if (ms < 1) break;
    }
    return;
  }
  WaitOnce(ms);
}

namespace detail {

std::string MainWindowState() {
  const platform::WindowId main = g_sequence_services.main_window ? g_sequence_services.main_window() : 0;
  if (main == 0) return "hidden";
  if (platform::IsWindowMinimized(main)) return "minimized";
  if (platform::ForegroundWindow() == main) return "focused";
  if (platform::IsWindowVisible(main)) return "visible-unfocused";
  return "hidden";
}

}  // namespace detail
}  // namespace SeqPlay
