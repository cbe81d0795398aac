#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "model/json_read.h"
#include "model/record_fields.h"
#include "model/seq_action_fields.h"
#include "model/sequence_store.h"

using JsonRead::Json;
using SeqActionFields::ClampedByte;

namespace {

// An array key is taken only when it holds an array; any other kind leaves the list empty, while an
// element of the wrong kind fails the read like any other field.
template <class T>
void ReadList(const Json& j, const char* key, std::vector<T>& list) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return;
  for (const Json& element : *it) list.push_back(JsonRead::Convert<T>(element));
}

struct FieldReader : RecordFields::Reader {
  using RecordFields::Reader::operator();

  // The variables are 64-bit and take numbers only, so that a value above 2^53 is never routed
  // through a double.
  void operator()(const char* key, int64_t& field) const { field = JsonRead::GetNumberOnly<int64_t>(j, key, field); }
  void operator()(const char* key, std::vector<uint32_t>& list) const { ReadList(j, key, list); }
  void operator()(const char* key, std::vector<std::string>& list) const { ReadList(j, key, list); }
  void operator()(const char* key, ClampedByte<uint8_t> byte) const {
    byte.value = static_cast<uint8_t>(std::clamp(JsonRead::Get<int32_t>(j, key, byte.value), 0, 255));
  }
};

struct FieldWriter : RecordFields::Writer {
  using RecordFields::Writer::operator();

  void operator()(const char* key, ClampedByte<const uint8_t> byte) const { j[key] = byte.value; }
};

void AtLeast(int32_t& v, int32_t lo) { v = std::max(v, lo); }
void Clamp(int32_t& v, int32_t lo, int32_t hi) { v = std::clamp(v, lo, hi); }

// The limits that reading brings values into; writing applies none.
void ApplyReaderRules(SeqAction& a) {
  Clamp(a.scroll_amount, 1, 64);
  Clamp(a.detect_action, SeqAction::kWaitUntil, SeqAction::kSkipIfNot);
  Clamp(a.detect_scan_w, 1, 4096);
  Clamp(a.detect_scan_h, 1, 4096);
  Clamp(a.detect_poll_ms, 10, 1000);
  Clamp(a.detect_hits_required, 1, 20);
  Clamp(a.img_w, 1, 1024);
  Clamp(a.img_h, 1, 1024);
  Clamp(a.img_action, SeqAction::kWaitUntil, SeqAction::kSkipIfNot);
  Clamp(a.ocr_action, SeqAction::kWaitUntil, SeqAction::kSkipIfNot);
  Clamp(a.play_seq_loop_mode, Sequence::kOnce, Sequence::kStopOnKey);
  Clamp(a.if_condition, 0, 3);
  AtLeast(a.if_skip_count, 1);
  Clamp(a.scroll_interval_ms, 1, 5000);
  AtLeast(a.scroll_timeout_ms, 100);
  Clamp(a.scroll_condition, 0, 3);
  AtLeast(a.combo_hold_ms, 1);
  AtLeast(a.px_w, 1);
  AtLeast(a.px_h, 1);
  Clamp(a.px_threshold, 1, 255);
  Clamp(a.px_pct, 1, 100);
  Clamp(a.px_action, SeqAction::kWaitUntil, SeqAction::kStopIfNot);
  AtLeast(a.px_timeout_ms, 100);
  AtLeast(a.loop_count, 0);
  AtLeast(a.jitter_radius, 1);
  AtLeast(a.wait_timeout_ms, 100);
  AtLeast(a.cac_w, 1);
  AtLeast(a.cac_h, 1);
  Clamp(a.cac_tol, 0, 255);
  Clamp(a.cac_btn, 0, 2);
  Clamp(a.var_cond, 0, 5);
  Clamp(a.beep_freq, 37, 32767);
  AtLeast(a.beep_dur_ms, 1);
  Clamp(a.win_action, 0, 4);
  AtLeast(a.win_w, 1);
  AtLeast(a.win_h, 1);
  AtLeast(a.tooltip_dur_ms, 100);
  Clamp(a.proc_win_action, 0, 5);
  AtLeast(a.proc_win_key_count, 1);
  AtLeast(a.proc_win_pre_delay, 0);
  AtLeast(a.proc_win_key_delay, 0);
  Clamp(a.mouse_pos_slot, 0, 1);
  Clamp(a.find_click_btn, 0, 2);
  Clamp(a.find_click_type, 0, 1);
}

// A numeric type code: 0..51 is that type, anything else an unreadable step.
bool TypeFromCode(const Json& number, SeqActionType& type) {
  const int32_t code = JsonRead::Convert<int32_t>(number);
  if (code < 0 || code >= kSeqActionTypeCount) return false;
  type = static_cast<SeqActionType>(code);
  return true;
}

// A known name wins; then "type_num" when it holds a number (even an out-of-range one, which ends
// the search); then a numeric "type", as very old files wrote it.
bool ReadType(const Json& j, SeqActionType& type) {
  type = SeqActionType::Delay;
  if (!j.is_object()) return false;
  const auto named = j.find(SeqActionFields::kType);
  if (named != j.end() && named->is_string() && SeqActionTypeFromName(named->get_ref<const std::string&>(), type)) {
    return true;
  }
  const auto num = j.find(SeqActionFields::kTypeNum);
  if (num != j.end() && num->is_number()) return TypeFromCode(*num, type);
  if (named != j.end() && named->is_number()) return TypeFromCode(*named, type);
  return false;
}

}  // namespace

SeqAction SeqAction::FromJson(const Json& j, bool* recognised) {
  SeqAction a;
  const bool known = ReadType(j, a.type);
  if (recognised) *recognised = known;

  // The older boolean form of the position mode gives the mode's default; a present
  // "detect_pos_mode" wins over it.
  JsonRead::RequireObject(j);
  a.detect_pos_mode = JsonRead::Get<bool>(j, "detect_follow_cursor", false) ? 1 : 0;

  SeqActionFields::ForEach(a, FieldReader{{j}});
  ApplyReaderRules(a);
  return a;
}

Json SeqAction::ToJson() const {
  Json j = Json::object();
  j[SeqActionFields::kType] = SeqActionTypeName(type);
  j[SeqActionFields::kTypeNum] = static_cast<uint8_t>(type);
  SeqActionFields::ForEach(*this, FieldWriter{{j}});
  return j;
}

namespace {

template <class T>
const void* AddressOf(const T& field) {
  return &field;
}
template <class Byte>
const void* AddressOf(const ClampedByte<Byte>& byte) {
  return &byte.value;
}

ptrdiff_t OffsetIn(const SeqAction& step, const void* field) {
  return static_cast<const char*>(field) - reinterpret_cast<const char*>(&step);
}

}  // namespace

const char* SeqActionFields::KeyOf(const SeqAction& step, const void* field) {
  // The key at each field's offset in the record, filled once from the list.
  static const std::vector<const char*> keys_by_offset = [] {
    std::vector<const char*> keys(sizeof(SeqAction), nullptr);
    const SeqAction probe;
    ForEach(probe, [&](const char* key, const auto& value) {
      keys[static_cast<size_t>(OffsetIn(probe, AddressOf(value)))] = key;
    });
    return keys;
  }();
  const ptrdiff_t offset = OffsetIn(step, field);
  if (offset < 0 || static_cast<size_t>(offset) >= keys_by_offset.size()) return nullptr;
  return keys_by_offset[static_cast<size_t>(offset)];
}
