#include "ui/output_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/activity_log.h"
#include "model/key_names.h"
#include "model/output.h"
#include "model/profile.h"
#include "model/setting_limits.h"
#include "model/toast_queue.h"
#include "ui/command_frame.h"
#include "ui/setting_patterns.h"

namespace WebView2Bridge {

std::vector<uint32_t> ParseUIntList(std::string_view text) {
  std::vector<uint32_t> values;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    uint64_t value = 0;
    bool too_big = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Once past 32 bits the run is skipped, however long it goes on.
      if (!too_big) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      if (value > std::numeric_limits<uint32_t>::max()) too_big = true;
    }
    if (!too_big) values.push_back(static_cast<uint32_t>(value));
  }
  return values;
}

}  // namespace WebView2Bridge

namespace {

// The message's fields with the conversions the output commands use. A number that cannot be
// converted reads as nothing; the command then keeps the field's old value.
class Fields {
 public:
  explicit Fields(const nlohmann::json& message) : message_(message) {}

  std::string Text(std::string_view key) const { return WebView2Bridge::FieldText(message_, key); }
  bool Flag(std::string_view key) const { return WebView2Bridge::ToFlag(Text(key)); }

  // when_empty is converted in place of an empty or missing field.
  std::optional<int32_t> Int(std::string_view key, std::string_view when_empty = {}) const {
    return Convert(key, when_empty, &WebView2Bridge::ToInt);
  }
  std::optional<uint64_t> UInt64(std::string_view key, std::string_view when_empty = {}) const {
    return Convert(key, when_empty, &WebView2Bridge::ToUInt64);
  }
  // "nan" reads as a number but is no rate; it fails like a text without digits.
  std::optional<float> Float(std::string_view key) const {
    const std::optional<float> value = Convert(key, {}, &WebView2Bridge::ToFloat);
    if (value && std::isnan(*value)) return std::nullopt;
    return value;
  }

 private:
  template <class T>
  std::optional<T> Convert(std::string_view key, std::string_view when_empty, T (*convert)(std::string_view)) const {
    std::string text = Text(key);
    if (text.empty()) text = when_empty;
    return WebView2Bridge::TryConvert(convert, text);
  }

  const nlohmann::json& message_;
};

// The bounds a command brings a field's new value into, found when the program is built.
consteval const SettingLimits::Range& Edit(std::string_view key) { return SettingLimits::Output(key).setter; }

// Stores a converted number brought into the command's bounds (none for a key code or a choice),
// in the field's own width (a negative number in an unsigned field wraps, as the record's later
// repair expects); nothing when it did not convert.
template <class Field>
void Put(Field& field, std::optional<int32_t> value, const SettingLimits::Range& bounds = {}) {
  if (value) field = static_cast<Field>(SettingLimits::Clamp<int64_t>(*value, bounds));
}

// A list's entries brought into the command's bounds of its row.
std::vector<uint32_t> EntriesIn(std::vector<uint32_t> entries, const SettingLimits::Range& bounds) {
  for (uint32_t& entry : entries) entry = SettingLimits::Clamp(entry, bounds);
  return entries;
}
consteval const SettingLimits::Range& EditEntries(std::string_view key) { return SettingLimits::List(key).setter; }

// A key that may be none, with its name ("None" for 0).
void PutOptionalKey(uint32_t& key, std::string& name, std::optional<int32_t> value) {
  if (!value) return;
  key = static_cast<uint32_t>(*value);
  name = key == 0 ? std::string("None") : KeyNames::ToString(key);
}

// The page's rate: at least 0.1, then cut to a whole number; the commit turns 0 into 1.
uint32_t RateFromFloat(float cps) {
  const float raised = std::max(cps, SettingLimits::Low<float>(Edit("cps")));
  if (raised >= 2147483648.0f) return static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  return static_cast<uint32_t>(static_cast<int32_t>(raised));
}

void SetScrollKind(Output& output, const std::string& kind) {
  if (kind == "scrollup" || kind == "scrolldown") {
    output.kind = kind == "scrollup" ? Output::kWheelUp : Output::kWheelDown;
    output.vk = 0;
    output.key_name = kind == "scrollup" ? "Scroll Up" : "Scroll Down";
    return;
  }
  // Leaving the wheel puts the output back on the left button; any other output keeps its key and
  // gets the kind that matches it.
  if (output.IsWheel()) {
    output.vk = 1;
    output.key_name = "Left Mouse";
  }
  output.kind = Output::kMouseButton;
  output.ApplyKindRule();
}

// One snippet per non-empty line; a carriage return before the line feed stays in the snippet.
std::vector<std::string> SplitSnippets(std::string_view text) {
  std::vector<std::string> snippets;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) snippets.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return snippets;
}

// Which field, if any, is converted before the profile is copied: when it fails, the command is
// dropped with nothing changed.
enum class First { kNone, kInt, kFloat };

struct Setter {
  std::string_view action;
  First first;
  std::string_view first_key;
  void (*write)(Output& output, const Fields& in);
};

// Each setter writes its fields in this order; a later number that fails keeps its old value and
// the others are still written.
constexpr Setter kSetters[] = {
    {"setOutputEnabled", First::kNone, {}, [](Output& o, const Fields& in) { o.enabled = in.Flag("value"); }},
    {"setOutputCPS", First::kFloat, "value",
     [](Output& o, const Fields& in) {
       if (const std::optional<float> cps = in.Float("value")) o.cps = RateFromFloat(*cps);
     }},
    {"setOutputName",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { o.name = o.display_name = in.Text("value"); }},
    {"setOutputDotColor", First::kNone, {}, [](Output& o, const Fields& in) { o.dot_color = in.Text("value"); }},
    {"setOutputGroup", First::kNone, {}, [](Output& o, const Fields& in) { o.group = in.Text("value"); }},
    {"setOutputKey", First::kInt, "value",
     [](Output& o, const Fields& in) {
       if (const std::optional<int32_t> key = in.Int("value")) o.SetKey(static_cast<uint32_t>(*key));
     }},
    {"setOutputLockKey", First::kInt, "value", [](Output& o, const Fields& in) { Put(o.lock_key, in.Int("value")); }},
    {"setOutputActivationKey", First::kInt, "value",
     [](Output& o, const Fields& in) {
       if (const std::optional<int32_t> key = in.Int("value")) o.SetActivationKey(static_cast<uint32_t>(*key));
     }},
    {"setOutputHoldMode", First::kNone, {}, [](Output& o, const Fields& in) { o.hold_mode = in.Flag("value"); }},
    // The low 8 bits of the number.
    {"setOutputClickMode", First::kInt, "value",
     [](Output& o, const Fields& in) { Put(o.click_mode, in.Int("value")); }},
    {"setOutputBurst",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.burst_enabled = in.Flag("enabled");
       Put(o.burst_count, in.Int("count"), Edit("burst_count"));
       Put(o.burst_cps, in.Int("cps"), Edit("burst_cps"));
       // The page leaves the key out when only the other burst options changed.
       if (!in.Text("burstKey").empty()) PutOptionalKey(o.burst_key, o.burst_key_name, in.Int("burstKey"));
     }},
    {"setOutputBoost", First::kInt, "key",
     [](Output& o, const Fields& in) {
       o.boost_enabled = in.Flag("enabled");
       PutOptionalKey(o.boost_key, o.boost_key_name, in.Int("key"));
       Put(o.boost_cps, in.Int("cps"), Edit("boost_cps"));
     }},
    {"setOutputJitter",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.enable_jitter = in.Flag("enabled");
       Put(o.jitter_percent, in.Int("value"), Edit("jitter_percent"));
     }},
    {"setOutputAutoStop",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.auto_stop_enabled = in.Flag("enabled");
       if (const std::optional<uint64_t> count = in.UInt64("count", "1000")) o.auto_stop_count = *count;
     }},
    {"setOutputStagger",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { Put(o.stagger_delay_ms, in.Int("value"), Edit("stagger_delay_ms")); }},
    {"setOutputHumanization",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { o.enable_humanization = in.Flag("value"); }},
    {"setOutputDrift", First::kNone, {}, [](Output& o, const Fields& in) { o.enable_cps_drift = in.Flag("value"); }},
    {"setOutputCPSSequence",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.sequence_enabled = in.Flag("enabled");
       o.sequence_cps_list = EntriesIn(WebView2Bridge::ParseUIntList(in.Text("cps")), EditEntries("sequence_cps_list"));
       o.sequence_delay_list = EntriesIn(WebView2Bridge::ParseUIntList(in.Text("delay")), EditEntries("sequence_delay_list"));
       o.sequence_step = 0;  // the engine starts the new lists from their first rate
     }},
    {"setOutputMouseDownOnly",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { o.mouse_down_only = in.Flag("value"); }},
    {"setOutputDragClick", First::kNone, {}, [](Output& o, const Fields& in) { o.drag_click_mode = in.Flag("value"); }},
    {"setOutputButterfly", First::kNone, {}, [](Output& o, const Fields& in) { o.butterfly_mode = in.Flag("value"); }},
    {"setOutputCursorLock", First::kNone, {}, [](Output& o, const Fields& in) { o.cursor_lock = in.Flag("value"); }},
    {"setOutputScrollKind", First::kNone, {}, [](Output& o, const Fields& in) { SetScrollKind(o, in.Text("kind")); }},
    {"setOutputScrollAmount",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { Put(o.scroll_amount, in.Int("value"), Edit("scroll_amount")); }},
    {"setOutputRegionGuard",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.region_guard.enabled = in.Flag("enabled");
       Put(o.region_guard.x, in.Int("x"), Edit("region_guard.x"));
       Put(o.region_guard.y, in.Int("y"), Edit("region_guard.y"));
       Put(o.region_guard.w, in.Int("w"), Edit("region_guard.w"));
       Put(o.region_guard.h, in.Int("h"), Edit("region_guard.h"));
     }},
    {"setOutputIdleTrigger",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.idle_trigger.enabled = in.Flag("enabled");
       o.idle_trigger.stop_on_move = in.Flag("stop_on_move");
       o.idle_trigger.reset_on_resume = in.Flag("reset_on_resume");
       Put(o.idle_trigger.delay_ms, in.Int("delay_ms"), Edit("idle_trigger.delay_ms"));
     }},
    {"setOutputClipboard",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       // The cycle's counter carries on: it numbers the pastes, not the snippet lists.
       o.clipboard_cycle.enabled = in.Flag("enabled");
       o.clipboard_cycle.paste = in.Flag("paste");
       o.clipboard_cycle.snippets = SplitSnippets(in.Text("snippets"));
     }},
    {"setOutputWarmup",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.enable_warmup_delay = in.Flag("enabled");
       Put(o.warmup_delay_ms, in.Int("ms", "0"), Edit("warmup_delay_ms"));
     }},
    {"setOutputRhythm",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.enable_rhythm = in.Flag("enabled");
       Put(o.rhythm_clicks, in.Int("clicks", "3"), Edit("rhythm_clicks"));
       Put(o.rhythm_pause_ms, in.Int("pauseMs", "100"), Edit("rhythm_pause_ms"));
     }},
    {"setOutputDriftPercent",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { Put(o.drift_percent, in.Int("value"), Edit("drift_percent")); }},
    {"setOutputPatternRandom",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { o.enable_pattern_randomization = in.Flag("value"); }},
    {"setOutputMultiClickGap",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { Put(o.multi_click_gap_us, in.Int("value"), Edit("multi_click_gap_us")); }},
    {"setOutputDragReinject",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { Put(o.drag_reinject_us, in.Int("value"), Edit("drag_reinject_us")); }},
    {"setOutputOffsetMs",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { Put(o.offset_ms, in.Int("value"), Edit("offset_ms")); }},
    {"setOutputChordModifier",
     First::kNone,
     {},
     [](Output& o, const Fields& in) { Put(o.chord_modifier, in.Int("value"), Edit("chord_modifier")); }},
    {"setOutputMicroDrift",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.enable_micro_drift = in.Flag("enabled");
       Put(o.micro_drift_pixels, in.Int("pixels"), Edit("micro_drift_pixels"));
     }},
    {"setOutputVariableHold",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.enable_variable_hold = in.Flag("enabled");
       Put(o.hold_duration_min_us, in.Int("minUs"), Edit("hold_duration_min_us"));
       Put(o.hold_duration_max_us, in.Int("maxUs"), Edit("hold_duration_max_us"));
     }},
    {"setOutputAdaptiveCPS",
     First::kNone,
     {},
     [](Output& o, const Fields& in) {
       o.adaptive_cps_enabled = in.Flag("enabled");
       Put(o.adaptive_cps_min, in.Int("min"), Edit("adaptive_cps_min"));
       Put(o.adaptive_cps_max, in.Int("max"), Edit("adaptive_cps_max"));
     }},
};

// The output at index of the profile's live list, or null when there is none.
Output* OutputAt(Profile& profile, int32_t index) {
  std::vector<Output>& outputs = profile.cfg.outputs;
  if (index < 0 || static_cast<size_t>(index) >= outputs.size()) return nullptr;
  return &outputs[static_cast<size_t>(index)];
}

void RunSetter(const Setter& setter, const Fields& in) {
  const std::optional<int32_t> index = in.Int("index");
  if (!index) return;
  if (setter.first == First::kInt && !in.Int(setter.first_key)) return;
  if (setter.first == First::kFloat && !in.Float(setter.first_key)) return;
  WebView2Bridge::ChangeProfileSettingIf([&](Profile& profile) {
    Output* output = OutputAt(profile, *index);
    if (output == nullptr) return false;
    setter.write(*output, in);
    return true;
  });
}

void AddOutput(const Fields& in) {
  std::string name;
  WebView2Bridge::ChangeProfileSettingIf([&](Profile& profile) {
    std::vector<Output>& outputs = profile.cfg.outputs;
    Output output;
    // A key that is missing or unreadable is the left button.
    output.SetKey(static_cast<uint32_t>(in.Int("vk").value_or(1)));
    name = in.Text("name");
    if (name.empty()) name = "Output " + std::to_string(outputs.size() + 1);
    output.name = name;
    output.display_name = name;
    output.cps = static_cast<uint32_t>(in.Int("cps").value_or(12));
    Put(output.click_mode, in.Int("clickMode"));
    output.enabled = true;
    outputs.push_back(std::move(output));
    profile.cfg.Repair();
    return true;
  });
  g_activity_log.Add(LogLevel::Config, "Output added: " + name);
  ToastQueue::Success("Output added");
}

void DuplicateOutput(const Fields& in) {
  const std::optional<int32_t> index = in.Int("index");
  if (!index) return;
  const bool done = WebView2Bridge::ChangeProfileSettingIf([&](Profile& profile) {
    const Output* original = OutputAt(profile, *index);
    if (original == nullptr) return false;
    Output copy = *original;
    copy.name += " (copy)";
    copy.display_name = copy.name;
    profile.cfg.outputs.push_back(std::move(copy));
    profile.cfg.Repair();
    return true;
  });
  if (!done) return;
  g_activity_log.Add(LogLevel::Config, "Output duplicated");
  ToastQueue::Success("Output duplicated");
}

void DeleteOutput(const Fields& in) {
  const std::optional<int32_t> index = in.Int("index");
  if (!index) return;
  std::string name;
  const bool done = WebView2Bridge::ChangeProfileSettingIf([&](Profile& profile) {
    const Output* doomed = OutputAt(profile, *index);
    if (doomed == nullptr) return false;
    name = doomed->name;
    profile.cfg.outputs.erase(profile.cfg.outputs.begin() + *index);
    return true;
  });
  if (!done) return;
  g_activity_log.Add(LogLevel::Config, "Output deleted: " + name);
  g_toast_manager.Push("Output deleted", 0);
}

void RunSetterRow(const Setter& setter, const nlohmann::json& message) {
  const Fields in(message);
  RunSetter(setter, in);
}

constexpr auto kRows = JoinRows(std::to_array<CommandRow>({
                                    {"addOutput",
                                     [](std::string_view, const nlohmann::json& message) {
                                       const Fields in(message);
                                       AddOutput(in);
                                     }},
                                    {"outputDuplicate",
                                     [](std::string_view, const nlohmann::json& message) {
                                       const Fields in(message);
                                       DuplicateOutput(in);
                                     }},
                                    {"deleteOutput",
                                     [](std::string_view, const nlohmann::json& message) {
                                       const Fields in(message);
                                       DeleteOutput(in);
                                     }},
                                }),
                                RowsOf<kSetters, &RunSetterRow>());

}  // namespace

constinit const std::span<const CommandRow> kOutputCommands = kRows;

void HandleOutputCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kOutputCommands, action, message);
}
