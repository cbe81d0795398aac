#include <algorithm>
#include <string>
#include <vector>

#include "model/json_read.h"
#include "model/sequence_store.h"

using JsonRead::Json;

namespace {

// A colour channel that is read as a 32-bit number and clamped into 0..255, unlike the detection
// colour, which keeps only the low 8 bits of what it reads.
template <class Byte>
struct ClampedByte {
  Byte& value;
};
template <class Byte>
ClampedByte(Byte&) -> ClampedByte<Byte>;

// Every field after "type" and "type_num", under its key, in the order the reader takes them.
// Reading and writing both walk this one list, so a key can never be read under one name and
// written under another.
template <class Step, class Visit>
void ForEachField(Step& a, Visit&& f) {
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

// An array key is taken only when it holds an array; any other kind leaves the list empty, while an
// element of the wrong kind fails the read like any other field.
template <class T>
void ReadList(const Json& j, const char* key, std::vector<T>& list) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return;
  for (const Json& element : *it) list.push_back(JsonRead::Convert<T>(element));
}

struct FieldReader {
  const Json& j;

  template <class T>
  void operator()(const char* key, T& field) const {
    JsonRead::Read(j, key, field);
  }
  // The variables are 64-bit and take numbers only, so that a value above 2^53 is never routed
  // through a double.
  void operator()(const char* key, int64_t& field) const {
    field = JsonRead::GetNumberOnly<int64_t>(j, key, field);
  }
  void operator()(const char* key, std::vector<uint32_t>& list) const { ReadList(j, key, list); }
  void operator()(const char* key, std::vector<std::string>& list) const { ReadList(j, key, list); }
  void operator()(const char* key, ClampedByte<uint8_t> byte) const {
    byte.value = static_cast<uint8_t>(std::clamp(JsonRead::Get<int32_t>(j, key, byte.value), 0, 255));
  }
};

struct FieldWriter {
  Json& j;

  template <class T>
  void operator()(const char* key, const T& field) const {
    j[key] = field;
  }
  void operator()(const char* key, ClampedByte<const uint8_t> byte) const { j[key] = byte.value; }
};

void AtLeast(int32_t& v, int32_t lo) { v = std::max(v, lo); }
void Clamp(int32_t& v, int32_t lo, int32_t hi) { v = std::clamp(v, lo, hi); }

// The limits that reading brings values into; writing applies none.
void ApplyReaderRules(SeqAction& a) {
  Clamp(a.scroll_amount, 1, 64);
  Clamp(a.detect_action, SeqAction::kWaitUntil, SeqAction::kSkipIfNot);
  Clamp(a.detect_scan_w, 1, 4096);
  Clamp(a.detect_scan_h, 1, 4096);
  Clamp(a.detect_poll_ms, 10, 1000);
  Clamp(a.detect_hits_required, 1, 20);
  Clamp(a.img_w, 1, 1024);
  Clamp(a.img_h, 1, 1024);
  Clamp(a.img_action, SeqAction::kWaitUntil, SeqAction::kSkipIfNot);
  Clamp(a.ocr_action, SeqAction::kWaitUntil, SeqAction::kSkipIfNot);
  Clamp(a.play_seq_loop_mode, Sequence::kOnce, Sequence::kStopOnKey);
  Clamp(a.if_condition, 0, 3);
  AtLeast(a.if_skip_count, 1);
  Clamp(a.scroll_interval_ms, 1, 5000);
  AtLeast(a.scroll_timeout_ms, 100);
  Clamp(a.scroll_condition, 0, 3);
  AtLeast(a.combo_hold_ms, 1);
  AtLeast(a.px_w, 1);
  AtLeast(a.px_h, 1);
  Clamp(a.px_threshold, 1, 255);
  Clamp(a.px_pct, 1, 100);
  Clamp(a.px_action, SeqAction::kWaitUntil, SeqAction::kStopIfNot);
  AtLeast(a.px_timeout_ms, 100);
  AtLeast(a.loop_count, 0);
  AtLeast(a.jitter_radius, 1);
  AtLeast(a.wait_timeout_ms, 100);
  AtLeast(a.cac_w, 1);
  AtLeast(a.cac_h, 1);
  Clamp(a.cac_tol, 0, 255);
  Clamp(a.cac_btn, 0, 2);
  Clamp(a.var_cond, 0, 5);
  Clamp(a.beep_freq, 37, 32767);
  AtLeast(a.beep_dur_ms, 1);
  Clamp(a.win_action, 0, 4);
  AtLeast(a.win_w, 1);
  AtLeast(a.win_h, 1);
  AtLeast(a.tooltip_dur_ms, 100);
  Clamp(a.proc_win_action, 0, 5);
  AtLeast(a.proc_win_key_count, 1);
  AtLeast(a.proc_win_pre_delay, 0);
  AtLeast(a.proc_win_key_delay, 0);
  Clamp(a.mouse_pos_slot, 0, 1);
  Clamp(a.find_click_btn, 0, 2);
  Clamp(a.find_click_type, 0, 1);
}

// A numeric type code: 0..51 is that type, anything else an unreadable step.
bool TypeFromCode(const Json& number, SeqActionType& type) {
  const int32_t code = JsonRead::Convert<int32_t>(number);
  if (code < 0 || code >= kSeqActionTypeCount) return false;
  type = static_cast<SeqActionType>(code);
  return true;
}

// A known name wins; then "type_num" when it holds a number (even an out-of-range one, which ends
// the search); then a numeric "type", as very old files wrote it.
bool ReadType(const Json& j, SeqActionType& type) {
  type = SeqActionType::Delay;
  if (!j.is_object()) return false;
  const auto named = j.find("type");
  if (named != j.end() && named->is_string() &&
      SeqActionTypeFromName(named->get_ref<const std::string&>(), type)) {
    return true;
  }
  const auto num = j.find("type_num");
  if (num != j.end() && num->is_number()) return TypeFromCode(*num, type);
  if (named != j.end() && named->is_number()) return TypeFromCode(*named, type);
  return false;
}

}  // namespace

SeqAction SeqAction::FromJson(const Json& j, bool* recognised) {
  SeqAction a;
  const bool known = ReadType(j, a.type);
  if (recognised) *recognised = known;

  // The older boolean form of the position mode gives the mode's default; a present
  // "detect_pos_mode" wins over it.
  JsonRead::RequireObject(j);
  a.detect_pos_mode = JsonRead::Get<bool>(j, "detect_follow_cursor", false) ? 1 : 0;

  ForEachField(a, FieldReader{j});
  ApplyReaderRules(a);
  return a;
}

Json SeqAction::ToJson() const {
  Json j = Json::object();
  j["type"] = SeqActionTypeName(type);
  j["type_num"] = static_cast<uint8_t>(type);
  ForEachField(*this, FieldWriter{j});
  return j;
}
