#pragma once
// Small helpers shared across the program: the data folder, UTF-8 / UTF-16 conversion, JSON
// string escaping, base64, today's date, the monitor list and the monitor redirect mapping.
// They hold no state and take no locks (MapToTargetMonitor reads GlobalConfig, see there).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

// Used when no per-user data folder can be found (no home folder at all).
inline constexpr const char* kFallbackDataDir = "/tmp/Tavrin";

// The program's data folder without a trailing slash. Nothing is created here; callers append
// "/" and a file name.
std::string GetDataDir();

// Ill-formed input never fails: each maximal ill-formed subsequence of UTF-8 bytes, and each
// unpaired surrogate of UTF-16, becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// The body of a JSON string for any bytes (NUL included): quote, backslash, LF, CR and TAB get
// their short escapes, other control bytes "\u00XX" in lower case; every other byte is copied,
// so UTF-8 passes through.
std::string JsonEscape(std::string_view bytes);

// Standard base64 with "=" padding, one line.
std::string Base64Encode(const std::vector<uint8_t>& bytes);
// Standard alphabet; the padding may be left out; spaces, tabs, CR and LF are ignored. Any other
// character, misplaced padding or a dangling single character gives an empty result.
std::vector<uint8_t> Base64Decode(std::string_view text);

// The local date as "YYYY-MM-DD".
std::string TodayDate();

struct MonitorInfo {
  struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };

  std::string device;  // the system's monitor name, as GlobalConfig's monitor targets hold it
  std::string label;   // "Monitor 1 (800x600) - Primary"
  Rect rect;           // the whole monitor in virtual-screen coordinates, not its work area
  bool primary = false;

  // Appends the monitor to the list, numbered after the monitors already in it. Always true: the
  // enumeration goes on.
  static bool EnumProc(const platform::Monitor& monitor, std::vector<MonitorInfo>& collect);
};

// Every monitor in the system's order.
std::vector<MonitorInfo> ListMonitors();

// Turns the scale factors and offsets that map primary-monitor coordinates to GlobalConfig's
// redirect target: sx and sy are multiplied by the target's size over the primary's, ox and oy
// become the target's top-left corner. False, with nothing changed, without a primary or a
// matching target, when the target is the primary or when the primary has no size.
// Reads monitor_redirect_target without the lock: a caller on another thread than the UI thread
// holds GlobalConfig::lock shared around the call.
bool MapToTargetMonitor(float& sx, float& sy, int32_t& ox, int32_t& oy);
