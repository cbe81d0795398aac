#pragma once
// The frame every page command shares: reading fields, converting their texts, writing export
// files.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/profile.h"

namespace WebView2Bridge {

// A field as text: a string as it is, any other value but null as compact JSON, else "".
// Every command reads its fields through here.
std::string FieldText(const nlohmann::json& message, std::string_view key);

// Field conversions; each throws std::invalid_argument (nothing to read) or std::out_of_range.
int32_t ToInt(std::string_view text);
float ToFloat(std::string_view text);
uint32_t ToIndex(std::string_view text);
int64_t ToInt64(std::string_view text);
uint64_t ToUInt64(std::string_view text);
inline bool ToFlag(std::string_view text) { return text == "true"; }

// A conversion that gives nothing where it would throw, for fields whose failure keeps the old
// value or takes a fallback.
template <class T>
std::optional<T> TryConvert(T (*convert)(std::string_view), std::string_view text) {
  try {
    return convert(text);
  } catch (const std::logic_error&) {  // nothing to read, or out of range
    return std::nullopt;
  }
}
inline std::optional<int32_t> TryInt(std::string_view text) { return TryConvert(&ToInt, text); }

// Writes an export file through a temporary file in the same folder that is then renamed over the
// target, so the file the user chose is never deleted first and a failed write leaves it whole.
// Throws std::runtime_error with "could not open temp file", "write failed" or "rename failed";
// no temporary file is left behind.
void WriteViaTemp(const std::string& target, std::string_view data);

// The name a save dialog proposes: the text's characters with " * / : < > ? \ | made "_" (the
// characters a file name on some systems cannot hold), the extension appended, at most 259
// characters.
std::string SuggestedFileName(std::string_view name, std::string_view extension);

// The text without a leading UTF-8 byte-order mark.
std::string StripBom(std::string_view text);

// The profile-reading step of the profile import.
struct AppendImportedProfile {
  int& attempted;
  std::vector<Profile>& destination;
  int& read;
  std::string& first_error;
  void operator()(const nlohmann::json& value) const;
};

// True while a file dialog of a command is open; a second dialog command then does nothing.
extern bool dialog_open;

}  // namespace WebView2Bridge
