/*
 * Reads, repairs and writes the settings of an output and its nested records as JSON. Each record
 * has one field list, a template that hands keys and fields to a visitor; Reader fills the fields
 * from JSON and Writer stores them in a new object, so both directions share the same keys.
 * Output::FromJson runs the list first and Clamp afterwards, because Clamp has rules that span
 * several fields. ToJson writes the fields as they stand, without clamping. The order of the rows
 * matters where one field's value is derived from another's.
 */
#include "model/output.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "model/json_read.h"
#include "model/key_names.h"
#include "model/record_fields.h"
#include "model/setting_limits.h"

using JsonRead::Json;
using RecordFields::LimitedBy;
using RecordFields::OrElse;
using RecordFields::SubObject;
using RecordFields::WriteOnly;

namespace {

// The name of an optional key: "None" for no key.
std::string OptionalKeyName(uint32_t code) { return code == 0 ? std::string("None") : KeyNames::ToString(code); }

// A field's row, found when the program is built.
consteval const SettingLimits::Limit& Row(std::string_view key) { return SettingLimits::Output(key); }
// The bounds the reader keeps each entry of one of an output's lists in.
consteval const SettingLimits::Range& EntryBounds(std::string_view key) { return SettingLimits::List(key).reader; }

// The bounds the reader and the repair keep a field in.
consteval const SettingLimits::Range& Bounds(std::string_view key) { return Row(key).reader; }

// field brought into the bounds of its row; a field that had to be moved is a repair, noted under
// its key in the file ("w" of "region_guard.w").
template <class T>
void Keep(T& field, const SettingLimits::Limit& row) {
  // For a key without a dot, rfind gives npos and npos + 1 wraps to 0, so "cps" stays whole.
  const std::string_view key = row.key.substr(row.key.rfind('.') + 1);
  field = RecordFields::KeptIn(field, SettingLimits::Low<T>(row.reader), SettingLimits::High<T>(row.reader), key);
}

// A field that the repair raises to at least another one's value before its own bounds apply.
template <class T>
void KeepAtLeast(T& field, T floor, const SettingLimits::Limit& row) {
  // The floor comes first so that the row's bounds have the last word: a floor of 900 lifts 400 to
  // 900, and the clamp then applies to 900.
  field = SettingLimits::Clamp(std::max(field, floor), row.reader);
}

// The delays of a CPS sequence, read after its rates.
template <class List>
struct DelaysOf {
  // Both members are references into the record, so this must not outlive it. The rates come along
  // because their count decides how many delays are needed.
  List& delays;
  List& rates;
};
// Deduces List with its const: a const Output gives DelaysOf<const std::vector<uint32_t>>, the
// type that Writer's overload takes, and a mutable one gives the type that Reader takes.
template <class List>
DelaysOf(List&, List&) -> DelaysOf<List>;

// The fields of each record, in the order the reader takes them.

template <class V, class Visit>
void InputVarianceFields(V& v, Visit&& f) {
  f("enable_extra_info_rand", v.enable_extra_info_rand);
  f("enable_timing_noise", v.enable_timing_noise);
  f("timing_noise_range_us", v.timing_noise_range_us);
  f("enable_natural_hold", v.enable_natural_hold);
  f("natural_hold_min_us", v.natural_hold_min_us);
  f("natural_hold_max_us", v.natural_hold_max_us);
}

template <class R, class Visit>
void RegionGuardFields(R& r, Visit&& f) {
  f("enabled", r.enabled);
  f("x", r.x);
  f("y", r.y);
  f("w", LimitedBy<int32_t>(r.w, Bounds("region_guard.w")));
  f("h", LimitedBy<int32_t>(r.h, Bounds("region_guard.h")));
}

template <class I, class Visit>
void IdleTriggerFields(I& t, Visit&& f) {
  f("enabled", t.enabled);
  f("delay_ms", LimitedBy<uint32_t>(t.delay_ms, Bounds("idle_trigger.delay_ms")));
  f("stop_on_move", t.stop_on_move);
  f("reset_on_resume", t.reset_on_resume);
}

template <class C, class Visit>
void ClipboardCycleFields(C& c, Visit&& f) {
  f("enabled", c.enabled);
  f("paste", c.paste);
  f("counter", c.counter);
  f("snippets", c.snippets);
}

template <class O, class Visit>
void OutputFields(O& o, Visit&& f) {
  f("name", o.name);
  f("group", o.group);
  f("dot_color", o.dot_color);
  // The lambda looks at o when it is called, not when the row is built, so "name" must stay above
  // this row for the fallback to see the name from the file.
  f("display_name", OrElse{o.display_name, [&o] { return o.name; }});
  f("kind", o.kind);
  f("vk", o.vk);
  f("key_name", o.key_name);
  f("enabled", o.enabled);
  f("cps", o.cps);
  f("hold_mode", o.hold_mode);
  f("activation_key", o.activation_key);
  f("lock_key", o.lock_key);
  // Depends on activation_key, which is read two rows up: 0 gives "Global" and 70 gives "F".
  f("activation_key_name",
    OrElse{o.activation_key_name,
           [&o] { return o.activation_key ? KeyNames::ToString(o.activation_key) : std::string("Global"); }});
  f("jitter_percent", o.jitter_percent);
  f("drift_percent", o.drift_percent);
  f("offset_ms", o.offset_ms);
  f("enable_jitter", o.enable_jitter);
  f("enable_humanization", o.enable_humanization);
  f("enable_pattern_randomization", o.enable_pattern_randomization);
  f("enable_cps_drift", o.enable_cps_drift);
  f("jitter_amount", o.jitter_amount);
  f("burst_enabled", o.burst_enabled);
  f("burst_count", o.burst_count);
  f("burst_cps", o.burst_cps);
  f("burst_key", o.burst_key);
  f("burst_key_name", OrElse{o.burst_key_name, [&o] { return OptionalKeyName(o.burst_key); }});
  f("boost_enabled", o.boost_enabled);
  f("boost_key", o.boost_key);
  f("boost_key_name", OrElse{o.boost_key_name, [&o] { return OptionalKeyName(o.boost_key); }});
  f("boost_cps", o.boost_cps);
  f("click_mode", o.click_mode);
  f("multi_click_gap_us", o.multi_click_gap_us);
  f("mouse_down_only", o.mouse_down_only);
  f("key_down_only", o.key_down_only);
  f("drag_click_mode", o.drag_click_mode);
  f("drag_reinject_us", o.drag_reinject_us);
  f("butterfly_mode", o.butterfly_mode);
  f("scroll_amount", LimitedBy<int32_t>(o.scroll_amount, Bounds("scroll_amount")));
  f("auto_stop_enabled", o.auto_stop_enabled);
  f("auto_stop_count", o.auto_stop_count);
  f("stagger_delay_ms", o.stagger_delay_ms);
  f("output_color_r", o.output_color_r);
  f("output_color_g", o.output_color_g);
  f("output_color_b", o.output_color_b);
  f("chord_modifier", o.chord_modifier);
  f("enable_micro_drift", o.enable_micro_drift);
  f("micro_drift_pixels", o.micro_drift_pixels);
  f("enable_variable_hold", o.enable_variable_hold);
  f("hold_duration_min_us", o.hold_duration_min_us);
  f("hold_duration_max_us", o.hold_duration_max_us);
  f("adaptive_cps_enabled", o.adaptive_cps_enabled);
  f("adaptive_cps_min", o.adaptive_cps_min);
  f("adaptive_cps_max", o.adaptive_cps_max);
  f("sequence_enabled", o.sequence_enabled);
  f("sequence_cps_list", o.sequence_cps_list);
  // Has to follow sequence_cps_list. With the two rows swapped, the reader would size the delays
  // by a list of rates that is not read yet.
  f("sequence_delay_list", DelaysOf{o.sequence_delay_list, o.sequence_cps_list});
  f("sequence_step", WriteOnly{o.sequence_step});
  f("enable_warmup_delay", o.enable_warmup_delay);
  f("warmup_delay_ms", o.warmup_delay_ms);
  f("enable_rhythm", o.enable_rhythm);
  f("rhythm_clicks", o.rhythm_clicks);
  f("rhythm_pause_ms", o.rhythm_pause_ms);
  f("input_variance", o.input_variance);
  f("region_guard", o.region_guard);
  f("idle_trigger", o.idle_trigger);
  f("clipboard_cycle", o.clipboard_cycle);
  f("cursor_lock", o.cursor_lock);
}

// A list of a CPS sequence: numbers only (others skipped), each as a signed 32-bit value brought
// into the bounds of the list's entries; an entry that had to be moved is a repair, noted under the
// list's key.
void ReadRateList(const Json& list, const SettingLimits::Range& bounds, const char* key, std::vector<uint32_t>& out) {
  // Entries are appended, and a skipped element leaves no gap: [10, "x", 20] adds two entries, so
  // the 20 moves up to the second place.
  for (const Json& element : list) {
    if (!element.is_number()) continue;
    // Two steps limit the number: 10000000000 first becomes 2147483647, the end of the 32-bit
    // range, and is then brought to the list's upper bound. A negative entry keeps its sign until
    // the lower bound is applied.
    const int32_t v = RecordFields::KeptIn(JsonRead::ConvertNoting<int32_t>(element, key),
                                           SettingLimits::Low<int32_t>(bounds), SettingLimits::High<int32_t>(bounds), key);
    out.push_back(static_cast<uint32_t>(v));
  }
}

// Adds the field types that need special reading to the base reader's overloads; the type of the
// field in a row selects the overload. The using line is needed because the operators declared
// here would otherwise hide the base's.
struct Reader : RecordFields::Reader {
  using RecordFields::Reader::operator();

  // The rates of a CPS sequence: only an array counts.
  void operator()(const char* key, std::vector<uint32_t>& rates) const {
    // A value of another kind is passed over and the field keeps what it has, whereas a wrong kind
    // in a number field fails the whole read.
    if (const auto it = j.find(key); it != j.end() && it->is_array()) {
      ReadRateList(*it, EntryBounds("sequence_cps_list"), key, rates);
    }
  }
  void operator()(const char* key, DelaysOf<std::vector<uint32_t>> row) const {
    // An array under the current key wins even when it is empty; the older key is looked at only
    // without one.
    if (const auto it = j.find(key); it != j.end() && it->is_array()) {
      ReadRateList(*it, EntryBounds("sequence_delay_list"), key, row.delays);
    } else if (j.contains("sequence_delay_ms")) {
      // Older files kept one delay for every step.
      const uint32_t delay = JsonRead::Get<uint32_t>(j, "sequence_delay_ms", 0);
      // Three rates and an old delay of 250 give 250, 250, 250.
      row.delays.assign(row.rates.size(), delay);
    }
    // Gives every rate a delay: three rates with the delays [50] become [50, 0, 0]. Surplus delays
    // are kept.
    if (row.delays.size() < row.rates.size()) row.delays.resize(row.rates.size(), 0);
  }
  // Clipboard snippets: only an array counts, and only its strings.
  void operator()(const char* key, std::vector<std::string>& snippets) const {
    if (const auto it = j.find(key); it != j.end() && it->is_array()) {
      for (const Json& s : *it) {
        if (s.is_string()) snippets.push_back(s.get<std::string>());
      }
    }
  }
  void operator()(const char* key, InputVariance& v) const {
    // The current name is tried first, so the older one counts only when SubObject finds nothing
    // under it. With neither, v stays as it was.
    const Json* sub = SubObject(j, key);
    if (!sub) sub = SubObject(j, "anti_detect");  // the name older files use
    if (sub) v = InputVariance::FromJson(*sub);
  }
  void operator()(const char* key, RegionGuard& r) const {
    // The new Reader is bound to the sub-object, so the keys of the field list are looked up
    // there. Nothing is clamped after this list; Output::Clamp goes over w and h later.
    if (const Json* sub = SubObject(j, key)) RegionGuardFields(r, Reader{{*sub}});
  }
  void operator()(const char* key, IdleTrigger& t) const {
    if (const Json* sub = SubObject(j, key)) IdleTriggerFields(t, Reader{{*sub}});
  }
  void operator()(const char* key, ClipboardCycle::Config& c) const {
    if (const Json* sub = SubObject(j, key)) c = ClipboardCycle::FromJson(*sub);
  }
};

struct Writer : RecordFields::Writer {
  using RecordFields::Writer::operator();

  // Only the delays are written; the rates have their own row. A file that held the single older
  // delay is therefore saved with a full list.
  void operator()(const char* key, DelaysOf<const std::vector<uint32_t>> row) const { j[key] = row.delays; }
};

// The field lists are templates and cannot be passed as function objects themselves, so callers
// wrap them in a generic lambda. Taking the record as const makes the rows carry const fields.
template <class Record, class ForEach>
Json WriteRecord(const Record& record, ForEach&& for_each) {
  // Starts as an object because a default-made Json is null.
  Json j = Json::object();
  for_each(record, Writer{{j}});
  return j;
}

}  // namespace

// --- InputVariance ---------------------------------------------------------------------------

InputVariance InputVariance::FromJson(const Json& j) {
  InputVariance v;
  InputVarianceFields(v, Reader{{j}});
  v.Clamp();
  return v;
}

void InputVariance::Clamp() {
  Keep(timing_noise_range_us, Row("input_variance.timing_noise_range_us"));
  Keep(natural_hold_min_us, Row("input_variance.natural_hold_min_us"));
  // Runs after the minimum has its final value: a minimum of 800 and a maximum of 300 make the
  // maximum 800 before its own bounds apply.
  KeepAtLeast(natural_hold_max_us, natural_hold_min_us, Row("input_variance.natural_hold_max_us"));
}

Json InputVariance::ToJson() const {
  return WriteRecord(*this, [](const auto& v, auto&& f) { InputVarianceFields(v, f); });
}

// --- RegionGuard, IdleTrigger ------------------------------------------------------------------

Json RegionGuard::ToJson() const {
  return WriteRecord(*this, [](const auto& r, auto&& f) { RegionGuardFields(r, f); });
}

Json IdleTrigger::ToJson() const {
  return WriteRecord(*this, [](const auto& t, auto&& f) { IdleTriggerFields(t, f); });
}

// --- ClipboardCycle::Config ----------------------------------------------------------------------

namespace ClipboardCycle {

Config FromJson(const Json& j) {
  Config c;
  ClipboardCycleFields(c, Reader{{j}});
  return c;
}

Json Config::ToJson() const {
  return WriteRecord(*this, [](const auto& c, auto&& f) { ClipboardCycleFields(c, f); });
}

}  // namespace ClipboardCycle

// --- Output ------------------------------------------------------------------------------------

Output Output::FromJson(const Json& j) {
  // A list element that is a number or text fails here with the library's type error instead of
  // becoming an output full of defaults.
  JsonRead::RequireObject(j);
  Output o;
  OutputFields(o, Reader{{j}});
  // Waits until all rows are read, since the names depend on their codes and the maxima on their
  // minima.
  o.Clamp();
  return o;
}

void Output::Clamp() {
  Keep(cps, Row("cps"));
  Keep(jitter_percent, Row("jitter_percent"));
  Keep(drift_percent, Row("drift_percent"));
  Keep(offset_ms, Row("offset_ms"));
  Keep(jitter_amount, Row("jitter_amount"));
  Keep(burst_count, Row("burst_count"));
  Keep(burst_cps, Row("burst_cps"));
  // This is a choice and not an amount, so a value past the last mode goes back to 0 and not to
  // the nearest: 7 gives 0, not 2.
  if (click_mode > 2) click_mode = 0;
  Keep(multi_click_gap_us, Row("multi_click_gap_us"));
  Keep(drag_reinject_us, Row("drag_reinject_us"));
  Keep(scroll_amount, Row("scroll_amount"));
  Keep(auto_stop_count, Row("auto_stop_count"));
  Keep(stagger_delay_ms, Row("stagger_delay_ms"));
  Keep(chord_modifier, Row("chord_modifier"));
  Keep(micro_drift_pixels, Row("micro_drift_pixels"));
  Keep(hold_duration_min_us, Row("hold_duration_min_us"));
  KeepAtLeast(hold_duration_max_us, hold_duration_min_us, Row("hold_duration_max_us"));
  Keep(warmup_delay_ms, Row("warmup_delay_ms"));
  Keep(rhythm_clicks, Row("rhythm_clicks"));
  Keep(rhythm_pause_ms, Row("rhythm_pause_ms"));
  Keep(adaptive_cps_min, Row("adaptive_cps_min"));
  // As with the hold durations, the minimum is settled first, so a minimum of 20 lifts a maximum
  // of 5 to 20.
  KeepAtLeast(adaptive_cps_max, adaptive_cps_min, Row("adaptive_cps_max"));
  Keep(boost_cps, Row("boost_cps"));
  input_variance.Clamp();
  Keep(region_guard.w, Row("region_guard.w"));
  Keep(region_guard.h, Row("region_guard.h"));
  Keep(idle_trigger.delay_ms, Row("idle_trigger.delay_ms"));

  // A stored "Unknown" is replaced as well, so code 7 ends up as "Key(7)". Any other stored name
  // is kept, even if it does not match vk.
  if (key_name.empty() || key_name == "Unknown") key_name = KeyNames::ToString(vk);
  if (display_name.empty()) display_name = name;
  // Without a key the stored name is overwritten whatever it says; with a key only an empty name
  // is filled in.
  if (activation_key == 0) {
    activation_key_name = "Global";
  } else if (activation_key_name.empty()) {
    activation_key_name = KeyNames::ToString(activation_key);
  }
  // The same rule in one condition: burst_key 0 with the stored name "F6" gives "None", while a
  // real key keeps its stored name.
  if (burst_key == 0 || burst_key_name.empty()) burst_key_name = OptionalKeyName(burst_key);
  if (boost_key == 0 || boost_key_name.empty()) boost_key_name = OptionalKeyName(boost_key);
  ApplyKindRule();
}

// Derives kind from vk, so a stored kind survives only where IsWheel holds: vk 2 gives
// kMouseButton and vk 65 gives kKey.
void Output::ApplyKindRule() {
  if (IsWheel()) return;
  kind = KeyNames::IsMouseButton(vk) ? kMouseButton : kKey;
}

// Changes the code, its name and the kind together. Setting vk alone would leave the old name in
// place, because Clamp replaces only an empty or "Unknown" one.
void Output::SetKey(uint32_t code) {
  vk = code;
  key_name = KeyNames::ToString(code);
  ApplyKindRule();
}

void Output::SetActivationKey(uint32_t code) {
  activation_key = code;
  // The text for 0 must match the one in OutputFields and in Clamp.
  activation_key_name = code == 0 ? std::string("Global") : KeyNames::ToString(code);
}

Json Output::ToJson() const {
  return WriteRecord(*this, [](const auto& o, auto&& f) { OutputFields(o, f); });
}

std::vector<Output> OutputsFromJson(const Json& list) {
  std::vector<Output> outputs;
  // An element that fails to read throws out of the loop, so the caller gets no partial list. A
  // null list has nothing to iterate and gives an empty vector.
  for (const Json& element : list) outputs.push_back(Output::FromJson(element));
  return outputs;
}

Json OutputsToJson(const std::vector<Output>& outputs) {
  // Makes an empty vector come out as [] and not as null.
  Json list = Json::array();
  for (const Output& o : outputs) list.push_back(o.ToJson());
  return list;
}
