// The state message's "seqs": every sequence of the library with every step, built again only
// when the library or the runs changed.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/seq_action_fields.h"
#include "model/seq_action_types.h"
#include "model/stored_sequence.h"
#include "sequence/seq_play.h"
#include "store/seq_library.h"
#include "ui/state_json.h"
#include "ui/state_message.h"
#include "ui/state_parts.h"

namespace StateMessage {
namespace {

// The last "seqs" text, with the library version and run signature it was built for.
std::string s_seqs_cache;
uint64_t s_seqs_cache_version = 0;
std::string s_seqs_cache_signature;
// Never goes back, not even when the cache is dropped: a count names one text for good.
uint64_t s_seqs_builds = 0;

// Writes fields of one step under their keys in the model's field list, each in the form of its
// type: whole numbers in decimal, flags as words, texts escaped.
class StepFields {
 public:
  StepFields(const SeqAction& step, Obj& o) : step_(step), o_(o) {}

  template <class... Field>
  StepFields& operator()(const Field&... fields) {
    (Put(fields), ...);
    return *this;
  }

 private:
  const char* Key(const void* field) const { return SeqActionFields::KeyOf(step_, field); }
  template <class Number>
  void Put(const Number& number) {
    o_.Int(Key(&number), +number);  // + shows a byte as a number, not as a character
  }
  void Put(const bool& flag) { o_.Bool(Key(&flag), flag); }
  void Put(const std::string& text) { o_.Str(Key(&text), text); }

  const SeqAction& step_;
  Obj& o_;
};

// "combo_vks" as the page reads it: each key with the name at the same place, "" past the end of
// the names.
std::string ComboJson(const SeqAction& a) {
  return ArrayOf(a.combo_vks, [&](size_t i, uint32_t vk) {
    return "{\"vk\":" + std::to_string(vk) + ",\"name\":\"" +
           Esc(i < a.combo_vk_names.size() ? a.combo_vk_names[i] : std::string()) + "\"}";
  });
}

// One field of a step, of whichever type it has.
using FieldRef = std::variant<const int32_t*, const uint32_t*, const uint8_t*, const int64_t*, const bool*,
                              const std::string*, const std::vector<uint32_t>*, const std::vector<std::string>*>;

template <class Field>
FieldRef RefTo(const Field& field) {
  return &field;
}
template <class Byte>
FieldRef RefTo(const SeqActionFields::ClampedByte<Byte>& byte) {
  return &byte.value;
}

// The most keys a type carries after the head.
constexpr size_t kMaxTypeKeys = 24;

// For one type, the keys it carries after the head, and for each field of the model's list the
// place of its key among them (-1 for a field the type does not carry): one pass over the list
// then finds every field of a step, in the type's order.
struct TypePlan {
  std::vector<std::string_view> keys;
  std::vector<int> slot_of_field;
};

const std::vector<TypePlan>& TypePlans() {
  static const std::vector<TypePlan> plans = [] {
    std::vector<std::string_view> fields;
    const SeqAction probe;
    SeqActionFields::ForEach(probe, [&](const char* key, const auto&) { fields.emplace_back(key); });
    std::vector<TypePlan> all;
    for (const SeqActionTypes::Row& row : SeqActionTypes::kRows) {
      TypePlan plan;
      plan.slot_of_field.assign(fields.size(), -1);
      SeqActionTypes::ForEachKey(row.state_keys, [&](std::string_view key) {
        const auto field = std::find(fields.begin(), fields.end(), key);
        // A key outside the field list would be dropped from the message without a word.
        if (field == fields.end() || plan.keys.size() == kMaxTypeKeys) std::abort();
        plan.slot_of_field[static_cast<size_t>(field - fields.begin())] = static_cast<int>(plan.keys.size());
        plan.keys.push_back(key);
      });
      all.push_back(std::move(plan));
    }
    return all;
  }();
  return plans;
}

// The key whose text the list leaves out: the page asks for a template's pixels when it needs them.
constexpr std::string_view kTemplateKey = "img_pixels_hex";

void PutField(Obj& o, std::string_view key, const FieldRef& ref, const SeqAction& a) {
  std::visit(
      [&](const auto* field) {
        using Field = std::remove_cvref_t<decltype(*field)>;
        if constexpr (std::is_same_v<Field, bool>) {
          o.Bool(key, *field);
        } else if constexpr (std::is_same_v<Field, std::string>) {
          o.Str(key, key == kTemplateKey ? std::string_view() : std::string_view(*field));
        } else if constexpr (std::is_same_v<Field, std::vector<uint32_t>>) {
          o.Raw(key, ComboJson(a));
        } else if constexpr (std::is_same_v<Field, std::vector<std::string>>) {
          o.Raw(key, ArrayOf(*field, [](size_t, const std::string& text) { return "\"" + Esc(text) + "\""; }));
        } else {
          o.Int(key, +*field);  // + shows a byte as a number, not as a character
        }
      },
      ref);
}

// The keys that follow the head of a step, by its type. A code past the known types has no keys of
// its own.
void TypeFields(const SeqAction& a, Obj& o) {
  const auto code = static_cast<size_t>(a.type);
  if (code >= TypePlans().size()) return;
  const TypePlan& plan = TypePlans()[code];
  std::array<FieldRef, kMaxTypeKeys> refs;
  size_t index = 0;
  SeqActionFields::ForEach(a, [&](const char*, const auto& field) {
    const int slot = plan.slot_of_field[index++];
    if (slot >= 0) refs[static_cast<size_t>(slot)] = RefTo(field);
  });
  for (size_t i = 0; i < plan.keys.size(); ++i) PutField(o, plan.keys[i], refs[i], a);
}

}  // namespace

const char* StepIcon(uint32_t type_code) {
  // Codes past the known types show as keys; every icon is a literal, so its view ends in a zero.
  const SeqActionTypes::Row* row = SeqActionTypes::Find(type_code);
  return row ? row->icon.data() : "K";
}

std::string StepJson(const SeqAction& a) {
  const auto code = static_cast<uint32_t>(a.type);
  std::string out = "{";
  Obj o(&out);
  StepFields w(a, o);
  o.Int(SeqActionFields::kType, code);
  w(a.x, a.y, a.vk, a.vk_name, a.delay_ms, a.scroll_delta, a.absolute_pos, a.click_use_pos);
  o.Str("label", a.Describe()).Raw("icon", std::string("\"") + StepIcon(code) + "\"");
  w(a.text_to_type);
  TypeFields(a, o);
  out += '}';
  return out;
}

namespace {

// One sequence's entry around the text of its steps.
std::string SequenceEntry(const Sequence& s, bool running, bool paused, std::string_view actions) {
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
      .Str("on_finish_seq_name", s.on_finish_seq_name)
      .Raw("actions", actions);
  out += '}';
  return out;
}

// The text of each step of the last "seqs", by the step it was made from. A step of the library
// is never changed, so its text stays right for as long as it lives: an edit builds the texts of
// the steps it made, not of every step of the library.
struct StepText {
  std::shared_ptr<const SeqAction> step;  // keeps the step, and so its address, alive
  std::string text;
};
std::unordered_map<const SeqAction*, StepText> s_step_texts;

}  // namespace

std::string SequenceJson(const Sequence& s, bool running, bool paused) {
  return SequenceEntry(s, running, paused,
                       ArrayOf(s.actions, [](size_t, const SeqAction& step) { return StepJson(step); }));
}

RunsView ReadRuns() {
  RunsView runs;
  for (const auto& [id, paused] : SeqPlay::ActiveRuns()) {
    runs.signature += id;
    runs.signature += paused ? "p;" : "r;";
    runs.paused.emplace(id, paused);
  }
  return runs;
}

const std::string& SeqsText(const RunsView& runs) {
  const uint64_t version = g_seq_library.Version();
  if (!s_seqs_cache.empty() && s_seqs_cache_version == version && s_seqs_cache_signature == runs.signature) {
    return s_seqs_cache;
  }
  // Built from the library's snapshot: no sequence is copied, and only new steps are written.
  const SeqSnapshot all = g_seq_library.Snapshot();
  std::unordered_map<const SeqAction*, StepText> texts;
  std::string actions;
  s_seqs_cache = ArrayOf(*all, [&](size_t, const StoredSequencePtr& stored) {
    actions = "[";
    for (size_t i = 0; i < stored->steps.size(); ++i) {
      const std::shared_ptr<const SeqAction>& step = stored->steps[i];
      auto kept = texts.find(step.get());
      if (kept == texts.end()) {
        const auto old = s_step_texts.find(step.get());
        kept = texts
                   .emplace(step.get(),
                            old != s_step_texts.end() ? std::move(old->second) : StepText{step, StepJson(*step)})
                   .first;
      }
      if (i > 0) actions += ',';
      actions += kept->second.text;
    }
    actions += ']';
    const auto run = runs.paused.find(stored->head.id);
    const bool running = run != runs.paused.end();
    return SequenceEntry(stored->head, running, running && run->second, actions);
  });
  s_step_texts = std::move(texts);
  s_seqs_cache_version = version;
  s_seqs_cache_signature = runs.signature;
  ++s_seqs_builds;
  return s_seqs_cache;
}

uint64_t SeqsTextBuild() { return s_seqs_builds; }

void ResetSeqsCache() {
  s_step_texts.clear();
  s_seqs_cache.clear();
  s_seqs_cache_version = 0;
  s_seqs_cache_signature.clear();
}

}  // namespace StateMessage
