#pragma once
// The bounds of the numbers of an output and of the settings, in one table. Each row names a
// number by its key in config.json and by its name in the state message, and gives three ranges:
// what the field's type holds, what the record's reader (and the profile's repair) brings a
// stored value into, and what the page's command brings a new value into. The readers,
// Output::Clamp, the repair and the commands take their bounds from here, and the page takes them
// from the same table written out for it (tests/contract/setting_limits.json), so that a field
// says what the program will keep.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace SettingLimits {

inline constexpr double kNone = std::numeric_limits<double>::infinity();

// The bounds a number is brought into; an end left out does not bound.
struct Range {
  double min = -kNone;
  double max = kNone;
};

// The ranges of the fields' types.
inline constexpr Range kU8{0, 255};
inline constexpr Range kU32{0, 4294967295.0};
inline constexpr Range kI32{-2147483648.0, 2147483647.0};
inline constexpr Range kU64{0, kNone};
inline constexpr Range kFloat{};

// The rates an output clicks at, whether its own rate or one of its rate sequence.
inline constexpr Range kRates{1, 1000000};

struct Limit {
  std::string_view key;   // the JSON key; a field of a sub-record as "sub_record.key"
  std::string_view wire;  // its name in the state message; empty when the page is not sent it
  Range field;
  Range reader;  // the reader and the repair
  Range setter;  // the page's command
  // The key of another row of the same record whose value the repair raises this one to, before
  // the reader's range applies.
  std::string_view at_least = {};
};

inline constexpr Limit kOutputLimits[] = {
    {"cps", "cps", kU32, kRates, {0.1, kNone}},
    {"jitter_percent", "jitterPercent", kU32, {0, 50}, {}},
    {"drift_percent", "driftPercent", kU32, {0, 50}, {0, 100}},
    {"offset_ms", "offsetMs", kI32, {-200, 200}, {-1000, 1000}},
    {"jitter_amount", "jitterAmount", kI32, {1, 10}, {}},
    {"burst_count", "burstCount", kU32, {1, 5000}, {}},
    {"burst_cps", "burstCps", kU32, {1, 1000000}, {}},
    {"boost_cps", "boostCps", kU32, {1, 1000000}, {}},
    {"multi_click_gap_us", "multiClickGapUs", kU32, {0, 500000}, {0, 500000}},
    {"drag_reinject_us", "dragReinjectUs", kU32, {100, 100000}, {100, 100000}},
    {"scroll_amount", "scrollAmount", kU8, {1, 10}, {1, 10}},
    {"auto_stop_count", "autoStopCount", kU64, {1, kNone}, {}},
    {"stagger_delay_ms", "staggerDelayMs", kU32, {0, 10000}, {}},
    {"chord_modifier", "chordModifier", kU8, {0, 3}, {0, 3}},
    {"micro_drift_pixels", "microDriftPixels", kI32, {1, 5}, {1, 5}},
    {"hold_duration_min_us", "holdDurationMinUs", kU32, {100, 50000}, {100, 50000}},
    {"hold_duration_max_us", "holdDurationMaxUs", kU32, {0, 100000}, {100, 100000}, "hold_duration_min_us"},
    {"warmup_delay_ms", "warmupDelayMs", kU32, {0, 30000}, {}},
    {"rhythm_clicks", "rhythmClicks", kU32, {1, 1000}, {}},
    {"rhythm_pause_ms", "rhythmPauseMs", kU32, {10, 10000}, {}},
    {"adaptive_cps_min", "adaptiveCpsMin", kU32, {1, 1000000}, {1, kNone}},
    {"adaptive_cps_max", "adaptiveCpsMax", kU32, {0, 1000000}, {1, kNone}, "adaptive_cps_min"},
    {"input_variance.timing_noise_range_us", "", kU32, {0, 5000}, {}},
    {"input_variance.natural_hold_min_us", "", kU32, {1000, 500000}, {}},
    {"input_variance.natural_hold_max_us", "", kU32, {0, 500000}, {}, "input_variance.natural_hold_min_us"},
    {"region_guard.x", "regionX", kI32, {}, {}},
    {"region_guard.y", "regionY", kI32, {}, {}},
    {"region_guard.w", "regionW", kI32, {1, kNone}, {1, kNone}},
    {"region_guard.h", "regionH", kI32, {1, kNone}, {1, kNone}},
    {"idle_trigger.delay_ms", "idleDelayMs", kU32, {500, 3600000}, {500, 300000}},
};

// The application's settings (GlobalConfig), the profile's (ProfileSettings) and its safety limit.
inline constexpr Limit kSettingLimits[] = {
    {"auto_save_interval", "autoSaveInterval", kI32, {5, 3600}, {5, 3600}},
    // The page's anti-idle limits are narrower than what a hand-edited file may hold.
    {"anti_afk_interval_ms", "antiAfkIntervalMs", kI32, {0, 300000}, {1000, 300000}},
    {"anti_afk_nudge_px", "antiAfkNudgePx", kI32, {0, 20}, {1, 20}},
    {"fps_unlock_target", "fpsUnlockTarget", kI32, {30, 10000}, {}},
    {"icon_opacity", "iconOpacity", kFloat, {0.1, 1}, {0.1, 1}},
    {"window_cps_rules.max_cps", "maxCps", kU32, {1, 1000000}, {1, 1000000}},
    {"theme", "", kI32, {0, 12}, {}},
    {"window_width", "", kI32, {800, kNone}, {}},
    {"window_height", "", kI32, {400, kNone}, {}},
    {"ui_scale", "uiScale", kFloat, {0.5, 2}, {0.5, 2}},
    {"bg_image_opacity", "bgImageOpacity", kFloat, {0, 1}, {0, 1}},
    // The page's panels keep a fifth of their colour at least, so that they still stand apart.
    {"ui_opacity", "uiOpacity", kFloat, {0, 1}, {0.2, 1}},
    {"overlay_opacity", "overlayOpacity", kFloat, {0, 1}, {0, 1}},
    {"ui_fps", "uiFps", kI32, {10, 360}, {10, 360}},
    {"start_page", "startPage", kI32, {0, 11}, {}},
    {"custom_accent_r", "customAccentR", kFloat, {0, 1}, {0, 1}},
    {"custom_accent_g", "customAccentG", kFloat, {0, 1}, {0, 1}},
    {"custom_accent_b", "customAccentB", kFloat, {0, 1}, {0, 1}},
    {"osd_x", "osdX", kI32, {}, {}},
    {"osd_y", "osdY", kI32, {}, {}},
    {"max_total_cps", "maxTotalCps", kI32, {}, {1, kNone}},
};

// The numbers of an output held as lists: each entry is brought into the row's ranges. The reader
// takes each entry as a signed 32-bit number; the page's command takes the digits of a text.
inline constexpr Limit kListLimits[] = {
    {"sequence_cps_list", "sequenceCpsList", kU32, {0, 2147483647}, kRates},
    {"sequence_delay_list", "sequenceDelayList", kU32, {0, 2147483647}, {}},
};

namespace detail {
template <size_t N>
constexpr const Limit& Find(const Limit (&table)[N], std::string_view key) {
  for (const Limit& row : table) {
    if (row.key == key) return row;
  }
  // Reached only for a key the table lacks: in a constant expression, a compile error.
  throw "no such key in the table";
}
}  // namespace detail

// A row by its key; use in a constant expression, so that a key the table lacks does not build.
constexpr const Limit& Output(std::string_view key) { return detail::Find(kOutputLimits, key); }
constexpr const Limit& Setting(std::string_view key) { return detail::Find(kSettingLimits, key); }
constexpr const Limit& List(std::string_view key) { return detail::Find(kListLimits, key); }

// The range's ends in T: an end left out, or beyond what T holds, is T's own.
template <class T>
constexpr T Low(const Range& r) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(r.min);
  } else {
    return r.min <= static_cast<double>(std::numeric_limits<T>::lowest()) ? std::numeric_limits<T>::lowest()
                                                                          : static_cast<T>(r.min);
  }
}
template <class T>
constexpr T High(const Range& r) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(r.max);
  } else {
    return r.max >= static_cast<double>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                       : static_cast<T>(r.max);
  }
}

// value brought into the range, compared as T.
template <class T>
constexpr T Clamp(T value, const Range& r) {
  return std::clamp(value, Low<T>(r), High<T>(r));
}

}  // namespace SettingLimits
