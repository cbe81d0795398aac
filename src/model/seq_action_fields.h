#pragma once
// The JSON keys of a step's fields, in one list. The record's reader and writer and the page's
// step list all take their keys from it, so a key is spelled once and a field can never be read
// under one name and shown or written under another.
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

#include "model/sequence_store.h"

namespace SeqActionFields {

// The two keys that are not fields: the type's name and its code.
inline constexpr const char* kType = "type";
inline constexpr const char* kTypeNum = "type_num";

// A colour channel that is read as a 32-bit number and clamped into 0..255.
template <class Byte>
struct ClampedByte {
  Byte& value;
};
template <class Byte>
ClampedByte(Byte&) -> ClampedByte<Byte>;

// Every field after "type" and "type_num", under its key, in the order the reader takes them:
// f(key, field) for each (the three area colour channels wrapped in ClampedByte).
template <class Step, class Visit>
void ForEach(Step& a, Visit&& f) {
  f("x", a.x);
  f("y", a.y);
  f("vk", a.vk);
  f("vk_name", a.vk_name);
  f("delay_ms", a.delay_ms);
  f("scroll_delta", a.scroll_delta);
  f("scroll_amount", a.scroll_amount);
  f("absolute_pos", a.absolute_pos);
  f("click_use_pos", a.click_use_pos);
  f("text_to_type", a.text_to_type);

  f("detect_x", a.detect_x);
  f("detect_y", a.detect_y);
  f("detect_r", a.detect_r);
  f("detect_g", a.detect_g);
  f("detect_b", a.detect_b);
  f("detect_tolerance", a.detect_tolerance);
  f("detect_action", a.detect_action);
  f("detect_timeout_ms", a.detect_timeout_ms);
  f("detect_on_match", a.detect_on_match);
  f("detect_wh_url", a.detect_wh_url);
  f("detect_wh_msg", a.detect_wh_msg);
  f("detect_pos_mode", a.detect_pos_mode);
  f("detect_scan_w", a.detect_scan_w);
  f("detect_scan_h", a.detect_scan_h);
  f("detect_poll_ms", a.detect_poll_ms);
  f("detect_hits_required", a.detect_hits_required);

  f("smooth", a.smooth);
  f("smooth_ms", a.smooth_ms);
  f("smooth_click_delay_ms", a.smooth_click_delay_ms);

  f("img_x", a.img_x);
  f("img_y", a.img_y);
  f("img_w", a.img_w);
  f("img_h", a.img_h);
  f("img_tolerance", a.img_tolerance);
  f("img_action", a.img_action);
  f("img_timeout_ms", a.img_timeout_ms);
  f("img_match_pct", a.img_match_pct);
  f("img_pixels_hex", a.img_pixels_hex);

  f("ocr_x", a.ocr_x);
  f("ocr_y", a.ocr_y);
  f("ocr_w", a.ocr_w);
  f("ocr_h", a.ocr_h);
  f("ocr_text", a.ocr_text);
  f("ocr_match_mode", a.ocr_match_mode);
  f("ocr_case_sensitive", a.ocr_case_sensitive);
  f("ocr_action", a.ocr_action);
  f("ocr_timeout_ms", a.ocr_timeout_ms);
  f("ocr_on_found", a.ocr_on_found);

  f("wh_url", a.wh_url);
  f("wh_message", a.wh_message);

  f("play_seq_id", a.play_seq_id);
  f("play_seq_name", a.play_seq_name);
  f("play_seq_loop_mode", a.play_seq_loop_mode);
  f("play_seq_repeat_n", a.play_seq_repeat_n);
  f("play_seq_wait", a.play_seq_wait);
  f("play_seq_stop", a.play_seq_stop);

  f("if_condition", a.if_condition);
  f("if_skip_count", a.if_skip_count);
  f("scroll_dir", a.scroll_dir);
  f("scroll_interval_ms", a.scroll_interval_ms);
  f("scroll_timeout_ms", a.scroll_timeout_ms);
  f("scroll_condition", a.scroll_condition);

  f("combo_vks", a.combo_vks);
  f("combo_vk_names", a.combo_vk_names);
  f("combo_hold_ms", a.combo_hold_ms);

  f("px_x", a.px_x);
  f("px_y", a.px_y);
  f("px_w", a.px_w);
  f("px_h", a.px_h);
  f("px_threshold", a.px_threshold);
  f("px_pct", a.px_pct);
  f("px_action", a.px_action);
  f("px_timeout_ms", a.px_timeout_ms);

  f("loop_count", a.loop_count);

  f("proc_name", a.proc_name);
  f("proc_pid", a.proc_pid);
  f("delay_jitter_ms", a.delay_jitter_ms);
  f("type_via_clipboard", a.type_via_clipboard);
  f("type_char_delay_ms", a.type_char_delay_ms);
  f("type_char_jitter_ms", a.type_char_jitter_ms);
  f("jitter_radius", a.jitter_radius);
  f("wait_proc_name", a.wait_proc_name);
  f("wait_window_title", a.wait_window_title);
  f("wait_timeout_ms", a.wait_timeout_ms);

  f("cac_x", a.cac_x);
  f("cac_y", a.cac_y);
  f("cac_w", a.cac_w);
  f("cac_h", a.cac_h);
  f("cac_r", ClampedByte{a.cac_r});
  f("cac_g", ClampedByte{a.cac_g});
  f("cac_b", ClampedByte{a.cac_b});
  f("cac_tol", a.cac_tol);
  f("cac_btn", a.cac_btn);

  f("var_name", a.var_name);
  f("var_value", a.var_value);
  f("var_min", a.var_min);
  f("var_max", a.var_max);
  f("var_cond", a.var_cond);
  f("var_cmp", a.var_cmp);

  f("beep_freq", a.beep_freq);
  f("beep_dur_ms", a.beep_dur_ms);
  f("launch_path", a.launch_path);
  f("launch_args", a.launch_args);
  f("launch_wait", a.launch_wait);
  f("win_action", a.win_action);
  f("win_x", a.win_x);
  f("win_y", a.win_y);
  f("win_w", a.win_w);
  f("win_h", a.win_h);
  f("tooltip_text", a.tooltip_text);
  f("tooltip_dur_ms", a.tooltip_dur_ms);

  f("proc_win_action", a.proc_win_action);
  f("proc_win_vk", a.proc_win_vk);
  f("proc_win_key_count", a.proc_win_key_count);
  f("proc_win_pre_delay", a.proc_win_pre_delay);
  f("proc_win_key_delay", a.proc_win_key_delay);
  f("mouse_pos_slot", a.mouse_pos_slot);
  f("find_click_btn", a.find_click_btn);
  f("find_click_type", a.find_click_type);
}

// The bounds a number is brought into; an end left out does not bound.
struct Range {
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
};

// The bounds of a key's number as the record's reader brings a stored value into them and as the
// step commands bring a value from the page into them (the commands read 32-bit numbers, and a
// bound they do not share with the reader is theirs on purpose).
struct Limits {
  std::string_view key;
  Range reader;
  Range edit;
};

inline constexpr Limits kLimits[] = {
    {"scroll_amount", {1, 64}, {1}},
    {"detect_action", {SeqAction::kWaitUntil, SeqAction::kSkipIfNot}, {}},
    {"detect_scan_w", {1, 4096}, {}},
    {"detect_scan_h", {1, 4096}, {}},
    {"detect_poll_ms", {10, 1000}, {1, 100}},
    {"detect_hits_required", {1, 20}, {1, 20}},
    {"img_w", {1, 1024}, {1}},
    {"img_h", {1, 1024}, {1}},
    {"img_action", {SeqAction::kWaitUntil, SeqAction::kSkipIfNot}, {}},
    {"img_match_pct", {}, {1, 100}},
    {"ocr_action", {SeqAction::kWaitUntil, SeqAction::kSkipIfNot}, {}},
    {"play_seq_loop_mode", {Sequence::kOnce, Sequence::kStopOnKey}, {0, 5}},
    {"play_seq_repeat_n", {}, {1}},
    {"if_condition", {0, 3}, {0, 3}},
    {"if_skip_count", {1}, {1}},
    {"scroll_interval_ms", {1, 5000}, {1}},
    {"scroll_timeout_ms", {100}, {100}},
    {"scroll_condition", {0, 3}, {0, 3}},
    {"combo_hold_ms", {1}, {1}},
    {"px_w", {1}, {1}},
    {"px_h", {1}, {1}},
    {"px_threshold", {1, 255}, {1, 255}},
    {"px_pct", {1, 100}, {1, 100}},
    {"px_action", {SeqAction::kWaitUntil, SeqAction::kStopIfNot}, {0, 3}},
    {"px_timeout_ms", {100}, {100}},
    {"loop_count", {0}, {0}},
    {"proc_pid", {}, {0}},
    {"delay_jitter_ms", {}, {0}},
    {"jitter_radius", {1}, {1}},
    {"wait_timeout_ms", {100}, {0}},
    // The reader takes the area colour through ClampedByte.
    {"cac_w", {1}, {1}},
    {"cac_h", {1}, {1}},
    {"cac_r", {}, {0, 255}},
    {"cac_g", {}, {0, 255}},
    {"cac_b", {}, {0, 255}},
    {"cac_tol", {0, 255}, {0, 255}},
    {"cac_btn", {0, 2}, {0, 2}},
    {"var_cond", {0, 5}, {0, 5}},
    {"beep_freq", {37, 32767}, {37, 32767}},
    {"beep_dur_ms", {1}, {1}},
    {"win_action", {0, 4}, {0, 4}},
    {"win_w", {1}, {1}},
    {"win_h", {1}, {1}},
    {"tooltip_dur_ms", {100}, {100}},
    {"proc_win_action", {0, 5}, {0, 5}},
    {"proc_win_key_count", {1}, {1}},
    {"proc_win_pre_delay", {0}, {0}},
    {"proc_win_key_delay", {0}, {0}},
    {"mouse_pos_slot", {0, 1}, {}},
    {"find_click_btn", {0, 2}, {0, 2}},
    {"find_click_type", {0, 1}, {}},
};

// The bounds of a key; a key without bounds has none on either side.
constexpr Limits LimitsOf(std::string_view key) {
  for (const Limits& limits : kLimits) {
    if (limits.key == key) return limits;
  }
  return Limits{key, {}, {}};
}

// The key of one field of `step`, found by the field's place in the record:
// KeyOf(step, &step.detect_x) is "detect_x". Null for an address that is no field of the list.
const char* KeyOf(const SeqAction& step, const void* field);

}  // namespace SeqActionFields
