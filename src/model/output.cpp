#include "model/output.h"

#include <algorithm>

#include "model/json_read.h"
#include "model/key_names.h"

using JsonRead::Json;
using JsonRead::Read;

namespace {

// A key whose value is an object; anything else counts as missing.
const Json* SubObject(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

// Rates of a CPS sequence: numbers only (others skipped), each as a signed 32-bit value with
// negatives raised to 0.
void ReadRateList(const Json& list, std::vector<uint32_t>& out) {
  for (const Json& element : list) {
    if (!element.is_number()) continue;
    const int32_t v = JsonRead::Convert<int32_t>(element);
    out.push_back(v < 0 ? 0u : static_cast<uint32_t>(v));
  }
}

// The name of an optional key: "None" for no key.
std::string OptionalKeyName(uint32_t code) { return code == 0 ? std::string("None") : KeyNames::ToString(code); }

void ClampRate(uint32_t& cps) { cps = std::clamp(cps, 1u, 1000000u); }

}  // namespace

// --- InputVariance ---------------------------------------------------------------------------

InputVariance InputVariance::FromJson(const Json& j) {
  InputVariance v;
  Read(j, "enable_extra_info_rand", v.enable_extra_info_rand);
  Read(j, "enable_timing_noise", v.enable_timing_noise);
  Read(j, "timing_noise_range_us", v.timing_noise_range_us);
  Read(j, "enable_natural_hold", v.enable_natural_hold);
  Read(j, "natural_hold_min_us", v.natural_hold_min_us);
  Read(j, "natural_hold_max_us", v.natural_hold_max_us);
  v.Clamp();
  return v;
}

void InputVariance::Clamp() {
  timing_noise_range_us = std::min(timing_noise_range_us, 5000u);
  natural_hold_min_us = std::clamp(natural_hold_min_us, 1000u, 500000u);
  natural_hold_max_us = std::min(std::max(natural_hold_max_us, natural_hold_min_us), 500000u);
}

Json InputVariance::ToJson() const {
  Json j = Json::object();
  j["enable_extra_info_rand"] = enable_extra_info_rand;
  j["enable_timing_noise"] = enable_timing_noise;
  j["timing_noise_range_us"] = timing_noise_range_us;
  j["enable_natural_hold"] = enable_natural_hold;
  j["natural_hold_min_us"] = natural_hold_min_us;
  j["natural_hold_max_us"] = natural_hold_max_us;
  return j;
}

// --- RegionGuard, IdleTrigger ------------------------------------------------------------------

Json RegionGuard::ToJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["x"] = x;
  j["y"] = y;
  j["w"] = w;
  j["h"] = h;
  return j;
}

Json IdleTrigger::ToJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["delay_ms"] = delay_ms;
  j["stop_on_move"] = stop_on_move;
  j["reset_on_resume"] = reset_on_resume;
  return j;
}

// --- ClipboardCycle::Config ----------------------------------------------------------------------

namespace ClipboardCycle {

Config FromJson(const Json& j) {
  Config c;
  Read(j, "enabled", c.enabled);
  Read(j, "paste", c.paste);
  Read(j, "counter", c.counter);
  if (const auto it = j.find("snippets"); it != j.end() && it->is_array()) {
    for (const Json& s : *it) {
      if (s.is_string()) c.snippets.push_back(s.get<std::string>());
    }
  }
  return c;
}

Json Config::ToJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["paste"] = paste;
  j["counter"] = counter;
  j["snippets"] = snippets;
  return j;
}

}  // namespace ClipboardCycle

// --- Output ------------------------------------------------------------------------------------

Output Output::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  Output o;
  Read(j, "name", o.name);
  Read(j, "group", o.group);
  Read(j, "dot_color", o.dot_color);
  o.display_name = JsonRead::Get(j, "display_name", o.name);
  Read(j, "kind", o.kind);
  Read(j, "vk", o.vk);
  Read(j, "key_name", o.key_name);
  Read(j, "enabled", o.enabled);
  Read(j, "cps", o.cps);
  Read(j, "hold_mode", o.hold_mode);
  Read(j, "activation_key", o.activation_key);
  Read(j, "lock_key", o.lock_key);
  o.activation_key_name =
      JsonRead::Get(j, "activation_key_name", o.activation_key ? KeyNames::ToString(o.activation_key) : "Global");
  Read(j, "jitter_percent", o.jitter_percent);
  Read(j, "drift_percent", o.drift_percent);
  Read(j, "offset_ms", o.offset_ms);
  Read(j, "enable_jitter", o.enable_jitter);
  Read(j, "enable_humanization", o.enable_humanization);
  Read(j, "enable_pattern_randomization", o.enable_pattern_randomization);
  Read(j, "enable_cps_drift", o.enable_cps_drift);
  Read(j, "jitter_amount", o.jitter_amount);
  Read(j, "burst_enabled", o.burst_enabled);
  Read(j, "burst_count", o.burst_count);
  Read(j, "burst_cps", o.burst_cps);
  Read(j, "burst_key", o.burst_key);
  o.burst_key_name = JsonRead::Get(j, "burst_key_name", OptionalKeyName(o.burst_key));
  Read(j, "boost_enabled", o.boost_enabled);
  Read(j, "boost_key", o.boost_key);
  o.boost_key_name = JsonRead::Get(j, "boost_key_name", OptionalKeyName(o.boost_key));
  Read(j, "boost_cps", o.boost_cps);
  ClampRate(o.boost_cps);
  o.click_mode = static_cast<uint8_t>(JsonRead::Get<int32_t>(j, "click_mode", o.click_mode));
  Read(j, "multi_click_gap_us", o.multi_click_gap_us);
  Read(j, "mouse_down_only", o.mouse_down_only);
  Read(j, "key_down_only", o.key_down_only);
  Read(j, "drag_click_mode", o.drag_click_mode);
  Read(j, "drag_reinject_us", o.drag_reinject_us);
  Read(j, "butterfly_mode", o.butterfly_mode);
  // Limited before it is narrowed, so 300 gives 10 rather than 300 mod 256.
  const int32_t scroll = JsonRead::Get<int32_t>(j, "scroll_amount", o.scroll_amount);
  o.scroll_amount = static_cast<uint8_t>(std::clamp(scroll, 1, 10));
  Read(j, "auto_stop_enabled", o.auto_stop_enabled);
  Read(j, "auto_stop_count", o.auto_stop_count);
  Read(j, "stagger_delay_ms", o.stagger_delay_ms);
  Read(j, "output_color_r", o.output_color_r);
  Read(j, "output_color_g", o.output_color_g);
  Read(j, "output_color_b", o.output_color_b);
  o.chord_modifier = static_cast<uint8_t>(JsonRead::Get<int32_t>(j, "chord_modifier", o.chord_modifier));
  Read(j, "enable_micro_drift", o.enable_micro_drift);
  Read(j, "micro_drift_pixels", o.micro_drift_pixels);
  Read(j, "enable_variable_hold", o.enable_variable_hold);
  Read(j, "hold_duration_min_us", o.hold_duration_min_us);
  Read(j, "hold_duration_max_us", o.hold_duration_max_us);
  Read(j, "adaptive_cps_enabled", o.adaptive_cps_enabled);
  Read(j, "adaptive_cps_min", o.adaptive_cps_min);
  Read(j, "adaptive_cps_max", o.adaptive_cps_max);
  Read(j, "sequence_enabled", o.sequence_enabled);

  if (const auto it = j.find("sequence_cps_list"); it != j.end() && it->is_array()) {
    ReadRateList(*it, o.sequence_cps_list);
  }
  if (const auto it = j.find("sequence_delay_list"); it != j.end() && it->is_array()) {
    ReadRateList(*it, o.sequence_delay_list);
  } else if (j.contains("sequence_delay_ms")) {
    // Older files kept one delay for every step.
    const uint32_t delay = JsonRead::Get<uint32_t>(j, "sequence_delay_ms", 0);
    o.sequence_delay_list.assign(o.sequence_cps_list.size(), delay);
  }
  if (o.sequence_delay_list.size() < o.sequence_cps_list.size()) {
    o.sequence_delay_list.resize(o.sequence_cps_list.size(), 0);
  }

  Read(j, "enable_warmup_delay", o.enable_warmup_delay);
  Read(j, "warmup_delay_ms", o.warmup_delay_ms);
  Read(j, "enable_rhythm", o.enable_rhythm);
  Read(j, "rhythm_clicks", o.rhythm_clicks);
  Read(j, "rhythm_pause_ms", o.rhythm_pause_ms);

  if (const Json* iv = SubObject(j, "input_variance")) {
    o.input_variance = InputVariance::FromJson(*iv);
  } else if (const Json* old = SubObject(j, "anti_detect")) {
    o.input_variance = InputVariance::FromJson(*old);
  }
  if (const Json* rg = SubObject(j, "region_guard")) {
    Read(*rg, "enabled", o.region_guard.enabled);
    Read(*rg, "x", o.region_guard.x);
    Read(*rg, "y", o.region_guard.y);
    Read(*rg, "w", o.region_guard.w);
    Read(*rg, "h", o.region_guard.h);
    o.region_guard.w = std::max(o.region_guard.w, 1);
    o.region_guard.h = std::max(o.region_guard.h, 1);
  }
  if (const Json* it = SubObject(j, "idle_trigger")) {
    Read(*it, "enabled", o.idle_trigger.enabled);
    Read(*it, "delay_ms", o.idle_trigger.delay_ms);
    Read(*it, "stop_on_move", o.idle_trigger.stop_on_move);
    Read(*it, "reset_on_resume", o.idle_trigger.reset_on_resume);
    o.idle_trigger.delay_ms = std::clamp(o.idle_trigger.delay_ms, 500u, 3600000u);
  }
  if (const Json* cc = SubObject(j, "clipboard_cycle")) {
    o.clipboard_cycle = ClipboardCycle::FromJson(*cc);
  }

  Read(j, "cursor_lock", o.cursor_lock);
  o.Clamp();
  return o;
}

void Output::Clamp() {
  ClampRate(cps);
  jitter_percent = std::min(jitter_percent, 50u);
  drift_percent = std::min(drift_percent, 50u);
  offset_ms = std::clamp(offset_ms, -200, 200);
  jitter_amount = std::clamp(jitter_amount, 1, 10);
  burst_count = std::clamp(burst_count, 1u, 5000u);
  ClampRate(burst_cps);
  if (click_mode > 2) click_mode = 0;
  multi_click_gap_us = std::min(multi_click_gap_us, 500000u);
  drag_reinject_us = std::clamp(drag_reinject_us, 100u, 100000u);
  scroll_amount = std::clamp<uint8_t>(scroll_amount, 1, 10);
  auto_stop_count = std::max<uint64_t>(auto_stop_count, 1);
  stagger_delay_ms = std::min(stagger_delay_ms, 10000u);
  chord_modifier = std::min<uint8_t>(chord_modifier, 3);
  micro_drift_pixels = std::clamp(micro_drift_pixels, 1, 5);
  hold_duration_min_us = std::clamp(hold_duration_min_us, 100u, 50000u);
  hold_duration_max_us = std::min(std::max(hold_duration_max_us, hold_duration_min_us), 100000u);
  warmup_delay_ms = std::min(warmup_delay_ms, 30000u);
  rhythm_clicks = std::clamp(rhythm_clicks, 1u, 1000u);
  rhythm_pause_ms = std::clamp(rhythm_pause_ms, 10u, 10000u);
  ClampRate(adaptive_cps_min);
  adaptive_cps_max = std::min(std::max(adaptive_cps_max, adaptive_cps_min), 1000000u);
  ClampRate(boost_cps);
  input_variance.Clamp();
  region_guard.w = std::max(region_guard.w, 1);
  region_guard.h = std::max(region_guard.h, 1);
  idle_trigger.delay_ms = std::clamp(idle_trigger.delay_ms, 500u, 3600000u);

  if (key_name.empty() || key_name == "Unknown") key_name = KeyNames::ToString(vk);
  if (display_name.empty()) display_name = name;
  if (activation_key == 0) {
    activation_key_name = "Global";
  } else if (activation_key_name.empty()) {
    activation_key_name = KeyNames::ToString(activation_key);
  }
  if (burst_key == 0 || burst_key_name.empty()) burst_key_name = OptionalKeyName(burst_key);
  if (boost_key == 0 || boost_key_name.empty()) boost_key_name = OptionalKeyName(boost_key);
  ApplyKindRule();
}

void Output::ApplyKindRule() {
  if (IsWheel()) return;
  kind = KeyNames::IsMouseButton(vk) ? kMouseButton : kKey;
}

void Output::SetKey(uint32_t code) {
  vk = code;
  key_name = KeyNames::ToString(code);
  ApplyKindRule();
}

void Output::SetActivationKey(uint32_t code) {
  activation_key = code;
  activation_key_name = code == 0 ? std::string("Global") : KeyNames::ToString(code);
}

Json Output::ToJson() const {
  Json j = Json::object();
  j["name"] = name;
  j["group"] = group;
  j["dot_color"] = dot_color;
  j["display_name"] = display_name;
  j["kind"] = kind;
  j["vk"] = vk;
  j["key_name"] = key_name;
  j["enabled"] = enabled;
  j["cps"] = cps;
  j["hold_mode"] = hold_mode;
  j["activation_key"] = activation_key;
  j["activation_key_name"] = activation_key_name;
  j["lock_key"] = lock_key;
  j["jitter_percent"] = jitter_percent;
  j["drift_percent"] = drift_percent;
  j["offset_ms"] = offset_ms;
  j["enable_jitter"] = enable_jitter;
  j["enable_humanization"] = enable_humanization;
  j["enable_pattern_randomization"] = enable_pattern_randomization;
  j["enable_cps_drift"] = enable_cps_drift;
  j["jitter_amount"] = jitter_amount;
  j["burst_enabled"] = burst_enabled;
  j["burst_count"] = burst_count;
  j["burst_cps"] = burst_cps;
  j["burst_key"] = burst_key;
  j["burst_key_name"] = burst_key_name;
  j["boost_enabled"] = boost_enabled;
  j["boost_key"] = boost_key;
  j["boost_key_name"] = boost_key_name;
  j["boost_cps"] = boost_cps;
  j["click_mode"] = click_mode;
  j["multi_click_gap_us"] = multi_click_gap_us;
  j["mouse_down_only"] = mouse_down_only;
  j["key_down_only"] = key_down_only;
  j["drag_click_mode"] = drag_click_mode;
  j["drag_reinject_us"] = drag_reinject_us;
  j["butterfly_mode"] = butterfly_mode;
  j["scroll_amount"] = scroll_amount;
  j["auto_stop_enabled"] = auto_stop_enabled;
  j["auto_stop_count"] = auto_stop_count;
  j["stagger_delay_ms"] = stagger_delay_ms;
  j["output_color_r"] = JsonRead::Widen(output_color_r);
  j["output_color_g"] = JsonRead::Widen(output_color_g);
  j["output_color_b"] = JsonRead::Widen(output_color_b);
  j["chord_modifier"] = chord_modifier;
  j["enable_micro_drift"] = enable_micro_drift;
  j["micro_drift_pixels"] = micro_drift_pixels;
  j["enable_variable_hold"] = enable_variable_hold;
  j["hold_duration_min_us"] = hold_duration_min_us;
  j["hold_duration_max_us"] = hold_duration_max_us;
  j["adaptive_cps_enabled"] = adaptive_cps_enabled;
  j["adaptive_cps_min"] = adaptive_cps_min;
  j["adaptive_cps_max"] = adaptive_cps_max;
  j["sequence_enabled"] = sequence_enabled;
  j["sequence_cps_list"] = sequence_cps_list;
  j["sequence_delay_list"] = sequence_delay_list;
  j["sequence_step"] = sequence_step;
  j["warmup_delay_ms"] = warmup_delay_ms;
  j["enable_warmup_delay"] = enable_warmup_delay;
  j["enable_rhythm"] = enable_rhythm;
  j["rhythm_clicks"] = rhythm_clicks;
  j["rhythm_pause_ms"] = rhythm_pause_ms;
  j["input_variance"] = input_variance.ToJson();
  j["region_guard"] = region_guard.ToJson();
  j["idle_trigger"] = idle_trigger.ToJson();
  j["clipboard_cycle"] = clipboard_cycle.ToJson();
  j["cursor_lock"] = cursor_lock;
  return j;
}

std::vector<Output> OutputsFromJson(const Json& list) {
  std::vector<Output> outputs;
  for (const Json& element : list) outputs.push_back(Output::FromJson(element));
  return outputs;
}

Json OutputsToJson(const std::vector<Output>& outputs) {
  Json list = Json::array();
  for (const Output& o : outputs) list.push_back(o.ToJson());
  return list;
}
