/*
 * Converts text between UTF-8 and UTF-16, escapes JSON strings, codes base64 and maps coordinates
 * between monitors. Both text conversions go through single code points: Utf8ToWide checks bytes
 * against LeadOf and writes with AppendUtf16, while WideToUtf8 joins surrogate pairs and writes
 * with AppendUtf8. The monitor code copies each platform record into a MonitorInfo, and
 * MapToTargetMonitor searches that list for the primary and the target. Apart from
 * g_global_config, which that last function reads, the results depend only on the arguments,
 * constant tables and what the platform calls return.
 */
#include "model/shared_helpers.h"

#include <array>
#include <cstdio>

#include "model/global_config.h"
#include "platform/folders.h"
#include "platform/timing.h"

std::string GetDataDir() {
  std::string dir = platform::DataFolder();
  return dir.empty() ? std::string(kFallbackDataDir) : dir;
}

// --- UTF-8 / UTF-16 ----------------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Above U+FFFF the 20 bits left after subtracting 0x10000 are split into two tens. U+1F600 leaves
// 0xF600, whose halves 0x3D and 0x200 give D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Does not reject surrogates itself; WideToUtf8 replaces unpaired ones before calling. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length of the sequence that a lead byte starts and the range its second byte must lie in
// (which rules out overlong forms, surrogates and code points above U+10FFFF); 0 for a byte that
// cannot start one.
struct Lead {
  int length;
  uint8_t second_lo, second_hi;
};

// E0, ED, F0 and F4 have narrower second-byte ranges than their neighbours. The ED test must stay
// ahead of the E1 to EF range, which would otherwise let encoded surrogates through.
Lead LeadOf(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, and four bytes
  // give two units at most.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<uint8_t>(utf8[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    const Lead lead = LeadOf(b0);
    if (lead.length == 0) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07 for 4.
    char32_t cp = b0 & (0x7F >> lead.length);
    // Counts the lead byte too, so even a sequence broken at once moves i forward. For E2 82 41
    // the loop stops with taken at 2, one U+FFFD is written, and 41 is then read as "A".
    int taken = 1;
    for (; taken < lead.length && i + taken < utf8.size(); ++taken) {
      const auto b = static_cast<uint8_t>(utf8[i + taken]);
      const uint8_t lo = taken == 1 ? lead.second_lo : 0x80;
      const uint8_t hi = taken == 1 ? lead.second_hi : 0xBF;
      if (b < lo || b > hi) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // A sequence cut short counts as one ill-formed unit; the byte that broke it starts afresh.
    AppendUtf16(out, taken == lead.length ? cp : kReplacement);
    i += static_cast<size_t>(taken);
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char32_t u = wide[i];
    // The 0 used past the end is no low surrogate, so a high surrogate in last place falls through
    // to the replacement branch.
    const char32_t next = i + 1 < wide.size() ? wide[i + 1] : 0;
    if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
      // Skips the low half, which the loop would otherwise see again as an unpaired surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// --- JSON escaping -----------------------------------------------------------------------------

std::string JsonEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Without the cast, where char is signed, bytes from 0x80 up would be negative, pass this
        // test and be escaped instead of copied.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// --- base64 ------------------------------------------------------------------------------------

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // The marker is -1 because 0 is a real digit value, that of "A".
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

bool IsBase64Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Whole groups of three bytes become four digits; a tail of one or two bytes is filled with zero
// bits and padded. The single byte FF gives the digits 63 and 48, hence "/w==".
std::string Base64Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

// An empty result stands for both empty and rejected text, so a caller that must tell them apart
// has to look at the input.
std::vector<uint8_t> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  size_t digits = 0;   // base64 digits seen
  size_t padding = 0;  // "=" seen; only whitespace and more "=" may follow one
  for (const char c : text) {
    if (IsBase64Space(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int8_t v = kDecode[static_cast<uint8_t>(c)];
    if (v < 0 || padding > 0) return {};
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++digits % 4 == 0) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
    }
  }
  const size_t rest = digits % 4;
  // One digit cannot hold a byte; padding, when present, must complete the last group exactly.
  if (rest == 1 || (padding > 0 && (rest == 0 || rest + padding != 4))) return {};
  // Two digits carry 12 bits, of which the top 8 are the byte: "/w" is 0xFF0 and gives FF. The
  // spare low bits are dropped without a check, as are the two spare bits of a three-digit tail.
  if (rest == 2) {
    out.push_back(static_cast<uint8_t>(acc >> 4));
  } else if (rest == 3) {
    out.push_back(static_cast<uint8_t>(acc >> 10));
    out.push_back(static_cast<uint8_t>(acc >> 2));
  }
  return out;
}

// --- dates and monitors ------------------------------------------------------------------------

std::string TodayDate() {
  const platform::LocalTime t = platform::Now();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

namespace {

// Widened before subtracting, since the distance between two 32-bit edges may not fit in 32 bits.
int64_t Width(const MonitorInfo::Rect& r) { return int64_t{r.right} - r.left; }
int64_t Height(const MonitorInfo::Rect& r) { return int64_t{r.bottom} - r.top; }

}  // namespace

bool MonitorInfo::EnumProc(const platform::Monitor& monitor, std::vector<MonitorInfo>& collect) {
  MonitorInfo info;
  info.device = monitor.device;
  info.rect = {monitor.left, monitor.top, monitor.right, monitor.bottom};
  info.primary = monitor.primary;
  char buf[96];
  std::snprintf(buf, sizeof buf, "Monitor %zu (%lldx%lld)", collect.size() + 1,
                static_cast<long long>(Width(info.rect)), static_cast<long long>(Height(info.rect)));
  info.label = buf;
  if (info.primary) info.label += " - Primary";
  collect.push_back(std::move(info));
  return true;
}

std::vector<MonitorInfo> ListMonitors() {
  std::vector<MonitorInfo> list;
  for (const platform::Monitor& m : platform::ListMonitors()) {
    if (!MonitorInfo::EnumProc(m, list)) break;
  }
  return list;
}

bool MapToTargetMonitor(float& sx, float& sy, int32_t& ox, int32_t& oy) {
  // A reference, not a copy, so the setting must stay unchanged until the loop below has compared
  // it with every monitor.
  const std::string& target_name = g_global_config.monitor_redirect_target;
  const std::vector<MonitorInfo> list = ListMonitors();
  const MonitorInfo* primary = nullptr;
  const MonitorInfo* target = nullptr;
  // The pointers point into list, which therefore must not change while they are used. If several
  // monitors match, the last one wins.
  for (const MonitorInfo& m : list) {
    if (m.primary) primary = &m;
    if (!target_name.empty() && m.device == target_name) target = &m;
  }
  if (!primary || !target || target->device == primary->device) return false;
  const auto pw = static_cast<float>(Width(primary->rect));
  const auto ph = static_cast<float>(Height(primary->rect));
  // Guards the divisions below, and comes before the first write so that a false return leaves the
  // arguments untouched.
  if (pw <= 0 || ph <= 0) return false;
  // Scales multiply into the caller's values, while offsets replace them. With a 1920x1080 primary
  // and a 2560x1440 target whose left edge is 1920, an sx of 1 becomes about 1.333 and ox becomes
  // 1920.
  sx *= static_cast<float>(Width(target->rect)) / pw;
  sy *= static_cast<float>(Height(target->rect)) / ph;
  ox = target->rect.left;
  oy = target->rect.top;
  return true;
}
