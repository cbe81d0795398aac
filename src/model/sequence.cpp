#include <algorithm>
#include <string>

#include "model/json_read.h"
#include "model/sequence_store.h"

using JsonRead::Json;

namespace {

// Steps that fail to read, or whose type is unknown, are dropped and counted instead of failing the
// sequence: one odd step from a newer or damaged file must not lose the whole macro.
void ReadSteps(const Json& j, Sequence& s) {
  const auto it = j.find("actions");
  if (it == j.end() || !it->is_array()) return;
  for (const Json& element : *it) {
    bool recognised = false;
    try {
      SeqAction step = SeqAction::FromJson(element, &recognised);
      if (recognised) {
        s.actions.push_back(std::move(step));
        continue;
      }
    } catch (const Json::exception&) {
    }
    ++s.skipped_steps;
  }
}

// One number per step; anything else in the list counts as 0, and a list that no longer matches the
// steps is thrown away.
void ReadBaseDelays(const Json& j, Sequence& s) {
  const auto it = j.find("base_delays");
  if (it == j.end() || !it->is_array()) return;
  for (const Json& element : *it) {
    s.base_delays.push_back(element.is_number() ? JsonRead::Convert<int32_t>(element) : 0);
  }
  if (!s.base_delays.empty() && s.base_delays.size() != s.actions.size()) s.base_delays.clear();
}

}  // namespace

Sequence Sequence::FromJson(const Json& j) {
  using JsonRead::Read;
  Sequence s;
  JsonRead::RequireObject(j);
  Read(j, "id", s.id);
  Read(j, "name", s.name);
  Read(j, "group", s.group);
  Read(j, "trigger_key", s.trigger_key);
  Read(j, "trigger_modifier", s.trigger_modifier);
  Read(j, "trigger_key_name", s.trigger_key_name);
  Read(j, "loop_mode", s.loop_mode);
  Read(j, "repeat_count", s.repeat_count);
  if (s.repeat_count == 0) s.repeat_count = 1;
  Read(j, "enabled", s.enabled);
  Read(j, "activation_mode", s.activation_mode);
  Read(j, "on_finish_seq_id", s.on_finish_seq_id);
  Read(j, "on_finish_seq_name", s.on_finish_seq_name);
  Read(j, "schedule_enabled", s.schedule_enabled);
  Read(j, "schedule_hour", s.schedule_hour);
  s.schedule_hour = std::clamp(s.schedule_hour, 0, 23);
  Read(j, "schedule_minute", s.schedule_minute);
  s.schedule_minute = std::clamp(s.schedule_minute, 0, 59);
  Read(j, "base_res_width", s.base_res_width);
  s.base_res_width = std::max(s.base_res_width, 0);
  Read(j, "base_res_height", s.base_res_height);
  s.base_res_height = std::max(s.base_res_height, 0);
  Read(j, "base_res_x", s.base_res_x);
  Read(j, "base_res_y", s.base_res_y);
  Read(j, "auto_scale", s.auto_scale);
  Read(j, "base_res_monitors", s.base_res_monitors);
  s.base_res_monitors = std::max(s.base_res_monitors, 0);
  Read(j, "base_scheme", s.base_scheme);

  // Captures of the older schemes, and files from before the screen origin was stored, measured the
  // screen differently; their size would scale positions wrongly, so it is captured afresh.
  if (s.base_scheme <= 1 || !j.contains("base_res_x")) {
    s.base_res_width = 0;
    s.base_res_height = 0;
  }

  Read(j, "max_runtime_sec", s.max_runtime_sec);
  s.max_runtime_sec = std::max(s.max_runtime_sec, 0);
  Read(j, "warn_destructive", s.warn_destructive);

  ReadSteps(j, s);
  ReadBaseDelays(j, s);
  return s;
}

Json Sequence::ToJson() const {
  Json steps = Json::array();
  for (const SeqAction& step : actions) steps.push_back(step.ToJson());
  return Json{
      {"id", id},
      {"name", name},
      {"group", group},
      {"trigger_key", trigger_key},
      {"trigger_modifier", trigger_modifier},
      {"trigger_key_name", trigger_key_name},
      {"loop_mode", loop_mode},
      {"repeat_count", repeat_count},
      {"enabled", enabled},
      {"activation_mode", activation_mode},
      {"actions", std::move(steps)},
      {"base_delays", base_delays},
      {"on_finish_seq_id", on_finish_seq_id},
      {"on_finish_seq_name", on_finish_seq_name},
      {"schedule_enabled", schedule_enabled},
      {"schedule_hour", schedule_hour},
      {"schedule_minute", schedule_minute},
      {"base_res_width", base_res_width},
      {"base_res_height", base_res_height},
      {"base_res_x", base_res_x},
      {"base_res_y", base_res_y},
      {"auto_scale", auto_scale},
      {"base_res_monitors", base_res_monitors},
      {"base_scheme", base_scheme},
      {"max_runtime_sec", max_runtime_sec},
      {"warn_destructive", warn_destructive},
  };
}
