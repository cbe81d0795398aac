// The state message, built field by field in a fixed key order.
#include "ui/state_message.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/key_capture.h"
#include "engine/key_state.h"
#include "engine/perf_mode.h"
#include "engine/tick_clock.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/seq_undo_history.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/cpu.h"
#include "platform/desktop.h"
#include "platform/screen.h"
#include "platform/timing.h"
#include "platform/webview.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace StateMessage {

std::atomic<bool> push_requested{false};

namespace {

// Kept between sends; the UI thread alone uses them.
uint64_t s_last_throttled_send = 0;
uint64_t s_last_log_version = 0;
std::string s_seqs_cache;
uint64_t s_seqs_cache_version = 0;
std::string s_seqs_cache_signature;
int32_t s_jitter_score = 0;
uint64_t s_jitter_score_time = 0;
uint64_t s_last_latency_post = 0;
struct CpuInfo {
  std::string brand;
  int32_t cores = 0;
  bool invariant_tsc = false;
  bool ready = false;
} s_cpu_info;

// Limits of the entries that fall back to a short form when they are longer.
constexpr size_t kOutputLimit = 8192;
constexpr size_t kProfileLimit = 512;
constexpr size_t kGameProfileLimit = 512;
constexpr size_t kWindowRuleLimit = 256;
constexpr size_t kPresetLimit = 768;

// What the system sampler holds before its first pass.
constexpr double kNoTemperature = -1000.0;

// A text as the body of a JSON string. Bytes that are not UTF-8 become U+FFFD first: one bad
// byte in a name would otherwise make the whole message unreadable to the page.
std::string Esc(std::string_view text) {
  if (platform::IsValidUtf8(text)) return JsonEscape(text);
  return JsonEscape(WideToUtf8(Utf8ToWide(text)));
}

// Numbers are written without the user's locale.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// Appends "key":value pairs of one object, commas between them.
class Obj {
 public:
  explicit Obj(std::string* out) : out_(out) {}
  Obj& Key(std::string_view key) {
    if (!first_) *out_ += ',';
    first_ = false;
    *out_ += '"';
    *out_ += key;
    *out_ += "\":";
    return *this;
  }
  Obj& Str(std::string_view key, std::string_view text) {
    Key(key);
    *out_ += '"';
    *out_ += Esc(text);
    *out_ += '"';
    return *this;
  }
  Obj& Bool(std::string_view key, bool value) {
    Key(key);
    *out_ += value ? "true" : "false";
    return *this;
  }
  template <typename T>
  Obj& Int(std::string_view key, T value) {
    Key(key);
    *out_ += std::to_string(value);
    return *this;
  }
  Obj& Num(std::string_view key, double value, int decimals) {
    Key(key);
    *out_ += Fixed(value, decimals);
    return *this;
  }
  Obj& Raw(std::string_view key, std::string_view json) {
    Key(key);
    *out_ += json;
    return *this;
  }

 private:
  std::string* out_;
  bool first_ = true;
};

uint64_t Hz() {
  const int64_t hz = g_tick_clock.tsc_hz.load(std::memory_order_relaxed);
  return hz > 0 ? static_cast<uint64_t>(hz) : 0;
}

int32_t JitterScore(uint64_t now_ms) {
  if (s_jitter_score_time != 0 && now_ms - s_jitter_score_time <= 1000) return s_jitter_score;
  s_jitter_score = g_latency_stats.Compute().jitter_score;
  s_jitter_score_time = now_ms == 0 ? 1 : now_ms;
  return s_jitter_score;
}

std::string SessionTime(uint64_t now, uint64_t hz) {
  if (hz == 0) return "0s";
  const uint64_t start = g_click_stats.session_start.load(std::memory_order_relaxed);
  uint64_t paused = g_click_stats.paused_ticks.load(std::memory_order_relaxed);
  if (g_click_stats.paused.load(std::memory_order_relaxed)) {
    const auto since = static_cast<uint64_t>(g_click_stats.pause_start.load());
    if (now > since) paused += now - since;
  }
  const int64_t elapsed = static_cast<int64_t>(now - start) - static_cast<int64_t>(paused);
  const int64_t seconds = elapsed > 0 ? elapsed / static_cast<int64_t>(hz) : 0;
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

std::string Header(uint64_t now, uint64_t hz) {
  const float cps = g_click_stats.CurrentCps();
  double success = 0.0;
  if (hz != 0) {
    uint64_t counted = 0, on_time = 0;
    for (const auto& entry : g_click_stats.trace) {
      const uint64_t value = entry.load(std::memory_order_relaxed);
      const uint64_t stamp = value & ~uint64_t{1};
      if (stamp == 0 || (now > stamp && now - stamp > 2 * hz)) continue;
      ++counted;
      if (value & 1) ++on_time;
    }
    if (counted != 0) success = 100.0 * static_cast<double>(on_time) / static_cast<double>(counted);
  }
  uint64_t recent = 0;
  if (hz != 0) {
    const uint64_t n = std::min<uint64_t>(g_click_stats.output_count.load(), ClickStats::kTrackedOutputs);
    for (uint64_t i = 0; i < n; ++i) recent += g_click_stats.CountRecent(i, now, 5 * hz);
  }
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
      // The first-launch flag of start-up is not kept yet: every session counts as a later one.
      .Bool("hasLaunchedBefore", true)
      // No run is inside its body until sequence playback lands.
      .Int("seqStep", -1);
  out += ',';
  return out;
}

std::string OutputEntry(size_t i, const Output& output, uint64_t now, uint64_t hz) {
  std::string out = "{";
  Obj o(&out);
  const bool tracked = i < ClickStats::kTrackedOutputs;
  const double live =
      tracked && hz != 0 ? static_cast<double>(g_click_stats.CountRecent(i, now, hz)) : 0.0;
  const uint64_t clicks = tracked ? g_click_stats.rings[i].clicks.load() : 0;
  const bool boost_active = output.boost_enabled && output.boost_key != 0 &&
                            output.boost_key < 256 && KeyState::Activation[output.boost_key].load() != 0;
  o.Int("index", i)
      .Str("name", output.name)
      .Str("keyName", output.key_name)
      .Int("vk", output.vk)
      .Num("cps", output.cps, 2)
      .Bool("enabled", output.enabled)
      .Num("liveCPS", live, 2)
      .Int("clicks", clicks)
      .Int("activationKey", output.activation_key)
      .Str("activationKeyName", output.activation_key_name)
      .Bool("burstEnabled", output.burst_enabled)
      .Int("burstCount", output.burst_count)
      .Int("burstCps", output.burst_cps)
      .Int("burstKey", output.burst_key)
      .Str("burstKeyName", output.burst_key_name)
      .Bool("boostEnabled", output.boost_enabled)
      .Int("boostKey", output.boost_key)
      .Str("boostKeyName", output.boost_key_name)
      .Int("boostCps", output.boost_cps)
      .Int("clickMode", static_cast<int>(output.click_mode))
      .Bool("holdMode", output.hold_mode)
      .Bool("jitterEnabled", output.enable_jitter)
      .Int("jitterPercent", output.jitter_percent)
      .Int("jitterAmount", output.jitter_amount)
      .Bool("enableHumanization", output.enable_humanization)
      .Bool("enableCpsDrift", output.enable_cps_drift)
      .Int("driftPercent", output.drift_percent)
      .Bool("enablePatternRandom", output.enable_pattern_randomization)
      .Bool("mouseDownOnly", output.mouse_down_only)
      .Bool("dragClickMode", output.drag_click_mode)
      .Int("multiClickGapUs", output.multi_click_gap_us)
      .Int("dragReinjectUs", output.drag_reinject_us)
      .Int("staggerDelayMs", output.stagger_delay_ms)
      .Int("offsetMs", output.offset_ms)
      .Bool("autoStopEnabled", output.auto_stop_enabled)
      .Int("autoStopCount", output.auto_stop_count)
      .Bool("enableWarmupDelay", output.enable_warmup_delay)
      .Int("warmupDelayMs", output.warmup_delay_ms)
      .Bool("enableRhythm", output.enable_rhythm)
      .Int("rhythmClicks", output.rhythm_clicks)
      .Int("rhythmPauseMs", output.rhythm_pause_ms)
      .Bool("butterflyMode", output.butterfly_mode)
      .Int("scrollKind", output.kind)
      .Int("scrollAmount", static_cast<unsigned>(output.scroll_amount))
      .Bool("boostActive", boost_active)
      .Int("chordModifier", static_cast<unsigned>(output.chord_modifier))
      .Bool("enableMicroDrift", output.enable_micro_drift)
      .Int("microDriftPixels", output.micro_drift_pixels)
      .Bool("enableVariableHold", output.enable_variable_hold)
      .Int("holdDurationMinUs", output.hold_duration_min_us)
      .Int("holdDurationMaxUs", output.hold_duration_max_us)
      .Bool("adaptiveCpsEnabled", output.adaptive_cps_enabled)
      .Int("adaptiveCpsMin", output.adaptive_cps_min)
      .Int("adaptiveCpsMax", output.adaptive_cps_max)
      .Bool("sequenceEnabled", output.sequence_enabled)
      .Raw("sequenceCpsList", UIntArrayJson(output.sequence_cps_list))
      .Raw("sequenceDelayList", UIntArrayJson(output.sequence_delay_list))
      .Str("group", output.group)
      .Str("dotColor", output.dot_color)
      .Bool("regionEnabled", output.region_guard.enabled)
      .Int("regionX", output.region_guard.x)
      .Int("regionY", output.region_guard.y)
      .Int("regionW", output.region_guard.w)
      .Int("regionH", output.region_guard.h)
      .Bool("idleEnabled", output.idle_trigger.enabled)
      .Int("idleDelayMs", output.idle_trigger.delay_ms)
      .Bool("idleStopOnMove", output.idle_trigger.stop_on_move)
      .Bool("idleResetOnResume", output.idle_trigger.reset_on_resume)
      .Bool("clipEnabled", output.clipboard_cycle.enabled)
      .Bool("clipPaste", output.clipboard_cycle.paste)
      .Bool("cursorLock", output.cursor_lock)
      .Int("lockKey", output.lock_key);
  out += ",\"clipSnippets\":\"";
  if (out.size() >= kOutputLimit) {
    out = "{";
    Obj s(&out);
    s.Int("index", i)
        .Str("name", "Output " + std::to_string(i + 1))
        .Str("keyName", "")
        .Int("vk", output.vk)
        .Num("cps", output.cps, 2)
        .Bool("enabled", output.enabled);
    out += ",\"clipSnippets\":\"";
  }
  std::string snippets;
  for (size_t k = 0; k < output.clipboard_cycle.snippets.size(); ++k) {
    if (k != 0) snippets += '\n';
    snippets += output.clipboard_cycle.snippets[k];
  }
  out += Esc(snippets);
  out += "\"}";
  return out;
}

std::string GameProfileEntry(size_t i, const GameProfile& game) {
  std::string out = "{";
  Obj(&out)
      .Int("index", i)
      .Str("name", game.name)
      .Str("game_exe", game.game_exe)
      .Str("profile_name", game.profile_name)
      .Bool("auto_switch", game.auto_switch)
      .Bool("enabled", game.enabled);
  out += '}';
  if (out.size() < kGameProfileLimit) return out;
  return "{\"index\":" + std::to_string(i) + ",\"name\":\"Game profile " + std::to_string(i + 1) +
         "\",\"game_exe\":\"\",\"profile_name\":\"\",\"auto_switch\":false,\"enabled\":false}";
}

std::string ProfileEntry(size_t i, const ProfileSummary& summary) {
  std::string out = "{";
  Obj(&out)
      .Int("index", i)
      .Str("name", summary.name)
      .Int("outputCount", summary.output_count)
      .Int("sequenceCount", summary.sequence_count)
      .Str("created", summary.created_date)
      .Str("modified", summary.last_modified)
      .Bool("safetyEnabled", summary.enable_safety_limit)
      .Int("safetyMaxCps", summary.max_total_cps);
  out += '}';
  if (out.size() < kProfileLimit) return out;
  return "{\"index\":" + std::to_string(i) + ",\"name\":\"Profile " + std::to_string(i + 1) +
         "\",\"outputCount\":0,\"sequenceCount\":0,\"created\":\"\",\"modified\":\"\","
         "\"safetyEnabled\":false,\"safetyMaxCps\":0}";
}

std::string WindowRuleEntry(size_t i, const WindowCpsRule& rule) {
  std::string out = "{";
  Obj(&out)
      .Int("index", i)
      .Str("pattern", rule.process_pattern)
      .Int("maxCps", rule.max_cps)
      .Bool("enabled", rule.enabled);
  out += '}';
  if (out.size() < kWindowRuleLimit) return out;
  return "{\"index\":" + std::to_string(i) + ",\"pattern\":\"\",\"maxCps\":0,\"enabled\":false}";
}

std::string PresetEntry(size_t i, const AppearancePreset& preset) {
  const std::string n = std::to_string(i);
  std::string out = "{";
  Obj(&out)
      .Str("id", "ap" + n)
      .Int("index", i)
      .Str("name", preset.name)
      .Str("theme", preset.theme)
      .Str("bgAnim", preset.bg_anim_type)
      .Str("accent", preset.ct_accent);
  out += '}';
  if (out.size() < kPresetLimit) return out;
  return "{\"id\":\"ap" + n + "\",\"index\":" + n + ",\"name\":\"Preset " + std::to_string(i + 1) +
         "\",\"theme\":\"\",\"bgAnim\":\"\",\"accent\":\"\"}";
}

std::string ConfigText(const Profile& profile, int32_t jitter) {
  const ProfileSettings& c = profile.cfg;
  const GlobalConfig& g = g_global_config;
  std::string out;
  Obj o(&out);
  o.Bool("holdMode", c.hold_mode)
      .Int("bindVk", c.bind_vk)
      .Int("toggleHotkey", c.toggle_hotkey)
      .Int("emergencyStopKey", c.emergency_stop_key)
      .Int("profileCycleHotkey", c.profile_cycle_hotkey)
      .Int("showWindowHotkey", c.show_window_hotkey)
      .Int("seqPlayAllHotkey", c.seq_play_all_hotkey)
      .Int("seqStopAllHotkey", c.seq_stop_all_hotkey)
      .Int("seqRunSelectedHotkey", c.seq_run_selected_hotkey)
      .Int("seqRecordHotkey", c.seq_record_hotkey)
      .Int("seqPauseHotkey", c.seq_pause_hotkey)
      .Bool("seqMinimizeOnRun", c.seq_minimize_on_run)
      .Int("colorPickPosHotkey", c.color_pick_pos_hotkey)
      .Int("colorPickColorHotkey", c.color_pick_color_hotkey)
      .Bool("osdEnabled", c.osd_enabled)
      .Bool("osdShowAlways", c.osd_show_always)
      .Int("osdX", c.osd_x)
      .Int("osdY", c.osd_y)
      .Int("injectionMethod", c.injection_method)
      .Bool("hideTray", c.hide_to_tray_on_minimize)
      .Bool("launchHidden", c.launch_hidden)
      .Bool("startMinimized", c.start_minimized)
      .Bool("alwaysOnTop", c.always_on_top)
      .Bool("focusAutoPause", c.focus_auto_pause)
      .Str("targetWindowProcess", c.target_window_process)
      .Bool("enableSafetyLimit", profile.enable_safety_limit)
      .Int("maxTotalCps", profile.max_total_cps)
      // The engine copies the theme from the active profile, so the copy holds the live value.
      .Int("theme", c.theme)
      .Str("bgImagePath", c.bg_image_path)
      .Num("bgImageOpacity", c.bg_image_opacity, 2)
      .Str("bgAnimType", c.bg_anim_type)
      .Num("uiOpacity", c.ui_opacity, 2)
      .Num("overlayOpacity", c.overlay_opacity, 2)
      .Bool("useCustomAccent", c.use_custom_accent)
      .Num("customAccentR", c.custom_accent_r, 4)
      .Num("customAccentG", c.custom_accent_g, 4)
      .Num("customAccentB", c.custom_accent_b, 4)
      .Bool("restoreLastPage", c.restore_last_page)
      .Int("initialPage", c.last_page)
      .Int("startPage", c.start_page)
      .Int("uiFps", c.ui_fps)
      .Num("uiScale", c.ui_scale, 3)
      .Bool("autoSaveProfiles", g.auto_save_profiles)
      .Int("autoSaveInterval", static_cast<int32_t>(g.auto_save_interval))
      .Bool("rememberWindowPos", c.remember_window_pos)
      .Bool("useRdtsc", c.use_rdtsc_timing)
      .Num("iconOpacity", g.icon_opacity, 3)
      // Recording lands later; until then nothing records.
      .Bool("seqRecording", false);
  if (!c.ct_accent.empty()) {
    o.Str("ct_bg", c.ct_bg)
        .Str("ct_sb", c.ct_sb)
        .Str("ct_card", c.ct_card)
        .Str("ct_tp", c.ct_tp)
        .Str("ct_ts", c.ct_ts)
        .Str("ct_accent", c.ct_accent)
        .Str("ct_icon", c.ct_icon);
  }
  if (!c.bg_anim_color.empty()) o.Str("bgAnimColor", c.bg_anim_color);
  if (c.text_gradient_enabled) {
    o.Bool("textGradientEnabled", true)
        .Str("textGradientA", c.text_gradient_a)
        .Str("textGradientB", c.text_gradient_b);
  }
  o.Bool("trackStatistics", g.track_statistics)
      .Bool("showNotifications", g.show_notifications)
      .Int("latencyJitterScore", jitter)
      .Bool("antiAfkEnabled", g.anti_afk_enabled)
      .Int("antiAfkIntervalMs", static_cast<int32_t>(g.anti_afk_interval_ms))
      .Int("antiAfkNudgePx", static_cast<int32_t>(g.anti_afk_nudge_px))
      .Bool("fpsUnlockEnabled", g.fps_unlock_enabled)
      .Int("fpsUnlockTarget", static_cast<int32_t>(g.fps_unlock_target))
      .Bool("fpsUnlockAuto", g.fps_unlock_auto)
      .Bool("latencyOptEnabled", g.latency_opt_enabled)
      .Bool("latencyOptAuto", g.latency_opt_auto)
      .Bool("autoRunOnLaunch", g.auto_run_on_launch)
      .Bool("startWithWindows", g.start_with_windows)
      .Int("seqUndoDepth", g_seq_undo_history.UndoDepth())
      .Int("seqRedoDepth", g_seq_undo_history.RedoDepth());
  std::string rules = "[";
  for (size_t i = 0; i < g.window_cps_rules.size(); ++i) {
    if (i != 0) rules += ',';
    rules += WindowRuleEntry(i, g.window_cps_rules[i]);
  }
  rules += ']';
  o.Raw("windowCpsRules", rules);
  return out;
}

void FillCpuInfo() {
  if (s_cpu_info.ready) return;
  s_cpu_info.ready = true;
#if defined(__x86_64__) || defined(__i386__)
  if (platform::Cpuid(0x80000000).eax >= 0x80000004) {
    std::string brand;
    for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
      const platform::CpuidRegs r = platform::Cpuid(leaf);
      for (const uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
        for (int b = 0; b < 4; ++b) brand += static_cast<char>((word >> (8 * b)) & 0xFF);
      }
    }
    brand = brand.substr(0, brand.find('\0'));
    brand.erase(0, brand.find_first_not_of(' ') == std::string::npos ? brand.size()
                                                                     : brand.find_first_not_of(' '));
    s_cpu_info.brand = brand.substr(0, 48);
  }
  if (platform::Cpuid(0x80000000).eax >= 0x80000007) {
    s_cpu_info.invariant_tsc = (platform::Cpuid(0x80000007).edx >> 8) & 1;
  }
#endif
  s_cpu_info.cores = static_cast<int32_t>(std::thread::hardware_concurrency());
}

std::string SysText(int32_t jitter) {
  FillCpuInfo();
  const GlobalConfig& g = g_global_config;
  const float resolution = PerfMode::state.resolution_us.load();
  std::string out = "{";
  Obj(&out)
      // The system sampler lands later; its figures stay at their start values until then.
      .Num("cpuPct", 0.0, 1)
      .Str("cpuBrand", s_cpu_info.brand)
      .Int("cores", s_cpu_info.cores)
      .Num("ramUsedMB", 0.0, 0)
      .Num("ramTotalMB", 0.0, 0)
      .Num("procMemMB", 0.0, 1)
      .Bool("tscStable", s_cpu_info.invariant_tsc)
      .Int("globalTheme", static_cast<int32_t>(g.global_theme))
      .Str("globalBgType", g.global_bg_anim_type)
      .Bool("trackStatistics", g.track_statistics)
      .Bool("showNotifications", g.show_notifications)
      .Int("latencyJitterScore", jitter)
      .Num("timerResUs", resolution > 0.0f ? resolution : 0.0, 1)
      .Bool("timerSet", PerfMode::state.resolution_raised.load())
      .Bool("prioritySet", false)
      .Num("cpuTempC", kNoTemperature, 1)
      .Num("gpuTempC", kNoTemperature, 1);
  out += '}';
  return out;
}

std::string DesktopText() {
  int32_t w = 0, h = 0;
  const std::vector<platform::Monitor> monitors = platform::ListMonitors();
  for (const platform::Monitor& m : monitors) {
    if (m.primary || (w == 0 && h == 0)) {
      w = m.right - m.left;
      h = m.bottom - m.top;
    }
  }
  return "{\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) +
         ",\"monitors\":" + std::to_string(monitors.size()) + ",\"remote\":false}";
}

std::string SeqsText() {
  const uint64_t version = g_seq_library.Version();
  // No run exists before sequence playback lands: the run signature is empty.
  const std::string signature;
  if (!s_seqs_cache.empty() && s_seqs_cache_version == version &&
      s_seqs_cache_signature == signature) {
    return s_seqs_cache;
  }
  std::string out = "[";
  bool first = true;
  for (const Sequence& sequence : g_seq_library.CopyAll()) {
    if (!first) out += ',';
    first = false;
    out += SequenceJson(sequence, false, false);
  }
  out += ']';
  s_seqs_cache = out;
  s_seqs_cache_version = version;
  s_seqs_cache_signature = signature;
  return out;
}

bool WindowInFront() {
  const platform::WindowId main = WebView2Bridge::main_window;
  return main != 0 && platform::ForegroundWindow() == main;
}

}  // namespace

const char* StepIcon(uint32_t type_code) {
  switch (type_code) {
    case 0: case 28: return "T";
    case 1: case 31: case 32: case 33: return "M";
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 17: case 34: case 39: return "C";
    case 9: return "S";
    case 10: case 11: case 12: case 22: return "K";
    case 13: case 35: case 36: return "A";
    case 14: case 37: return "D";
    case 15: case 38: return "I";
    case 16: case 29: case 30: return "W";
    case 18: return "N";
    case 19: return "R";
    case 20: case 45: return "?";
    case 21: case 43: case 44: case 46: return "V";
    case 23: return "P";
    case 24: return "\xE2\x86\xBB";
    case 25: return "\xE2\x86\xA9";
    case 26: case 49: case 51: return "\xE2\x97\x8E";
    case 27: return "\xE2\x9C\x95";
    case 40: return "\xE2\x86\xAA";
    case 41: return "\xE2\x86\xBA";
    case 42: return "\xE2\xAC\x9B";
    case 47: return "\xE2\x99\xAA";
    case 48: return "\xE2\x96\xB6";
    case 50: return "\xF0\x9F\x92\xAC";
    default: return "K";
  }
}

std::string UIntArrayJson(const std::vector<uint32_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(values[i]);
  }
  out += ']';
  return out;
}

std::string StepJson(const SeqAction& a) {
  const auto code = static_cast<uint32_t>(a.type);
  std::string out = "{";
  Obj o(&out);
  o.Int("type", code)
      .Int("x", a.x)
      .Int("y", a.y)
      .Int("vk", a.vk)
      .Str("vk_name", a.vk_name)
      .Int("delay_ms", a.delay_ms)
      .Int("scroll_delta", a.scroll_delta)
      .Bool("absolute_pos", a.absolute_pos)
      .Bool("click_use_pos", a.click_use_pos)
      .Str("label", a.Describe())
      .Raw("icon", std::string("\"") + StepIcon(code) + "\"")
      .Str("text_to_type", a.text_to_type);
  const auto color = [&] {
    o.Int("detect_x", a.detect_x).Int("detect_y", a.detect_y)
        .Int("detect_r", unsigned{a.detect_r}).Int("detect_g", unsigned{a.detect_g})
        .Int("detect_b", unsigned{a.detect_b}).Int("detect_tolerance", a.detect_tolerance);
  };
  const auto cac = [&] {
    o.Int("cac_x", a.cac_x).Int("cac_y", a.cac_y).Int("cac_w", a.cac_w).Int("cac_h", a.cac_h)
        .Int("cac_r", unsigned{a.cac_r}).Int("cac_g", unsigned{a.cac_g})
        .Int("cac_b", unsigned{a.cac_b}).Int("cac_tol", a.cac_tol);
  };
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 17:
      o.Bool("smooth", a.smooth).Int("smooth_ms", a.smooth_ms)
          .Int("smooth_click_delay_ms", a.smooth_click_delay_ms);
      break;
    case 9: o.Int("scroll_amount", a.scroll_amount); break;
    case 14:
      o.Int("detect_x", a.detect_x).Int("detect_y", a.detect_y)
          .Int("detect_r", unsigned{a.detect_r}).Int("detect_g", unsigned{a.detect_g})
          .Int("detect_b", unsigned{a.detect_b}).Int("detect_tolerance", a.detect_tolerance)
          .Int("detect_action", a.detect_action).Int("detect_timeout_ms", a.detect_timeout_ms)
          .Int("detect_on_match", a.detect_on_match).Int("detect_pos_mode", a.detect_pos_mode)
          .Int("detect_scan_w", a.detect_scan_w).Int("detect_scan_h", a.detect_scan_h)
          .Int("detect_poll_ms", a.detect_poll_ms).Int("detect_hits_required", a.detect_hits_required)
          .Str("detect_wh_url", a.detect_wh_url).Str("detect_wh_msg", a.detect_wh_msg);
      break;
    case 15:
      o.Int("img_x", a.img_x).Int("img_y", a.img_y).Int("img_w", a.img_w).Int("img_h", a.img_h)
          .Int("img_tolerance", a.img_tolerance).Int("img_action", a.img_action)
          .Int("img_timeout_ms", a.img_timeout_ms).Int("img_match_pct", a.img_match_pct)
          .Str("img_pixels_hex", "");
      break;
    case 16:
      o.Int("ocr_x", a.ocr_x).Int("ocr_y", a.ocr_y).Int("ocr_w", a.ocr_w).Int("ocr_h", a.ocr_h)
          .Int("ocr_match_mode", a.ocr_match_mode).Bool("ocr_case_sensitive", a.ocr_case_sensitive)
          .Int("ocr_action", a.ocr_action).Int("ocr_timeout_ms", a.ocr_timeout_ms)
          .Int("ocr_on_found", a.ocr_on_found).Str("ocr_text", a.ocr_text);
      break;
    case 18: o.Str("wh_url", a.wh_url).Str("wh_message", a.wh_message); break;
    case 19:
      o.Int("play_seq_loop_mode", a.play_seq_loop_mode).Int("play_seq_repeat_n", a.play_seq_repeat_n)
          .Bool("play_seq_wait", a.play_seq_wait).Bool("play_seq_stop", a.play_seq_stop)
          .Str("play_seq_id", a.play_seq_id).Str("play_seq_name", a.play_seq_name);
      break;
    case 20:
      o.Int("if_condition", a.if_condition).Int("if_skip_count", a.if_skip_count);
      color();
      break;
    case 21:
      o.Int("scroll_dir", a.scroll_dir).Int("scroll_interval_ms", a.scroll_interval_ms)
          .Int("scroll_timeout_ms", a.scroll_timeout_ms).Int("scroll_condition", a.scroll_condition);
      color();
      break;
    case 22: {
      o.Int("combo_hold_ms", a.combo_hold_ms);
      std::string combo = "[";
      for (size_t i = 0; i < a.combo_vks.size(); ++i) {
        if (i != 0) combo += ',';
        combo += "{\"vk\":" + std::to_string(a.combo_vks[i]) + ",\"name\":\"" +
                 Esc(i < a.combo_vk_names.size() ? a.combo_vk_names[i] : std::string()) + "\"}";
      }
      combo += ']';
      o.Raw("combo_vks", combo);
      break;
    }
    case 23:
      o.Int("px_x", a.px_x).Int("px_y", a.px_y).Int("px_w", a.px_w).Int("px_h", a.px_h)
          .Int("px_threshold", a.px_threshold).Int("px_pct", a.px_pct)
          .Int("px_action", a.px_action).Int("px_timeout_ms", a.px_timeout_ms);
      break;
    case 24: o.Int("loop_count", a.loop_count); break;
    case 26: case 27: o.Int("proc_pid", a.proc_pid).Str("proc_name", a.proc_name); break;
    case 28: o.Int("delay_jitter_ms", a.delay_jitter_ms); break;
    case 29: o.Int("wait_timeout_ms", a.wait_timeout_ms).Str("wait_window_title", a.wait_window_title); break;
    case 30: o.Int("wait_timeout_ms", a.wait_timeout_ms).Str("wait_proc_name", a.wait_proc_name); break;
    case 31: o.Int("jitter_radius", a.jitter_radius); break;
    case 32: case 33: o.Int("mouse_pos_slot", a.mouse_pos_slot); break;
    case 34:
      cac();
      o.Int("cac_btn", a.cac_btn).Int("detect_poll_ms", a.detect_poll_ms)
          .Int("detect_timeout_ms", a.detect_timeout_ms);
      break;
    case 37:
      color();
      o.Int("detect_action", a.detect_action).Int("detect_poll_ms", a.detect_poll_ms)
          .Int("wait_timeout_ms", a.wait_timeout_ms);
      break;
    case 38:
      o.Int("img_x", a.img_x).Int("img_y", a.img_y).Int("img_w", a.img_w).Int("img_h", a.img_h)
          .Int("img_tolerance", a.img_tolerance).Int("img_match_pct", a.img_match_pct)
          .Int("wait_timeout_ms", a.wait_timeout_ms).Str("img_pixels_hex", "");
      break;
    case 39:
      o.Int("find_click_btn", a.find_click_btn).Int("find_click_type", a.find_click_type);
      cac();
      o.Int("detect_poll_ms", a.detect_poll_ms).Int("detect_timeout_ms", a.detect_timeout_ms)
          .Int("ocr_match_mode", a.ocr_match_mode).Str("ocr_text", a.ocr_text);
      break;
    case 42: o.Str("play_seq_id", a.play_seq_id).Str("play_seq_name", a.play_seq_name); break;
    case 43: case 44: o.Int("var_value", a.var_value).Str("var_name", a.var_name); break;
    case 45:
      o.Int("var_cond", a.var_cond).Int("var_cmp", a.var_cmp)
          .Int("if_skip_count", a.if_skip_count).Str("var_name", a.var_name);
      break;
    case 46: o.Int("var_min", a.var_min).Int("var_max", a.var_max).Str("var_name", a.var_name); break;
    case 47: o.Int("beep_freq", a.beep_freq).Int("beep_dur_ms", a.beep_dur_ms); break;
    case 48:
      o.Bool("launch_wait", a.launch_wait).Str("launch_path", a.launch_path)
          .Str("launch_args", a.launch_args);
      break;
    case 49:
      o.Int("win_action", a.win_action).Int("win_x", a.win_x).Int("win_y", a.win_y)
          .Int("win_w", a.win_w).Int("win_h", a.win_h).Str("proc_name", a.proc_name);
      break;
    case 50: o.Int("tooltip_dur_ms", a.tooltip_dur_ms).Str("tooltip_text", a.tooltip_text); break;
    case 51:
      o.Int("proc_win_action", a.proc_win_action).Int("proc_win_vk", a.proc_win_vk)
          .Int("proc_win_key_count", a.proc_win_key_count)
          .Int("proc_win_pre_delay", a.proc_win_pre_delay)
          .Int("proc_win_key_delay", a.proc_win_key_delay).Str("proc_name", a.proc_name);
      break;
    default: break;
  }
  out += '}';
  return out;
}

std::string SequenceJson(const Sequence& s, bool running, bool paused) {
  std::string out = "{";
  Obj o(&out);
  o.Str("id", s.id)
      .Str("name", s.name)
      .Str("group", s.group)
      .Int("trigger_key", s.trigger_key)
      .Int("trigger_modifier", s.trigger_modifier)
      .Str("trigger_key_name", s.trigger_key_name)
      .Int("loop_mode", static_cast<int>(s.loop_mode))
      .Int("repeat_count", s.repeat_count)
      .Bool("enabled", s.enabled)
      .Bool("running", running)
      .Bool("paused", paused)
      .Int("activation_mode", static_cast<int>(s.activation_mode))
      .Bool("schedule_enabled", s.schedule_enabled)
      .Int("schedule_hour", s.schedule_hour)
      .Int("schedule_minute", s.schedule_minute)
      .Int("max_runtime_sec", s.max_runtime_sec)
      .Bool("warn_destructive", s.warn_destructive)
      .Bool("auto_scale", s.auto_scale)
      .Int("base_res_monitors", s.base_res_monitors)
      .Int("base_res_width", s.base_res_width)
      .Int("base_res_height", s.base_res_height)
      .Str("on_finish_seq_id", s.on_finish_seq_id)
      .Str("on_finish_seq_name", s.on_finish_seq_name);
  std::string steps = "[";
  for (size_t i = 0; i < s.actions.size(); ++i) {
    if (i != 0) steps += ',';
    steps += StepJson(s.actions[i]);
  }
  steps += ']';
  o.Raw("actions", steps);
  out += '}';
  return out;
}

void Send(bool forced) {
  if (!WebView2Bridge::ready.load()) return;
  const uint64_t now_ms = platform::TickCountMs();
  if (!forced && !WindowInFront()) {
    const uint64_t interval = ClickEngine::running.load() ? 200 : 10000;
    if (s_last_throttled_send != 0 && now_ms - s_last_throttled_send < interval) return;
    s_last_throttled_send = now_ms;
  }
  const uint64_t hz = Hz();
  const uint64_t now = platform::ReadTsc();
  const std::string header = Header(now, hz);
  Store& store = *Store::instance;

  const Profile current = store.CopyCurrentSettings();
  std::string outputs = "[";
  for (size_t i = 0; i < current.cfg.outputs.size(); ++i) {
    if (i != 0) outputs += ',';
    outputs += OutputEntry(i, current.cfg.outputs[i], now, hz);
  }
  outputs += ']';

  std::string games = "[";
  const std::vector<GameProfile> game_profiles = store.CopyGameProfiles();
  for (size_t i = 0; i < game_profiles.size(); ++i) {
    if (i != 0) games += ',';
    games += GameProfileEntry(i, game_profiles[i]);
  }
  games += ']';

  const int32_t jitter = JitterScore(now_ms);
  const std::string config = ConfigText(current, jitter);

  std::string profiles = "[";
  const std::vector<ProfileSummary> summaries = store.ProfileSummaries();
  for (size_t i = 0; i < summaries.size(); ++i) {
    if (i != 0) profiles += ',';
    profiles += ProfileEntry(i, summaries[i]);
  }
  profiles += ']';
  const uint64_t current_index = store.CurrentIndex();

  const std::string toasts = DrainToJson(g_toast_manager);
  std::string logs;
  const uint64_t log_version = g_activity_log.version.load();
  if (forced || log_version != s_last_log_version) {
    logs = g_activity_log.ToJson();
    s_last_log_version = log_version;
  }
  const std::string seqs = SeqsText();

  std::string presets = "[";
  for (size_t i = 0; i < g_global_config.appearance_presets.size(); ++i) {
    if (i != 0) presets += ',';
    presets += PresetEntry(i, g_global_config.appearance_presets[i]);
  }
  presets += ']';
  const std::string sys = SysText(jitter);

  std::string message;
  message.reserve(header.size() + outputs.size() + profiles.size() + games.size() +
                  config.size() + sys.size() + toasts.size() + logs.size() + seqs.size() +
                  presets.size() + 4736);
  message += header;
  message += "\"outputs\":";
  message += outputs;
  message += ",\"profiles\":";
  message += profiles;
  message += ",\"currentProfile\":" + std::to_string(current_index) + ",";
  message += "\"gameProfiles\":";
  message += games;
  message += ",\"config\":{";
  message += config;
  message += "},\"sys\":";
  message += sys;
  message += ",\"toasts\":";
  message += toasts;
  if (!logs.empty()) {
    message += ",\"logs\":";
    message += logs;
  }
  message += ",\"desktop\":" + DesktopText();
  message += ",\"seqs\":";
  message += seqs;
  message += ",\"appearancePresets\":";
  message += presets;
  message += '}';
  // Toasts and log entries carry texts from anywhere; keep the message readable as a whole.
  if (!platform::IsValidUtf8(message)) message = WideToUtf8(Utf8ToWide(message));
  WebView2Bridge::PostJson(message);

  if (g_latency_stats.total.load() > 0 && now_ms - s_last_latency_post >= 1000) {
    s_last_latency_post = now_ms;
    WebView2Bridge::PostJson(g_latency_stats.ToJson());
  }
  // A finished key capture reaches the page once, right after the state that already holds it.
  if (const std::optional<std::string> captured = KeyCapture::TakeResultMessage()) {
    WebView2Bridge::PostJson(*captured);
  }
}

void ResetForTesting() {
  s_last_throttled_send = 0;
  s_last_log_version = 0;
  s_seqs_cache.clear();
  s_seqs_cache_version = 0;
  s_seqs_cache_signature.clear();
  s_jitter_score = 0;
  s_jitter_score_time = 0;
  s_last_latency_post = 0;
  push_requested.store(false);
}

}  // namespace StateMessage
