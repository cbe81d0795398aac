#include "ui/step_edit_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/json_read.h"
#include "model/seq_action_fields.h"
#include "model/seq_action_types.h"
#include "model/sequence_store.h"
#include "model/utf8_cut.h"
#include "store/seq_library.h"
#include "ui/seq_command_fields.h"
#include "ui/webview2_bridge.h"

namespace {

using WebView2Bridge::FieldText;
using WebView2Bridge::IntField;
using Type = SeqActionType;

// How a key's text becomes the field's value.
enum class Conversion : uint8_t {
  kInt,           // the leading 32-bit integer
  kInt64,         // the leading 64-bit integer
  kByte,          // an int of which the low 8 bits are kept, without a range check
  kFlag,          // 1 when the int is above 0, else 0
  kBool,          // true exactly for "true"; an empty text is not read
  kBoolNotFalse,  // false exactly for "false"; an empty text is not read
  kText,          // the text as it is
  kComboJson,     // a JSON array of {"vk", "name"} into combo_vks and combo_vk_names
};

enum class Command : uint8_t { kAdd, kEdit };

using TypeTest = bool (*)(Type);
using Field = std::variant<std::monostate, Type SeqAction::*, int32_t SeqAction::*, uint32_t SeqAction::*,
                           uint8_t SeqAction::*, int64_t SeqAction::*, bool SeqAction::*, std::string SeqAction::*>;

constexpr int64_t kNoMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kNoMax = std::numeric_limits<int64_t>::max();

// One message key: the field it sets, its conversion and clamp, and when it is read. A clamp
// holds only for a value that was read.
struct StepKey {
  std::string_view key;
  Conversion conversion = Conversion::kInt;
  Field field;
  int64_t min = kNoMin;
  int64_t max = kNoMax;
  size_t max_bytes = 0;                   // texts: at most this many bytes (0: any length)
  TypeTest read_for = nullptr;            // read only for steps of these types (null: every type)
  TypeTest clamp_only_editing = nullptr;  // the clamp holds only when a step of these types is edited
  TypeTest edit_clears_for = nullptr;     // texts: an edit stores a missing or empty text for these types
  bool edit_only = false;                 // a new step keeps its default

  // Defined before its callers: a constant evaluation cannot call a member template that the
  // class defines further down (clang).
  template <class Change>
  constexpr StepKey With(Change change) const {
    StepKey copy = *this;
    change(copy);
    return copy;
  }

  constexpr StepKey CutTo(size_t bytes) const {
    return With([&](StepKey& k) { k.max_bytes = bytes; });
  }
  constexpr StepKey ReadFor(TypeTest types) const {
    return With([&](StepKey& k) { k.read_for = types; });
  }
  constexpr StepKey ClampOnlyEditing(TypeTest types) const {
    return With([&](StepKey& k) { k.clamp_only_editing = types; });
  }
  constexpr StepKey EditClears(TypeTest types) const {
    return With([&](StepKey& k) { k.edit_clears_for = types; });
  }
  constexpr StepKey EditOnly() const {
    return With([](StepKey& k) { k.edit_only = true; });
  }
};

// A number key, bounded as the model's list of limits says for the step commands.
template <class T>
constexpr StepKey Number(std::string_view key, Conversion conversion, T SeqAction::*field) {
  const SeqActionFields::Range edit = SeqActionFields::LimitsOf(key).edit;
  return StepKey{key, conversion, field, edit.min, edit.max};
}
template <class T>
constexpr StepKey Int(std::string_view key, T SeqAction::*field) {
  return Number(key, Conversion::kInt, field);
}
constexpr StepKey Int64(std::string_view key, int64_t SeqAction::*field) {
  return Number(key, Conversion::kInt64, field);
}
template <class T>
constexpr StepKey Byte(std::string_view key, T SeqAction::*field) {
  return Number(key, Conversion::kByte, field);
}
constexpr StepKey Flag(std::string_view key, int32_t SeqAction::*field) {
  return Number(key, Conversion::kFlag, field);
}
constexpr StepKey Bool(std::string_view key, bool SeqAction::*field) { return StepKey{key, Conversion::kBool, field}; }
constexpr StepKey BoolNotFalse(std::string_view key, bool SeqAction::*field) {
  return StepKey{key, Conversion::kBoolNotFalse, field};
}
constexpr StepKey Text(std::string_view key, std::string SeqAction::*field) {
  return StepKey{key, Conversion::kText, field};
}

constexpr bool AnyType(Type) { return true; }
constexpr bool TakesDelay(Type t) { return t == Type::Delay || t == Type::KeyDown || t == Type::RandomDelay; }
constexpr bool IsWaitForImage(Type t) { return t == Type::WaitForImage; }
constexpr bool TypesOrCopiesText(Type t) { return t == Type::TypeText || t == Type::SetClipboard; }
constexpr bool NamesItsProcess(Type t) { return t == Type::FocusProcess || t == Type::KillProcess; }
constexpr bool IsStopSequence(Type t) { return t == Type::StopSequence; }

// Every key of both commands. "type" comes first: the keys after it may depend on the type.
constexpr StepKey kStepKeys[] = {
    Byte("type", &SeqAction::type),
    Int("x", &SeqAction::x),
    Int("y", &SeqAction::y),
    Bool("click_use_pos", &SeqAction::click_use_pos),
    Int("vk", &SeqAction::vk),
    // Cut on a character boundary: a split character would make every later save of the
    // sequences invalid UTF-8.
    Text("vk_name", &SeqAction::vk_name).CutTo(64),
    Int("delay_ms", &SeqAction::delay_ms).ReadFor(TakesDelay),
    Int("scroll_delta", &SeqAction::scroll_delta),
    Int("scroll_amount", &SeqAction::scroll_amount),
    BoolNotFalse("absolute_pos", &SeqAction::absolute_pos),
    Text("text", &SeqAction::text_to_type).EditClears(TypesOrCopiesText),

    Int("detect_x", &SeqAction::detect_x),
    Int("detect_y", &SeqAction::detect_y),
    Byte("detect_r", &SeqAction::detect_r),
    Byte("detect_g", &SeqAction::detect_g),
    Byte("detect_b", &SeqAction::detect_b),
    Int("detect_tolerance", &SeqAction::detect_tolerance),
    Int("detect_action", &SeqAction::detect_action),
    Int("detect_timeout_ms", &SeqAction::detect_timeout_ms),
    Int("detect_on_match", &SeqAction::detect_on_match),
    Text("detect_wh_url", &SeqAction::detect_wh_url).EditClears(AnyType),
    Text("detect_wh_msg", &SeqAction::detect_wh_msg).EditClears(AnyType),
    Int("detect_pos_mode", &SeqAction::detect_pos_mode),
    Int("detect_scan_w", &SeqAction::detect_scan_w),
    Int("detect_scan_h", &SeqAction::detect_scan_h),
    Int("detect_poll_ms", &SeqAction::detect_poll_ms),
    Int("detect_hits_required", &SeqAction::detect_hits_required),

    Text("wh_url", &SeqAction::wh_url).EditClears(AnyType),
    Text("wh_message", &SeqAction::wh_message).EditClears(AnyType),

    Bool("smooth", &SeqAction::smooth),
    Int("smooth_ms", &SeqAction::smooth_ms),
    Int("smooth_click_delay_ms", &SeqAction::smooth_click_delay_ms).EditOnly(),

    Int("img_x", &SeqAction::img_x),
    Int("img_y", &SeqAction::img_y),
    Int("img_w", &SeqAction::img_w).ClampOnlyEditing(IsWaitForImage),
    Int("img_h", &SeqAction::img_h).ClampOnlyEditing(IsWaitForImage),
    Int("img_tolerance", &SeqAction::img_tolerance),
    Int("img_action", &SeqAction::img_action),
    Int("img_timeout_ms", &SeqAction::img_timeout_ms),
    Int("img_match_pct", &SeqAction::img_match_pct).ClampOnlyEditing(IsWaitForImage),
    Text("img_pixels_hex", &SeqAction::img_pixels_hex),

    Int("ocr_x", &SeqAction::ocr_x),
    Int("ocr_y", &SeqAction::ocr_y),
    Int("ocr_w", &SeqAction::ocr_w),
    Int("ocr_h", &SeqAction::ocr_h),
    Text("ocr_text", &SeqAction::ocr_text).EditClears(AnyType),
    Int("ocr_match_mode", &SeqAction::ocr_match_mode),
    Bool("ocr_case_sensitive", &SeqAction::ocr_case_sensitive),
    Int("ocr_action", &SeqAction::ocr_action),
    Int("ocr_timeout_ms", &SeqAction::ocr_timeout_ms),
    Int("ocr_on_found", &SeqAction::ocr_on_found),

    Text("play_seq_id", &SeqAction::play_seq_id).EditClears(IsStopSequence),
    Text("play_seq_name", &SeqAction::play_seq_name).EditClears(IsStopSequence),
    Int("play_seq_loop_mode", &SeqAction::play_seq_loop_mode),
    Int("play_seq_repeat_n", &SeqAction::play_seq_repeat_n),
    Bool("play_seq_wait", &SeqAction::play_seq_wait),
    Bool("play_seq_stop", &SeqAction::play_seq_stop),

    Int("if_condition", &SeqAction::if_condition),
    Int("if_skip_count", &SeqAction::if_skip_count),
    Int("scroll_dir", &SeqAction::scroll_dir),
    Int("scroll_interval_ms", &SeqAction::scroll_interval_ms),
    Int("scroll_timeout_ms", &SeqAction::scroll_timeout_ms),
    Int("scroll_condition", &SeqAction::scroll_condition),

    StepKey{"combo_vks_json", Conversion::kComboJson, std::monostate{}},
    Int("combo_hold_ms", &SeqAction::combo_hold_ms),

    Int("px_x", &SeqAction::px_x),
    Int("px_y", &SeqAction::px_y),
    Int("px_w", &SeqAction::px_w),
    Int("px_h", &SeqAction::px_h),
    Int("px_threshold", &SeqAction::px_threshold),
    Int("px_pct", &SeqAction::px_pct),
    Int("px_action", &SeqAction::px_action),
    Int("px_timeout_ms", &SeqAction::px_timeout_ms),

    Text("proc_name", &SeqAction::proc_name).EditClears(NamesItsProcess),
    Int("proc_pid", &SeqAction::proc_pid),
    Int("loop_count", &SeqAction::loop_count),
    Bool("type_via_clipboard", &SeqAction::type_via_clipboard),
    Int("type_char_delay_ms", &SeqAction::type_char_delay_ms),
    Int("type_char_jitter_ms", &SeqAction::type_char_jitter_ms),
    Int("delay_jitter_ms", &SeqAction::delay_jitter_ms),
    Int("jitter_radius", &SeqAction::jitter_radius),
    Text("wait_proc_name", &SeqAction::wait_proc_name).EditClears(AnyType),
    Text("wait_window_title", &SeqAction::wait_window_title).EditClears(AnyType),
    Int("wait_timeout_ms", &SeqAction::wait_timeout_ms),
    Flag("mouse_pos_slot", &SeqAction::mouse_pos_slot),

    Int("beep_freq", &SeqAction::beep_freq),
    Int("beep_dur_ms", &SeqAction::beep_dur_ms),
    Text("launch_path", &SeqAction::launch_path).EditClears(AnyType),
    Text("launch_args", &SeqAction::launch_args).EditClears(AnyType),
    Bool("launch_wait", &SeqAction::launch_wait),
    Int("win_action", &SeqAction::win_action),
    Int("win_x", &SeqAction::win_x),
    Int("win_y", &SeqAction::win_y),
    Int("win_w", &SeqAction::win_w),
    Int("win_h", &SeqAction::win_h),
    Text("tooltip_text", &SeqAction::tooltip_text).EditClears(AnyType),
    Int("tooltip_dur_ms", &SeqAction::tooltip_dur_ms),

    Int("proc_win_action", &SeqAction::proc_win_action),
    Int("proc_win_vk", &SeqAction::proc_win_vk),
    Int("proc_win_key_count", &SeqAction::proc_win_key_count),
    Int("proc_win_pre_delay", &SeqAction::proc_win_pre_delay),
    Int("proc_win_key_delay", &SeqAction::proc_win_key_delay),

    Text("var_name", &SeqAction::var_name),
    Int64("var_value", &SeqAction::var_value),
    Int64("var_min", &SeqAction::var_min),
    Int64("var_max", &SeqAction::var_max),
    Int("var_cond", &SeqAction::var_cond),
    Int64("var_cmp", &SeqAction::var_cmp),

    Int("cac_x", &SeqAction::cac_x),
    Int("cac_y", &SeqAction::cac_y),
    Int("cac_w", &SeqAction::cac_w),
    Int("cac_h", &SeqAction::cac_h),
    Int("cac_r", &SeqAction::cac_r),
    Int("cac_g", &SeqAction::cac_g),
    Int("cac_b", &SeqAction::cac_b),
    Int("cac_tol", &SeqAction::cac_tol),
    Int("cac_btn", &SeqAction::cac_btn),
    Int("find_click_btn", &SeqAction::find_click_btn),
    Flag("find_click_type", &SeqAction::find_click_type),
};

// The keys an edit reads for every step, then those of the step's type (its row in the model's
// type table), each in this order.
constexpr std::string_view kCommonKeys[] = {
    "type",         "x",   "y", "click_use_pos", "vk", "vk_name", "delay_ms", "scroll_delta", "scroll_amount",
    "absolute_pos", "text"};

// The keys an edit of the type reads after the common ones; a code past the known types has none.
constexpr std::string_view GroupOf(Type type) {
  const SeqActionTypes::Row* row = SeqActionTypes::Find(static_cast<uint32_t>(type));
  return row ? row->edit_keys : std::string_view();
}

constexpr const StepKey* FindKey(std::string_view key) {
  for (const StepKey& k : kStepKeys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

// A key named in an edit group but missing from the table would silently never be read.
constexpr bool EveryGroupInTable() {
  bool all = std::all_of(std::begin(kCommonKeys), std::end(kCommonKeys),
                         [](std::string_view key) { return FindKey(key) != nullptr; });
  for (const SeqActionTypes::Row& row : SeqActionTypes::kRows) {
    SeqActionTypes::ForEachKey(row.edit_keys, [&](std::string_view key) { all = all && FindKey(key) != nullptr; });
  }
  return all;
}
static_assert(EveryGroupInTable());

// A bound of the step commands on a key they do not read would silently never hold.
constexpr bool EveryEditBoundRead() {
  return std::all_of(std::begin(SeqActionFields::kLimits), std::end(SeqActionFields::kLimits),
                     [](const SeqActionFields::Limits& limits) {
                       const StepKey* k = FindKey(limits.key);
                       return k ? k->min == limits.edit.min && k->max == limits.edit.max
                                : limits.edit.min == kNoMin && limits.edit.max == kNoMax;
                     });
}
static_assert(EveryEditBoundRead());
static_assert(kStepKeys[0].key == "type");

// The number a numeric conversion reads, or nothing.
std::optional<int64_t> ReadNumber(Conversion conversion, const std::string& text) {
  if (conversion == Conversion::kInt64) return WebView2Bridge::TryConvert(&WebView2Bridge::ToInt64, text);
  const std::optional<int32_t> value = WebView2Bridge::TryInt(text);
  if (!value) return std::nullopt;
  if (conversion == Conversion::kByte) return *value & 0xFF;
  if (conversion == Conversion::kFlag) return *value > 0 ? 1 : 0;
  return *value;
}

template <class Value>
void Assign(SeqAction& step, const Field& field, const Value& value) {
  std::visit(
      [&](auto member) {
        if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
          auto& target = step.*member;
          using Target = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<Target, std::string> == std::is_same_v<Value, std::string>) {
            target = static_cast<Target>(value);
          }
        }
      },
      field);
}

// A key combination as the page's editor sends it. A text that is not JSON changes nothing; any
// other value replaces both lists with what can be read of it, up to the first element that
// cannot.
void ReadCombo(const std::string& text, SeqAction& step) {
  const nlohmann::json parsed = JsonRead::ParseOrDiscarded(text);
  if (parsed.is_discarded()) return;
  step.combo_vks.clear();
  step.combo_vk_names.clear();
  if (!parsed.is_array()) return;
  for (const nlohmann::json& key : parsed) {
    if (!key.is_object()) return;
    const auto vk = key.find("vk");
    if (vk != key.end() && !vk->is_number_integer()) return;
    step.combo_vks.push_back(vk == key.end() ? 0u : vk->get<uint32_t>());
    const auto name = key.find("name");
    if (name != key.end() && !name->is_string()) return;
    step.combo_vk_names.push_back(name == key.end() ? std::string() : name->get<std::string>());
  }
}

// Reads one key into the step. A key that is missing, empty or does not convert leaves its field
// as it is, except for the texts that an edit stores even when empty.
void ReadKey(const StepKey& k, const nlohmann::json& message, SeqAction& step, Command command) {
  const bool editing = command == Command::kEdit;
  if (k.edit_only && !editing) return;
  if (k.read_for && !k.read_for(step.type)) return;
  const std::string text = FieldText(message, k.key);
  switch (k.conversion) {
    case Conversion::kText:
      if (text.empty() && !(editing && k.edit_clears_for && k.edit_clears_for(step.type))) return;
      Assign(step, k.field, k.max_bytes ? std::string(Utf8::Prefix(text, k.max_bytes)) : text);
      return;
    case Conversion::kBool:
      if (!text.empty()) Assign(step, k.field, text == "true");
      return;
    case Conversion::kBoolNotFalse:
      if (!text.empty()) Assign(step, k.field, text != "false");
      return;
    case Conversion::kComboJson:
      if (!text.empty()) ReadCombo(text, step);
      return;
    case Conversion::kInt:
    case Conversion::kInt64:
    case Conversion::kByte:
    case Conversion::kFlag: break;
  }
  std::optional<int64_t> value = ReadNumber(k.conversion, text);
  if (!value) return;
  if (!k.clamp_only_editing || (editing && k.clamp_only_editing(step.type))) value = std::clamp(*value, k.min, k.max);
  Assign(step, k.field, *value);
}

void ReadEditKey(std::string_view key, const nlohmann::json& message, SeqAction& step) {
  ReadKey(*FindKey(key), message, step, Command::kEdit);
}

void AddAction(const nlohmann::json& message) {
  std::optional<Sequence> sequence = g_seq_library.FindById(FieldText(message, "id"));
  if (!sequence) return;
  SeqAction step;
  for (const StepKey& k : kStepKeys) ReadKey(k, message, step, Command::kAdd);
  std::vector<SeqAction>& steps = sequence->actions;
  const std::optional<int32_t> at = IntField(message, "insert_at");
  const bool inside = at && *at >= 0 && static_cast<size_t>(*at) <= steps.size();
  steps.insert(inside ? steps.begin() + *at : steps.end(), std::move(step));
  WebView2Bridge::PushUndoSnapshot();
  WebView2Bridge::StoreSteps(std::move(*sequence));
}

void EditAction(const nlohmann::json& message) {
  std::optional<WebView2Bridge::NamedStep> found = WebView2Bridge::FindStep(message);
  if (!found) return;
  auto& [sequence, idx] = *found;
  SeqAction& step = sequence.actions[idx];
  for (std::string_view key : kCommonKeys) ReadEditKey(key, message, step);
  // The group follows the type the step has now, so one message can change a step's type and
  // fill in the fields of the new one.
  SeqActionTypes::ForEachKey(GroupOf(step.type), [&](std::string_view key) { ReadEditKey(key, message, step); });
  WebView2Bridge::PushUndoSnapshot();
  WebView2Bridge::StoreSteps(std::move(sequence));
}

}  // namespace

void HandleStepEditCommand(std::string_view action, const nlohmann::json& message) {
  if (action == "seqAddAction") {
    AddAction(message);
  } else if (action == "seqEditAction") {
    EditAction(message);
  }
}

std::vector<std::string_view> StepEditKeys() {
  std::vector<std::string_view> keys;
  for (const StepKey& k : kStepKeys) keys.push_back(k.key);
  return keys;
}

std::vector<std::string_view> StepEditKeysOfType(uint8_t type) {
  std::vector<std::string_view> keys(std::begin(kCommonKeys), std::end(kCommonKeys));
  SeqActionTypes::ForEachKey(GroupOf(static_cast<Type>(type)), [&](std::string_view key) { keys.push_back(key); });
  return keys;
}
