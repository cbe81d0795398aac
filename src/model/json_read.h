#pragma once
// Reading and writing record fields the way every file and message reader of the program does.
//
// A key that is missing keeps its default. A present key must hold its field's JSON kind; numeric
// fields also take true and false (1 and 0) and a fraction is truncated toward zero. A whole
// number past what an integer field holds becomes the end of the field's range on its own side:
// -5 read into an unsigned field gives 0 and 1e308 read into a 32-bit one gives 2147483647, so a
// value out of range is never turned into another value inside it (the key is noted for
// RangeRepairs). A floating-point field takes only numbers it can hold: read with Get, Read or
// GetNumberOnly, a number such as 1e39 in a float field is a failure of that field alone, which
// keeps its value (written back, an infinity would become null and fail the next start's read of
// the whole file); Convert throws for it. Anything else fails the whole read with the JSON
// library's own type error, which the record reader's caller catches.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/range_repairs.h"

namespace JsonRead {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that any file or message of the program may hold.
// Our own files need about ten levels; a value nested far deeper could not be copied or written
// without running out of stack, so the parse itself refuses it.
inline constexpr int kMaxDepth = 100;

// Parses the whole text as one JSON value. Throws the library's parse error for text that is not
// JSON, and a parse error too for nesting deeper than kMaxDepth.
Json Parse(std::string_view text);

// Parses one JSON value from the start of the text; whatever follows it is ignored. Throws as
// Parse does.
Json ParseFirst(std::string_view text);

// Parse without throwing: a discarded value (Json::value_t::discarded) for text that Parse
// would refuse.
Json ParseOrDiscarded(std::string_view text);

// How deeply a value nests: 0 for a number or text, 1 for an array or object of those, and so on.
// Measured without recursion, so a value of any depth can be looked at.
int Depth(const Json& value);

// Throws the parse error that Parse gives for the value's text when the value, written inside
// `enclosing` arrays and objects, would nest deeper than kMaxDepth: what we write must stay
// readable by our own reader.
void RequireReadableDepth(const Json& value, int enclosing = 0);

// Throws the library's error for a lookup on something that is not an object
// ("cannot use value() with string").
void RequireObject(const Json& obj);

// Throws the library's "type must be number, but is boolean" for fields that take numbers only.
[[noreturn]] void ThrowNotNumber(const Json& value);

// Throws the library's out-of-range error for a number that its field cannot hold.
[[noreturn]] void ThrowDoesNotFit(const Json& value);

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// Any JSON number as the integer type T: a fraction is truncated toward zero, and a number past
// T's range gives the end of the range on its side (NaN gives 0). Booleans give 0 and 1; other
// kinds throw the library's type error. `in_range`, when given, learns whether the number fitted.
template <Integer T>
T ToInteger(const Json& value, bool* in_range = nullptr) {
  using Limits = std::numeric_limits<T>;
  bool fits = true;
  T out = 0;
  if (value.is_boolean()) {
    out = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    fits = std::cmp_less_equal(u, Limits::max());
    out = fits ? static_cast<T>(u) : Limits::max();
  } else if (value.is_number_integer()) {
    const int64_t i = value.get<int64_t>();
    fits = std::in_range<T>(i);
    out = fits ? static_cast<T>(i) : (i < 0 ? Limits::min() : Limits::max());
  } else {
    const double d = value.get<double>();  // throws the library's error for strings, null, arrays
    // max() + 1 and min() are powers of two, exact as doubles for every integer type.
    constexpr double kPastMax = static_cast<double>(Limits::max()) + 1.0;
    constexpr double kMin = static_cast<double>(Limits::min());
    const double t = std::trunc(d);
    if (std::isnan(d)) {
      fits = false;
    } else if (t >= kPastMax) {
      fits = false;
      out = Limits::max();
    } else if (t < kMin) {
      fits = false;
      out = Limits::min();
    } else {
      out = static_cast<T>(t);
    }
  }
  if (in_range) *in_range = fits;
  return out;
}

// Converts a present value to the field's type by the reading rules above.
template <class T>
T Convert(const Json& value) {
  if constexpr (std::same_as<T, bool>) {
    return value.get<bool>();
  } else if constexpr (std::same_as<T, std::string>) {
    return value.get<std::string>();
  } else if constexpr (std::floating_point<T>) {
    const double d = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
    if (!std::isfinite(d)) ThrowDoesNotFit(value);
    if constexpr (std::same_as<T, float>) {
      if (d > std::numeric_limits<float>::max() || d < std::numeric_limits<float>::lowest()) ThrowDoesNotFit(value);
    }
    return static_cast<T>(d);
  } else {
    static_assert(Integer<T>, "unsupported field type");
    return ToInteger<T>(value);
  }
}

// Convert for the value under `key`, noting the key when an integer did not fit its field.
template <class T>
T ConvertNoting(const Json& value, std::string_view key) {
  if constexpr (Integer<T>) {
    bool in_range = true;
    const T out = ToInteger<T>(value, &in_range);
    if (!in_range) RangeRepairs::Note(key);
    return out;
  } else {
    return Convert<T>(value);
  }
}

// Whether a number can be read into a floating-point field of type T.
template <std::floating_point T>
bool FitsFloat(const Json& value) {
  if (!value.is_number()) return true;  // booleans fit; other kinds fail in Convert
  const double d = value.get<double>();
  return std::isfinite(d) && d <= std::numeric_limits<T>::max() && d >= std::numeric_limits<T>::lowest();
}

// The value-with-default read of one key.
template <class T>
T Get(const Json& obj, std::string_view key, const T& def) {
  RequireObject(obj);
  const auto it = obj.find(key);
  if (it == obj.end()) return def;
  if constexpr (std::floating_point<T>) {
    if (!FitsFloat<T>(*it)) return def;
  }
  return ConvertNoting<T>(*it, key);
}

inline std::string Get(const Json& obj, std::string_view key, const char* def) {
  return Get<std::string>(obj, key, std::string(def));
}

// The read for fields that accept numbers only: booleans fail like strings do.
template <class T>
T GetNumberOnly(const Json& obj, std::string_view key, const T& def) {
  RequireObject(obj);
  const auto it = obj.find(key);
  if (it == obj.end()) return def;
  if (!it->is_number()) ThrowNotNumber(*it);
  if constexpr (std::floating_point<T>) {
    if (!FitsFloat<T>(*it)) return def;
  }
  return ConvertNoting<T>(*it, key);
}

// Reads into a field in place; the field's current value is the default.
template <class T>
void Read(const Json& obj, std::string_view key, T& field) {
  field = Get<T>(obj, key, field);
}

// Single-precision fields are written as the double of their value (0.3f -> 0.30000001192092896).
inline Json Widen(float f) { return Json(static_cast<double>(f)); }

}  // namespace JsonRead
