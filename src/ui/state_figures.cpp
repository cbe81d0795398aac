// The state message's live figures: the clicker's statistics at its head, the system figures
// and the desktop.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/perf_mode.h"
#include "engine/sys_sampler.h"
#include "model/global_config.h"
#include "platform/cpu.h"
#include "platform/screen.h"
#include "sequence/seq_play.h"
#include "ui/state_json.h"
#include "ui/state_parts.h"

namespace StateMessage {
namespace {

// The processor's description, read on the first send of the process.
struct CpuInfo {
  // Stays empty when the processor does not offer the brand leaves, or on a build for another
  // architecture; the page then gets an empty string.
  std::string brand;
  int32_t cores = 0;
  bool invariant_tsc = false;
  // A plain bool is enough, since these parts are built on the UI thread alone.
  bool ready = false;
} s_cpu_info;

// Fills s_cpu_info once; SysText calls it on every build, and later calls return at the flag.
void FillCpuInfo() {
  if (s_cpu_info.ready) return;
  s_cpu_info.ready = true;
#if defined(__x86_64__) || defined(__i386__)
  // Leaf 0x80000000 answers with the highest extended leaf, so the brand is read only when all
  // three of its leaves exist.
  if (platform::Cpuid(0x80000000).eax >= 0x80000004) {
    std::string brand;
    for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
      const platform::CpuidRegs r = platform::Cpuid(leaf);
      for (const uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
        // Each register holds four characters, lowest byte first: 0x756E6547 gives 47 65 6E 75,
        // "Genu".
        for (int b = 0; b < 4; ++b) brand += static_cast<char>((word >> (8 * b)) & 0xFF);
      }
    }
    // Without a NUL, find returns npos and substr keeps all 48 characters.
    brand = brand.substr(0, brand.find('\0'));
    // Drops leading padding; a brand of nothing but spaces has no first other character and is
    // erased whole.
    brand.erase(0, brand.find_first_not_of(' ') == std::string::npos ? brand.size() : brand.find_first_not_of(' '));
    s_cpu_info.brand = brand.substr(0, 48);
  }
  if (platform::Cpuid(0x80000000).eax >= 0x80000007) {
    // Bit 8 of EDX in this leaf reports a time-stamp counter that runs at a constant rate.
    s_cpu_info.invariant_tsc = (platform::Cpuid(0x80000007).edx >> 8) & 1;
  }
#endif
  // The standard library may return 0 here when it cannot tell the count.
  s_cpu_info.cores = static_cast<int32_t>(std::thread::hardware_concurrency());
}

// Percent of the traced clicks of the last two seconds that came on time.
double SuccessRate(uint64_t now, uint64_t hz) {
  if (hz == 0) return 0.0;
  uint64_t counted = 0, on_time = 0;
  for (const auto& entry : g_click_stats.trace) {
    const uint64_t value = entry.load(std::memory_order_relaxed);
    // A trace entry packs two things: the lowest bit is the on-time mark, the rest the time stamp.
    // 1001 is stamp 1000, on time.
    const uint64_t stamp = value & ~uint64_t{1};
    // Zero marks an empty slot. A click stamped after `now` was read counts as recent; testing now
    // > stamp first keeps the unsigned subtraction from wrapping.
    if (stamp == 0 || (now > stamp && now - stamp > 2 * hz)) continue;
    ++counted;
    if (value & 1) ++on_time;
  }
  // No recent clicks gives 0 rather than a division by zero; 45 on time of 50 gives 90.0.
  if (counted == 0) return 0.0;
  return 100.0 * static_cast<double>(on_time) / static_cast<double>(counted);
}

// The clicks of every tracked output in the last five seconds.
uint64_t RecentClicks(uint64_t now, uint64_t hz) {
  if (hz == 0) return 0;
  uint64_t recent = 0;
  // The output count can exceed the tracked ones, so the loop stops at whichever is smaller.
  const uint64_t n = std::min<uint64_t>(g_click_stats.output_count.load(), ClickStats::kTrackedOutputs);
  for (uint64_t i = 0; i < n; ++i) recent += g_click_stats.CountSteady(i, now, 5 * hz);
  return recent;
}

// Session length without its pauses, as text. An unknown tick rate gives "0s".
std::string SessionTime(uint64_t now, uint64_t hz) {
  if (hz == 0) return "0s";
  const uint64_t start = g_click_stats.session_start.load(std::memory_order_relaxed);
  uint64_t paused = g_click_stats.paused_ticks.load(std::memory_order_relaxed);
  if (g_click_stats.paused.load(std::memory_order_relaxed)) {
    const auto since = static_cast<uint64_t>(g_click_stats.pause_start.load());
    // A pause still going on is added up to `now`, so the shown time stands still while paused.
    if (now > since) paused += now - since;
  }
  // Signed, so a start later than `now` or pauses longer than the session come out negative and
  // show as 0 seconds.
  const int64_t elapsed = static_cast<int64_t>(now - start) - static_cast<int64_t>(paused);
  const int64_t seconds = elapsed > 0 ? elapsed / static_cast<int64_t>(hz) : 0;
  // 3725 seconds split into 1, 2 and 5, shown as "1h 2m 5s".
  const auto h = static_cast<int>(seconds / 3600), m = static_cast<int>(seconds / 60 % 60),
             s = static_cast<int>(seconds % 60);
  char text[64];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%dh %dm %ds", h, m, s);
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%dm %ds", m, s);
  } else {
    std::snprintf(text, sizeof text, "%ds", s);
  }
  return text;
}

}  // namespace

// The object is left open: Assembly removes the trailing comma, appends the parts and closes the
// brace. Dividing by 5.0 matches the five-second window of RecentClicks, so 60 clicks give an
// avgCPS of 12.00.
std::string HeaderText(uint64_t now, uint64_t hz) {
  const float cps = g_click_stats.CurrentCps();
  const double success = SuccessRate(now, hz);
  const uint64_t recent = RecentClicks(now, hz);
  std::string out = "{";
  Obj o(&out);
  o.Str("type", "state")
      .Bool("running", ClickEngine::running.load())
      .Num("cps", cps, 2)
      .Num("successRate", success, 1)
      .Num("avgCPS", static_cast<double>(recent) / 5.0, 2)
      .Num("peakCPS", g_click_stats.peak_cps.load(), 2)
      .Int("totalClicks", g_click_stats.total_clicks.load())
      .Str("sessionTime", SessionTime(now, hz))
      .Bool("hasLaunchedBefore", !GlobalState::is_first_launch_this_session.load())
      .Int("seqStep", SeqPlay::current_step.load());
  out += ',';
  return out;
}

// `jitter` is passed in so that this part and the config part show the same score.
std::string SysText(int32_t jitter) {
  FillCpuInfo();
  const GlobalConfig& g = g_global_config;
  const float resolution = PerfMode::state.resolution_us.load();
  const SysSampler::Results& sys = SysSampler::results;
  std::string out = "{";
  Obj(&out)
      .Num("cpuPct", sys.cpuPct.load(std::memory_order_relaxed), 1)
      .Str("cpuBrand", s_cpu_info.brand)
      .Int("cores", s_cpu_info.cores)
      .Num("ramUsedMB", sys.ramUsedMB.load(std::memory_order_relaxed), 0)
      .Num("ramTotalMB", sys.ramTotalMB.load(std::memory_order_relaxed), 0)
      .Num("procMemMB", sys.procMemMB.load(std::memory_order_relaxed), 1)
      .Bool("tscStable", s_cpu_info.invariant_tsc)
      .Int("globalTheme", static_cast<int32_t>(g.global_theme))
      .Str("globalBgType", g.global_bg_anim_type)
      .Bool("trackStatistics", g.track_statistics)
      .Bool("showNotifications", g.show_notifications)
      .Int("latencyJitterScore", jitter)
      .Num("timerResUs", resolution > 0.0f ? resolution : 0.0, 1)
      .Bool("timerSet", PerfMode::state.resolution_raised.load())
      .Bool("prioritySet", false)
      .Num("cpuTempC", sys.cpuTempC.load(std::memory_order_relaxed), 1)
      .Num("gpuTempC", sys.gpuTempC.load(std::memory_order_relaxed), 1);
  out += '}';
  return out;
}

std::string DesktopText() {
  int32_t w = 0, h = 0;
  const std::vector<platform::Monitor> monitors = platform::ListMonitors();
  for (const platform::Monitor& m : monitors) {
    // The first monitor with a size stands in until a primary one overrides it; with no monitors
    // both sizes stay 0.
    if (m.primary || (w == 0 && h == 0)) {
      w = m.right - m.left;
      h = m.bottom - m.top;
    }
  }
  return "{\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) +
         ",\"monitors\":" + std::to_string(monitors.size()) + ",\"remote\":false}";
}

}  // namespace StateMessage
