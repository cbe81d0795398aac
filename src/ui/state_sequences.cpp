// The state message's "seqs": every sequence of the library with every step, built again only
// when the library or the runs changed.
#include <memory>
#include <unordered_map>

#include "model/seq_action_fields.h"
#include "model/stored_sequence.h"
#include "sequence/seq_play.h"
#include "store/seq_library.h"
#include "ui/state_json.h"
#include "ui/state_message.h"
#include "ui/state_parts.h"

namespace StateMessage {
namespace {

// The last "seqs" text, with the library version and run signature it was built for.
std::string s_seqs_cache;
uint64_t s_seqs_cache_version = 0;
std::string s_seqs_cache_signature;

// Writes fields of one step under their keys in the model's field list, each in the form of its
// type: whole numbers in decimal, flags as words, texts escaped.
class StepFields {
 public:
  StepFields(const SeqAction& step, Obj& o) : step_(step), o_(o) {}

  template <class... Field>
  StepFields& operator()(const Field&... fields) {
    (Put(fields), ...);
    return *this;
  }
  // The key of a field with a text of its own in place of the field's value.
  StepFields& Text(const std::string& field, std::string_view text) {
    o_.Str(Key(&field), text);
    return *this;
  }
  StepFields& Raw(const void* field, std::string_view json) {
    o_.Raw(Key(field), json);
    return *this;
  }

 private:
  const char* Key(const void* field) const { return SeqActionFields::KeyOf(step_, field); }
  template <class Number>
  void Put(const Number& number) {
    o_.Int(Key(&number), +number);  // + shows a byte as a number, not as a character
  }
  void Put(const bool& flag) { o_.Bool(Key(&flag), flag); }
  void Put(const std::string& text) { o_.Str(Key(&text), text); }

  const SeqAction& step_;
  Obj& o_;
};

// "combo_vks" as the page reads it: each key with the name at the same place, "" past the end of
// the names.
std::string ComboJson(const SeqAction& a) {
  return ArrayOf(a.combo_vks, [&](size_t i, uint32_t vk) {
    return "{\"vk\":" + std::to_string(vk) + ",\"name\":\"" +
           Esc(i < a.combo_vk_names.size() ? a.combo_vk_names[i] : std::string()) + "\"}";
  });
}

// The keys that follow the head of a step, by its type.
void TypeFields(const SeqAction& a, StepFields& w) {
  using T = SeqActionType;
  const auto color = [&] { w(a.detect_x, a.detect_y, a.detect_r, a.detect_g, a.detect_b, a.detect_tolerance); };
  const auto area_color = [&] { w(a.cac_x, a.cac_y, a.cac_w, a.cac_h, a.cac_r, a.cac_g, a.cac_b, a.cac_tol); };
  switch (a.type) {
    case T::Delay:
    case T::KeyPress:
    case T::KeyDown:
    case T::KeyUp:
    case T::LoopEnd:
    case T::SetClipboard:
    case T::PasteClipboard:
    case T::LoopBreak:
    case T::LoopContinue: break;
    case T::MouseMove:
    case T::MouseLeftClick:
    case T::MouseRightClick:
    case T::MouseMiddleClick:
    case T::MouseLeftDown:
    case T::MouseLeftUp:
    case T::MouseRightDown:
    case T::MouseRightUp:
    case T::MouseDoubleClick: w(a.smooth, a.smooth_ms, a.smooth_click_delay_ms); break;
    case T::MouseScroll: w(a.scroll_amount); break;
    // The typing options, so that the page can show and edit them.
    case T::TypeText: w(a.type_via_clipboard, a.type_char_delay_ms, a.type_char_jitter_ms); break;
    case T::ColorDetect:
      color();
      w(a.detect_action, a.detect_timeout_ms, a.detect_on_match, a.detect_pos_mode, a.detect_scan_w, a.detect_scan_h,
        a.detect_poll_ms, a.detect_hits_required, a.detect_wh_url, a.detect_wh_msg);
      break;
    case T::ImageDetect:
      // The template's pixels stay out of the list: the page asks for them when it needs them.
      w(a.img_x, a.img_y, a.img_w, a.img_h, a.img_tolerance, a.img_action, a.img_timeout_ms, a.img_match_pct)
          .Text(a.img_pixels_hex, "");
      break;
    case T::TextDetect:
      w(a.ocr_x, a.ocr_y, a.ocr_w, a.ocr_h, a.ocr_match_mode, a.ocr_case_sensitive, a.ocr_action, a.ocr_timeout_ms,
        a.ocr_on_found, a.ocr_text);
      break;
    case T::Webhook: w(a.wh_url, a.wh_message); break;
    case T::RunSequence:
      w(a.play_seq_loop_mode, a.play_seq_repeat_n, a.play_seq_wait, a.play_seq_stop, a.play_seq_id, a.play_seq_name);
      break;
    case T::IfSkip:
      w(a.if_condition, a.if_skip_count);
      color();
      break;
    case T::ScrollToColor:
      w(a.scroll_dir, a.scroll_interval_ms, a.scroll_timeout_ms, a.scroll_condition);
      color();
      break;
    case T::MultiKeyCombo: w(a.combo_hold_ms).Raw(&a.combo_vks, ComboJson(a)); break;
    case T::PixelChange:
      w(a.px_x, a.px_y, a.px_w, a.px_h, a.px_threshold, a.px_pct, a.px_action, a.px_timeout_ms);
      break;
    case T::LoopBegin: w(a.loop_count); break;
    case T::FocusProcess:
    case T::KillProcess: w(a.proc_pid, a.proc_name); break;
    case T::RandomDelay: w(a.delay_jitter_ms); break;
    // The process filter too, which an edit from the page sends back with the title.
    case T::WaitForWindow: w(a.wait_timeout_ms, a.wait_window_title, a.wait_proc_name); break;
    case T::WaitForProcessExit: w(a.wait_timeout_ms, a.wait_proc_name); break;
    case T::MouseJitter: w(a.jitter_radius); break;
    case T::SaveMousePos:
    case T::RestoreMousePos: w(a.mouse_pos_slot); break;
    case T::ClickAtColor:
      area_color();
      w(a.cac_btn, a.detect_poll_ms, a.detect_timeout_ms);
      break;
    case T::WaitForColor:
      color();
      w(a.detect_action, a.detect_poll_ms, a.wait_timeout_ms);
      break;
    case T::WaitForImage:
      w(a.img_x, a.img_y, a.img_w, a.img_h, a.img_tolerance, a.img_match_pct, a.wait_timeout_ms)
          .Text(a.img_pixels_hex, "");
      break;
    case T::FindAndClick:
      w(a.find_click_btn, a.find_click_type);
      area_color();
      w(a.detect_poll_ms, a.detect_timeout_ms, a.ocr_match_mode, a.ocr_text);
      break;
    case T::StopSequence: w(a.play_seq_id, a.play_seq_name); break;
    case T::SetVar:
    case T::IncrVar: w(a.var_value, a.var_name); break;
    case T::IfVar: w(a.var_cond, a.var_cmp, a.if_skip_count, a.var_name); break;
    case T::RandomVar: w(a.var_min, a.var_max, a.var_name); break;
    case T::SoundBeep: w(a.beep_freq, a.beep_dur_ms); break;
    case T::LaunchProgram: w(a.launch_wait, a.launch_path, a.launch_args); break;
    case T::WindowAction: w(a.win_action, a.win_x, a.win_y, a.win_w, a.win_h, a.proc_name); break;
    case T::ShowTooltip: w(a.tooltip_dur_ms, a.tooltip_text); break;
    case T::ProcessWindowAction:
      w(a.proc_win_action, a.proc_win_vk, a.proc_win_key_count, a.proc_win_pre_delay, a.proc_win_key_delay,
        a.proc_name);
      break;
  }
  // A code past the known types has no keys of its own.
}

}  // namespace

const char* StepIcon(uint32_t type_code) {
  // Codes past the known types show as keys.
  if (type_code >= static_cast<uint32_t>(kSeqActionTypeCount)) return "K";
  using T = SeqActionType;
  switch (static_cast<T>(type_code)) {
    case T::Delay:
    case T::RandomDelay: return "T";
    case T::MouseMove:
    case T::MouseJitter:
    case T::SaveMousePos:
    case T::RestoreMousePos: return "M";
    case T::MouseLeftClick:
    case T::MouseRightClick:
    case T::MouseMiddleClick:
    case T::MouseLeftDown:
    case T::MouseLeftUp:
    case T::MouseRightDown:
    case T::MouseRightUp:
    case T::MouseDoubleClick:
    case T::ClickAtColor:
    case T::FindAndClick: return "C";
    case T::MouseScroll: return "S";
    case T::KeyPress:
    case T::KeyDown:
    case T::KeyUp:
    case T::MultiKeyCombo: return "K";
    case T::TypeText:
    case T::SetClipboard:
    case T::PasteClipboard: return "A";
    case T::ColorDetect:
    case T::WaitForColor: return "D";
    case T::ImageDetect:
    case T::WaitForImage: return "I";
    case T::TextDetect:
    case T::WaitForWindow:
    case T::WaitForProcessExit: return "W";
    case T::Webhook: return "N";
    case T::RunSequence: return "R";
    case T::IfSkip:
    case T::IfVar: return "?";
    case T::ScrollToColor:
    case T::SetVar:
    case T::IncrVar:
    case T::RandomVar: return "V";
    case T::PixelChange: return "P";
    case T::LoopBegin: return "\xE2\x86\xBB";
    case T::LoopEnd: return "\xE2\x86\xA9";
    case T::FocusProcess:
    case T::WindowAction:
    case T::ProcessWindowAction: return "\xE2\x97\x8E";
    case T::KillProcess: return "\xE2\x9C\x95";
    case T::LoopBreak: return "\xE2\x86\xAA";
    case T::LoopContinue: return "\xE2\x86\xBA";
    case T::StopSequence: return "\xE2\xAC\x9B";
    case T::SoundBeep: return "\xE2\x99\xAA";
    case T::LaunchProgram: return "\xE2\x96\xB6";
    case T::ShowTooltip: return "\xF0\x9F\x92\xAC";
  }
  return "K";
}

std::string StepJson(const SeqAction& a) {
  const auto code = static_cast<uint32_t>(a.type);
  std::string out = "{";
  Obj o(&out);
  StepFields w(a, o);
  o.Int(SeqActionFields::kType, code);
  w(a.x, a.y, a.vk, a.vk_name, a.delay_ms, a.scroll_delta, a.absolute_pos, a.click_use_pos);
  o.Str("label", a.Describe()).Raw("icon", std::string("\"") + StepIcon(code) + "\"");
  w(a.text_to_type);
  TypeFields(a, w);
  out += '}';
  return out;
}

namespace {

// One sequence's entry around the text of its steps.
std::string SequenceEntry(const Sequence& s, bool running, bool paused, std::string_view actions) {
  std::string out = "{";
  Obj o(&out);
  o.Str("id", s.id)
      .Str("name", s.name)
      .Str("group", s.group)
      .Int("trigger_key", s.trigger_key)
      .Int("trigger_modifier", s.trigger_modifier)
      .Str("trigger_key_name", s.trigger_key_name)
      .Int("loop_mode", static_cast<int>(s.loop_mode))
      .Int("repeat_count", s.repeat_count)
      .Bool("enabled", s.enabled)
      .Bool("running", running)
      .Bool("paused", paused)
      .Int("activation_mode", static_cast<int>(s.activation_mode))
      .Bool("schedule_enabled", s.schedule_enabled)
      .Int("schedule_hour", s.schedule_hour)
      .Int("schedule_minute", s.schedule_minute)
      .Int("max_runtime_sec", s.max_runtime_sec)
      .Bool("warn_destructive", s.warn_destructive)
      .Bool("auto_scale", s.auto_scale)
      .Int("base_res_monitors", s.base_res_monitors)
      .Int("base_res_width", s.base_res_width)
      .Int("base_res_height", s.base_res_height)
      .Str("on_finish_seq_id", s.on_finish_seq_id)
      .Str("on_finish_seq_name", s.on_finish_seq_name)
      .Raw("actions", actions);
  out += '}';
  return out;
}

// The text of each step of the last "seqs", by the step it was made from. A step of the library
// is never changed, so its text stays right for as long as it lives: an edit builds the texts of
// the steps it made, not of every step of the library.
struct StepText {
  std::shared_ptr<const SeqAction> step;  // keeps the step, and so its address, alive
  std::string text;
};
std::unordered_map<const SeqAction*, StepText> s_step_texts;

}  // namespace

std::string SequenceJson(const Sequence& s, bool running, bool paused) {
  return SequenceEntry(s, running, paused,
                       ArrayOf(s.actions, [](size_t, const SeqAction& step) { return StepJson(step); }));
}

RunsView ReadRuns() {
  RunsView runs;
  for (const auto& [id, paused] : SeqPlay::ActiveRuns()) {
    runs.signature += id;
    runs.signature += paused ? "p;" : "r;";
    runs.paused.emplace(id, paused);
  }
  return runs;
}

std::string SeqsText(const RunsView& runs) {
  const uint64_t version = g_seq_library.Version();
  if (!s_seqs_cache.empty() && s_seqs_cache_version == version && s_seqs_cache_signature == runs.signature) {
    return s_seqs_cache;
  }
  // Built from the library's snapshot: no sequence is copied, and only new steps are written.
  const SeqSnapshot all = g_seq_library.Snapshot();
  std::unordered_map<const SeqAction*, StepText> texts;
  std::string actions;
  s_seqs_cache = ArrayOf(*all, [&](size_t, const StoredSequencePtr& stored) {
    actions = "[";
    for (size_t i = 0; i < stored->steps.size(); ++i) {
      const std::shared_ptr<const SeqAction>& step = stored->steps[i];
      auto kept = texts.find(step.get());
      if (kept == texts.end()) {
        const auto old = s_step_texts.find(step.get());
        kept = texts
                   .emplace(step.get(),
                            old != s_step_texts.end() ? std::move(old->second) : StepText{step, StepJson(*step)})
                   .first;
      }
      if (i > 0) actions += ',';
      actions += kept->second.text;
    }
    actions += ']';
    const auto run = runs.paused.find(stored->head.id);
    const bool running = run != runs.paused.end();
    return SequenceEntry(stored->head, running, running && run->second, actions);
  });
  s_step_texts = std::move(texts);
  s_seqs_cache_version = version;
  s_seqs_cache_signature = runs.signature;
  return s_seqs_cache;
}

void ResetSeqsCache() {
  s_step_texts.clear();
  s_seqs_cache.clear();
  s_seqs_cache_version = 0;
  s_seqs_cache_signature.clear();
}

}  // namespace StateMessage
