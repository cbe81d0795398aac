#pragma once
// Reading and writing a record from one list of its fields. Each record has a list
//
//   template <class R, class Visit> void ForEach(R& record, Visit&& f) { f("key", record.field); ... }
//
// in the order its reader takes the keys, and its FromJson and ToJson walk that list with a
// Reader and a Writer, so a key is spelled once and a field can never be read under one name and
// written under another. A row whose reading does more than JsonRead::Read wraps its field in one
// of the forms below; writing always writes the field as it is.
#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "model/json_read.h"
#include "model/range_repairs.h"
#include "model/relaxed.h"
#include "model/setting_limits.h"

namespace RecordFields {

// Brought into lo..hi as it is read, after conversion to R (so that 300 read into a byte field
// limited to 1..10 gives 10, not 300 mod 256).
template <class F, class R>
struct Limited {
  F& value;
  R lo;
  R hi;
};
template <class F, class R>
Limited(F&, R, R) -> Limited<F, R>;

// Raised to at least lo as it is read.
template <class F, class R>
Limited<F, R> AtLeast(F& value, R lo) {
  return {value, lo, std::numeric_limits<R>::max()};
}

// Brought into a range of the settings' table as it is read as R.
template <class R, class F>
Limited<F, R> LimitedBy(F& value, const SettingLimits::Range& range) {
  return {value, SettingLimits::Low<R>(range), SettingLimits::High<R>(range)};
}

// A missing key gives fallback(), worked out when the row is read (so it may depend on the rows
// read before it) rather than the field's default.
template <class F, class Fallback>
struct OrElse {
  F& value;
  Fallback fallback;
};
template <class F, class Fallback>
OrElse(F&, Fallback) -> OrElse<F, Fallback>;

// Written, never read back.
template <class F>
struct WriteOnly {
  F& value;
};
template <class F>
WriteOnly(F&) -> WriteOnly<F>;

// value brought into lo..hi; a value that had to be moved is a repair of the key's stored number.
template <class T>
T KeptIn(T value, T lo, T hi, std::string_view key) {
  const T kept = std::clamp(value, lo, hi);
  if (kept != value) RangeRepairs::Note(key);
  return kept;
}

struct Reader {
  const JsonRead::Json& j;

  template <class T>
  void operator()(const char* key, T& field) const {
    JsonRead::Read(j, key, field);
  }
  template <class F, class R>
  void operator()(const char* key, Limited<F, R> row) const {
    row.value = static_cast<F>(KeptIn(JsonRead::Get<R>(j, key, static_cast<R>(row.value)), row.lo, row.hi, key));
  }
  template <class F, class Fallback>
  void operator()(const char* key, OrElse<F, Fallback> row) const {
    row.value = JsonRead::Get<F>(j, key, row.fallback());
  }
  template <class F>
  void operator()(const char* /*key*/, WriteOnly<F> /*row*/) const {}
};

// A list whose elements are records written by their ToJson.
template <class T>
concept ListOfRecords = requires(const T& list) {
  (*std::begin(list)).ToJson();
};

// A field the JSON library writes as it is, or a record of its own (written by its ToJson), or a
// list of either.
template <class T>
JsonRead::Json Written(const T& field) {
  if constexpr (requires { field.ToJson(); }) {
    return field.ToJson();
  } else if constexpr (requires { field.load(); }) {
    return JsonRead::Json(field.load());
  } else if constexpr (ListOfRecords<T>) {
    JsonRead::Json list = JsonRead::Json::array();
    for (const auto& element : field) list.push_back(element.ToJson());
    return list;
  } else {
    return JsonRead::Json(field);
  }
}

struct Writer {
  JsonRead::Json& j;

  template <class T>
  void operator()(const char* key, const T& field) const {
    j[key] = Written(field);
  }
  template <class F, class R>
  void operator()(const char* key, Limited<F, R> row) const {
    j[key] = Written(row.value);
  }
  template <class F, class Fallback>
  void operator()(const char* key, OrElse<F, Fallback> row) const {
    j[key] = Written(row.value);
  }
  template <class F>
  void operator()(const char* key, WriteOnly<F> row) const {
    j[key] = Written(row.value);
  }
};

// A key whose value is an object; anything else counts as missing.
inline const JsonRead::Json* SubObject(const JsonRead::Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace RecordFields
