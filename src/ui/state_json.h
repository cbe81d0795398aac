#pragma once
// How the state message's parts write their JSON: keys in the order the code gives them, numbers
// in the C locale whatever the process locale says, texts escaped and always valid UTF-8.
#include <charconv>
#include <string>
#include <string_view>

#include "model/shared_helpers.h"
#include "platform/webview.h"

namespace StateMessage {

// A text as the body of a JSON string. Bytes that are not UTF-8 become U+FFFD first: one bad
// byte in a name would otherwise make the whole message unreadable to the page.
inline std::string Esc(std::string_view text) {
  if (platform::IsValidUtf8(text)) return JsonEscape(text);
  return JsonEscape(WideToUtf8(Utf8ToWide(text)));
}

// A number with a fixed count of decimals.
inline std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// Appends "key":value pairs of one object, commas between them.
class Obj {
 public:
  explicit Obj(std::string* out) : out_(out) {}
  Obj& Key(std::string_view key) {
    if (!first_) *out_ += ',';
    first_ = false;
    *out_ += '"';
    *out_ += key;
    *out_ += "\":";
    return *this;
  }
  Obj& Str(std::string_view key, std::string_view text) {
    Key(key);
    *out_ += '"';
    *out_ += Esc(text);
    *out_ += '"';
    return *this;
  }
  Obj& Bool(std::string_view key, bool value) {
    Key(key);
    *out_ += value ? "true" : "false";
    return *this;
  }
  template <typename T>
  Obj& Int(std::string_view key, T value) {
    Key(key);
    *out_ += std::to_string(value);
    return *this;
  }
  Obj& Num(std::string_view key, double value, int decimals) {
    Key(key);
    *out_ += Fixed(value, decimals);
    return *this;
  }
  Obj& Raw(std::string_view key, std::string_view json) {
    Key(key);
    *out_ += json;
    return *this;
  }

 private:
  std::string* out_;
  bool first_ = true;
};

// "[" + each entry + "]", entries joined by commas.
template <class List, class Entry>
std::string ArrayOf(const List& list, Entry&& entry) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ',';
    out += entry(i, list[i]);
  }
  out += ']';
  return out;
}

}  // namespace StateMessage
