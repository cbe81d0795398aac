// What every page command shares: its fields as texts, their conversions, and the export write.
#include "ui/command_frame.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "ui/field_read_testing.h"

namespace WebView2Bridge {

// Fields reach commands in two steps: FieldText turns a JSON value into text, then a converter
// parses that text. The integer converters share ReadMagnitude, which splits the sign from the
// digits, and each then applies its own range and its own meaning of a minus. Failures leave as
// exceptions, which TryConvert turns into an empty optional and HandleRawMessage logs by kind and
// rethrows. The remaining helpers name and write export files and collect imported profiles. The
// two variables here are the only state kept between calls.
bool dialog_open = false;
void (*testing_hooks::field_read_observer)(std::string_view key) = nullptr;

// Absent, null and empty-string fields all come back as "", so a caller cannot tell them apart. A
// JSON true becomes "true", the text ToFlag compares with.
std::string FieldText(const nlohmann::json& message, std::string_view key) {
  if (testing_hooks::field_read_observer) testing_hooks::field_read_observer(key);
  if (!message.is_object()) return {};
  const auto it = message.find(key);
  if (it == message.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // With the replace handler, invalid UTF-8 inside a nested string is written as U+FFFD; the
  // default handler would throw.
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Leading white space skipped and an optional sign taken; what follows is handed to from_chars,
// which reads as far as it can (the rest of the text is ignored). Numbers never follow the user's
// locale.
std::string_view SkipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  return text.substr(i);
}

struct Magnitude {
  bool negative = false;
  uint64_t value = 0;
};

// The sign is taken by hand because from_chars accepts no plus, and no minus for an unsigned type.
// " -12abc" gives negative with 12; "+-5" throws invalid_argument.
Magnitude ReadMagnitude(std::string_view text, const char* what) {
  text = SkipSpace(text);
  Magnitude m;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    m.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), m.value);
  if (ec == std::errc::invalid_argument) throw std::invalid_argument(what);
  if (ec == std::errc::result_out_of_range) throw std::out_of_range(what);
  return m;
}

}  // namespace

int64_t ToInt64(std::string_view text) {
  const Magnitude m = ReadMagnitude(text, "ToInt64");
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (m.negative) {
    if (m.value > kMax + 1) throw std::out_of_range("ToInt64");
    // The lowest int64_t has no positive counterpart, so its magnitude, 9223372036854775808, is
    // answered directly instead of being cast and negated.
    return m.value == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(m.value);
  }
  if (m.value > kMax) throw std::out_of_range("ToInt64");
  return static_cast<int64_t>(m.value);
}

uint64_t ToUInt64(std::string_view text) {
  const Magnitude m = ReadMagnitude(text, "ToUInt64");
  // A negative text wraps modulo 2^64: "-1" gives 18446744073709551615.
  return m.negative ? uint64_t{0} - m.value : m.value;
}

int32_t ToInt(std::string_view text) {
  const int64_t value = ToInt64(text);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw std::out_of_range("ToInt");
  return static_cast<int32_t>(value);
}

uint32_t ToIndex(std::string_view text) {
  const Magnitude m = ReadMagnitude(text, "ToIndex");
  // The magnitude is checked before the sign is applied, so "-1" passes and wraps to 4294967295,
  // while "4294967296" throws.
  if (m.value > std::numeric_limits<uint32_t>::max()) throw std::out_of_range("ToIndex");
  const uint32_t value = static_cast<uint32_t>(m.value);
  return m.negative ? uint32_t{0} - value : value;
}

float ToFloat(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::invalid_argument) throw std::invalid_argument("ToFloat");
  if (ec == std::errc::result_out_of_range) throw std::out_of_range("ToFloat");
  // "nan" and "inf" read as numbers, but no setting can hold them: clamps pass NaN through, and
  // either one stored would make the state message and config.json unreadable.
  if (!std::isfinite(value)) throw std::out_of_range("ToFloat");
  return negative ? -value : value;
}

void WriteViaTemp(const std::string& target, std::string_view data) {
  platform::ReplaceStep failed_at = platform::ReplaceStep::kNone;
  if (platform::WriteFileReplacing(target, data, nullptr, &failed_at)) return;
  switch (failed_at) {
    case platform::ReplaceStep::kCreateTemp: throw std::runtime_error("could not open temp file");
    case platform::ReplaceStep::kRename: throw std::runtime_error("rename failed");
    case platform::ReplaceStep::kWrite:
    // A failure reported without a step still has to throw, so it shares the general message
    // below.
    case platform::ReplaceStep::kNone: break;
  }
  throw std::runtime_error("write failed");
}

std::string SuggestedFileName(std::string_view name, std::string_view extension) {
  constexpr std::string_view kNotInFileNames = "\"*/:<>?\\|";
  constexpr size_t kMaxCharacters = 259;
  std::string out;
  // Replacing byte by byte leaves multi-byte UTF-8 characters whole, since their bytes are all
  // 0x80 or above.
  for (const char c : name) out += kNotInFileNames.find(c) == std::string_view::npos ? c : '_';
  out += extension;
  // Counted in characters, so a name is never cut inside one.
  size_t characters = 0, end = 0;
  for (; end < out.size(); ++end) {
    // Continuation bytes are passed before the limit is tested, so the last character kept retains
    // all its bytes.
    if ((static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) continue;
    if (characters == kMaxCharacters) break;
    ++characters;
  }
  out.resize(end);
  return out;
}

std::string StripBom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return std::string(text);
}

void AppendImportedProfile::operator()(const nlohmann::json& value) const {
  // Counted before the read, so attempted minus read is the number of entries that failed; a bad
  // entry does not stop the import.
  ++attempted;
  try {
    destination.push_back(Profile::FromJson(value));
    ++read;
  } catch (const std::exception& e) {
    if (first_error.empty()) first_error = e.what();
    // An exception with an empty text must still leave a non-empty first_error.
    if (first_error.empty()) first_error = "unknown error";
  } catch (...) {
    if (first_error.empty()) first_error = "unknown error";
  }
}

}  // namespace WebView2Bridge
