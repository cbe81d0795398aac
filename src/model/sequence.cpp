#include <algorithm>
#include <string>

#include "model/json_read.h"
#include "model/record_fields.h"
#include "model/sequence_store.h"

using JsonRead::Json;

namespace {

using RecordFields::AtLeast;
using RecordFields::Limited;

// The fields in the order the reader takes them; the steps and their base delays come last, as
// the delays are checked against the steps read.
template <class S, class Visit>
void SequenceFields(S& s, Visit&& f) {
  f("id", s.id);
  f("name", s.name);
  f("group", s.group);
  f("trigger_key", s.trigger_key);
  f("trigger_modifier", s.trigger_modifier);
  f("trigger_key_name", s.trigger_key_name);
  f("loop_mode", s.loop_mode);
  f("repeat_count", AtLeast(s.repeat_count, 1u));
  f("enabled", s.enabled);
  f("activation_mode", s.activation_mode);
  f("on_finish_seq_id", s.on_finish_seq_id);
  f("on_finish_seq_name", s.on_finish_seq_name);
  f("schedule_enabled", s.schedule_enabled);
  f("schedule_hour", Limited{s.schedule_hour, 0, 23});
  f("schedule_minute", Limited{s.schedule_minute, 0, 59});
  f("base_res_width", AtLeast(s.base_res_width, 0));
  f("base_res_height", AtLeast(s.base_res_height, 0));
  f("base_res_x", s.base_res_x);
  f("base_res_y", s.base_res_y);
  f("auto_scale", s.auto_scale);
  f("base_res_monitors", AtLeast(s.base_res_monitors, 0));
  f("base_scheme", s.base_scheme);
  f("max_runtime_sec", AtLeast(s.max_runtime_sec, 0));
  f("warn_destructive", s.warn_destructive);
  f("actions", s.actions);
  f("base_delays", s.base_delays);
}

struct Reader : RecordFields::Reader {
  using RecordFields::Reader::operator();
  int32_t& skipped_steps;

  // Steps that fail to read, or whose type is unknown, are dropped and counted instead of failing
  // the sequence: one odd step from a newer or damaged file must not lose the whole macro.
  void operator()(const char* key, std::vector<SeqAction>& steps) const {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return;
    for (const Json& element : *it) {
      bool recognised = false;
      try {
        SeqAction step = SeqAction::FromJson(element, &recognised);
        if (recognised) {
          steps.push_back(std::move(step));
          continue;
        }
      } catch (const Json::exception&) {
      }
      ++skipped_steps;
    }
  }
  // One number per step; anything else in the list counts as 0.
  void operator()(const char* key, std::vector<int32_t>& delays) const {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return;
    for (const Json& element : *it) {
      delays.push_back(element.is_number() ? JsonRead::ConvertNoting<int32_t>(element, key) : 0);
    }
  }
};

}  // namespace

Sequence Sequence::FromJson(const Json& j) {
  Sequence s;
  JsonRead::RequireObject(j);
  SequenceFields(s, Reader{{j}, s.skipped_steps});

  // Captures of the older schemes, and files from before the screen origin was stored, measured the
  // screen differently; their size would scale positions wrongly, so it is captured afresh.
  if (s.base_scheme <= 1 || !j.contains("base_res_x")) {
    s.base_res_width = 0;
    s.base_res_height = 0;
  }
  // Base delays that no longer match the steps are thrown away.
  if (!s.base_delays.empty() && s.base_delays.size() != s.actions.size()) s.base_delays.clear();
  return s;
}

Json Sequence::ToJson() const {
  Json j = Json::object();
  SequenceFields(*this, RecordFields::Writer{j});
  return j;
}
