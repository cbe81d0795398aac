#pragma once
// The JSON keys of a step's fields, in one list. The record's reader and writer and the page's
// step list all take their keys from it, so a key is spelled once and a field can never be read
// under one name and shown or written under another.
#include "model/sequence_store.h"

namespace SeqActionFields {

// The two keys that are not fields: the type's name and its code.
inline constexpr const char* kType = "type";
inline constexpr const char* kTypeNum = "type_num";

// A colour channel that is read as a 32-bit number and clamped into 0..255, unlike the detection
// colour, which keeps only the low 8 bits of what it reads.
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

// The key of one field of `step`, found by the field's place in the record:
// KeyOf(step, &step.detect_x) is "detect_x". Null for an address that is no field of the list.
const char* KeyOf(const SeqAction& step, const void* field);

}  // namespace SeqActionFields
