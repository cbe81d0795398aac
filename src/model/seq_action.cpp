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
  for (const Json& element : *it) list.push_back(JsonRead::ConvertNoting<T>(element, key));
}

struct FieldReader : RecordFields::Reader {
  using RecordFields::Reader::operator();

  // The variables are 64-bit and take numbers only, so that a value above 2^53 is never routed
  // through a double.
  void operator()(const char* key, int64_t& field) const { field = JsonRead::GetNumberOnly<int64_t>(j, key, field); }
  void operator()(const char* key, std::vector<uint32_t>& list) const { ReadList(j, key, list); }
  void operator()(const char* key, std::vector<std::string>& list) const { ReadList(j, key, list); }
  void operator()(const char* key, ClampedByte<uint8_t> byte) const {
    byte.value = static_cast<uint8_t>(RecordFields::KeptIn(JsonRead::Get<int32_t>(j, key, byte.value), 0, 255, key));
  }
};

struct FieldWriter : RecordFields::Writer {
  using RecordFields::Writer::operator();

  void operator()(const char* key, ClampedByte<const uint8_t> byte) const { j[key] = byte.value; }
};

// The reader's bounds of each field, by its place in the field list (null: none), found once.
const std::vector<const SeqActionFields::Range*>& ReaderBounds() {
  static const std::vector<const SeqActionFields::Range*> bounds = [] {
    std::vector<const SeqActionFields::Range*> by_place;
    const SeqAction probe;
    SeqActionFields::ForEach(probe, [&](const char* key, const auto&) {
      const SeqActionFields::Range* found = nullptr;
      for (const SeqActionFields::Limits& limits : SeqActionFields::kLimits) {
        if (limits.key == key) found = &limits.reader;
      }
      by_place.push_back(found);
    });
    return by_place;
  }();
  return bounds;
}

template <class T>
void BringInto(const SeqActionFields::Range&, const char*, T&) {}
// Every bounded field the reader takes is a 32-bit number.
void BringInto(const SeqActionFields::Range& range, const char* key, int32_t& value) {
  value = static_cast<int32_t>(RecordFields::KeptIn<int64_t>(value, range.min, range.max, key));
}

// Reads every field and brings each into the reader's bounds; writing applies none.
void ReadFields(const Json& j, SeqAction& a) {
  const auto& bounds = ReaderBounds();
  size_t place = 0;
  SeqActionFields::ForEach(a, [&](const char* key, auto&& field) {
    FieldReader{{j}}(key, field);
    if (const SeqActionFields::Range* range = bounds[place++]) BringInto(*range, key, field);
  });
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

  ReadFields(j, a);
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
