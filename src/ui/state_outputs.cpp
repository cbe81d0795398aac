// The state message's "outputs": each output of the active profile with its live figures.
#include "engine/click_stats.h"
#include "engine/key_state.h"
#include "ui/state_json.h"
#include "ui/state_message.h"
#include "ui/state_parts.h"

namespace StateMessage {
namespace {

// An entry this long or longer gives way to its short form.
constexpr size_t kOutputLimit = 8192;

// Builds one entry in two stages: first everything except the clipboard snippets, then, after the
// size check, the snippets. The check may swap the first stage for a short form, and the ending is
// shared by both.
std::string OutputEntry(size_t i, const Output& output, uint64_t now, uint64_t hz) {
  std::string out = "{";
  Obj o(&out);
  // Outputs past the tracked count have no ring in the statistics, so their live figures are 0 and
  // rings is not indexed out of range.
  const bool tracked = i < ClickStats::kTrackedOutputs;
  // The window is `hz` ticks, one second, so the count is already clicks per second: 12 clicks in
  // it show as 12.00.
  const double live = tracked && hz != 0 ? static_cast<double>(g_click_stats.CountSteady(i, now, hz)) : 0.0;
  const uint64_t clicks = tracked ? g_click_stats.rings[i].clicks.load() : 0;
  // Key 0 means no boost key, and the bound of 256 is tested before the key is used as an index
  // into the activation table.
  const bool boost_active = output.boost_enabled && output.boost_key != 0 && output.boost_key < 256 &&
                            KeyState::Activation[output.boost_key].load() != 0;
  // `o` appends straight into `out`, so the order of these calls is the order of the keys in the
  // text.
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
  // Written by hand because the string stays open: its contents are appended further down, after
  // the size is known.
  out += ",\"clipSnippets\":\"";
  // Measures the entry without its snippets, so long snippets alone do not cause the short form;
  // long names or long sequence lists can. At 8191 bytes the full entry stays, at 8192 it is
  // replaced.
  if (out.size() >= kOutputLimit) {
    out = "{";
    // A fresh Obj is needed, since `o` has already written a pair and would put a comma right
    // after the new brace.
    Obj s(&out);
    // The name is made from the position, "Output 1" for index 0, and the key name is left empty,
    // so no text from the profile can make this form long.
    s.Int("index", i)
        .Str("name", "Output " + std::to_string(i + 1))
        .Str("keyName", "")
        .Int("vk", output.vk)
        .Num("cps", output.cps, 2)
        .Bool("enabled", output.enabled);
    // Opens the same string as the full form, so the code below can finish either one.
    out += ",\"clipSnippets\":\"";
  }
  // Snippets travel as one string joined by newlines: "a" and "b" become a, newline, b. No
  // snippets leaves the string empty.
  std::string snippets;
  for (size_t k = 0; k < output.clipboard_cycle.snippets.size(); ++k) {
    if (k != 0) snippets += '\n';
    snippets += output.clipboard_cycle.snippets[k];
  }
  // Escaped after joining, so the separators are escaped along with the text and the JSON string
  // stays valid.
  out += Esc(snippets);
  out += "\"}";
  return out;
}

}  // namespace

// Entries follow the profile's order, and that position is also the index into the click
// statistics. All of them use the same `now`, so their live rates cover the same second. A list
// without outputs gives "[]".
std::string OutputsText(const std::vector<Output>& outputs, uint64_t now, uint64_t hz) {
  return ArrayOf(outputs, [&](size_t i, const Output& output) { return OutputEntry(i, output, now, hz); });
}

// The sequence lists in OutputEntry go through here and are inserted with Raw, since the result is
// already JSON and must not be quoted. The values 5 and 10 give "[5,10]".
std::string UIntArrayJson(const std::vector<uint32_t>& values) {
  return ArrayOf(values, [](size_t, uint32_t value) { return std::to_string(value); });
}

}  // namespace StateMessage
