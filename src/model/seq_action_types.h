#pragma once
// Every step type in one row: its name in the files, its icon in the step list, the keys an edit
// of it reads and the keys the state message carries for it. The name lookup, the page's step
// list and the step edit command all take a type's facts from here, so a new type is one row (and
// its behaviour).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/sequence_store.h"

namespace SeqActionTypes {

struct Row {
  SeqActionType type;
  std::string_view name;  // written under "type"
  std::string_view icon;  // one character (UTF-8) that the page shows beside the step
  // The keys of the step edit command that an edit of this type reads after the keys every edit
  // reads, in this order, parted by spaces.
  std::string_view edit_keys;
  // The record keys that the state message carries for this type after the keys every step
  // carries, in this order, parted by spaces.
  std::string_view state_keys;
};

// Lists that several types share.
inline constexpr std::string_view kMouseKeys = "smooth smooth_ms smooth_click_delay_ms";
inline constexpr std::string_view kPlaySeqEditKeys =
    "play_seq_id play_seq_name play_seq_loop_mode play_seq_repeat_n play_seq_wait play_seq_stop";
inline constexpr std::string_view kProcessEditKeys = "proc_name proc_pid";
inline constexpr std::string_view kProcessStateKeys = "proc_pid proc_name";
inline constexpr std::string_view kWaitEditKeys = "wait_proc_name wait_window_title wait_timeout_ms";
inline constexpr std::string_view kVarEditKeys = "var_name var_value var_min var_max var_cond var_cmp if_skip_count";
inline constexpr std::string_view kVarStateKeys = "var_value var_name";
inline constexpr std::string_view kTypingKeys = "type_via_clipboard type_char_delay_ms type_char_jitter_ms";

using T = SeqActionType;

// Indexed by code. The icons: T time, M mouse, C click, S scroll, K key, A text, D colour, I image,
// W wait, N webhook, R run, ? condition, V variable or search, P pixels, and symbols for the rest.
inline constexpr Row kRows[] = {
    {T::Delay, "Delay", "T", "", ""},
    {T::MouseMove, "MouseMove", "M", kMouseKeys, kMouseKeys},
    {T::MouseLeftClick, "MouseLeftClick", "C", kMouseKeys, kMouseKeys},
    {T::MouseRightClick, "MouseRightClick", "C", kMouseKeys, kMouseKeys},
    {T::MouseMiddleClick, "MouseMiddleClick", "C", kMouseKeys, kMouseKeys},
    {T::MouseLeftDown, "MouseLeftDown", "C", kMouseKeys, kMouseKeys},
    {T::MouseLeftUp, "MouseLeftUp", "C", kMouseKeys, kMouseKeys},
    {T::MouseRightDown, "MouseRightDown", "C", kMouseKeys, kMouseKeys},
    {T::MouseRightUp, "MouseRightUp", "C", kMouseKeys, kMouseKeys},
    {T::MouseScroll, "MouseScroll", "S", "", "scroll_amount"},
    {T::KeyPress, "KeyPress", "K", "", ""},
    {T::KeyDown, "KeyDown", "K", "", ""},
    {T::KeyUp, "KeyUp", "K", "", ""},
    // The typing options, so that the page can show and edit them.
    {T::TypeText, "TypeText", "A", kTypingKeys, kTypingKeys},
    {T::ColorDetect, "ColorDetect", "D",
     "detect_x detect_y detect_r detect_g detect_b detect_tolerance detect_action detect_timeout_ms detect_on_match "
     "detect_wh_url detect_wh_msg detect_pos_mode detect_scan_w detect_scan_h detect_poll_ms detect_hits_required",
     "detect_x detect_y detect_r detect_g detect_b detect_tolerance detect_action detect_timeout_ms detect_on_match "
     "detect_pos_mode detect_scan_w detect_scan_h detect_poll_ms detect_hits_required detect_wh_url detect_wh_msg"},
    {T::ImageDetect, "ImageDetect", "I",
     "img_x img_y img_w img_h img_tolerance img_action img_timeout_ms img_match_pct img_pixels_hex",
     "img_x img_y img_w img_h img_tolerance img_action img_timeout_ms img_match_pct img_pixels_hex"},
    {T::TextDetect, "TextDetect", "W",
     "ocr_x ocr_y ocr_w ocr_h ocr_text ocr_match_mode ocr_case_sensitive ocr_action ocr_timeout_ms ocr_on_found",
     "ocr_x ocr_y ocr_w ocr_h ocr_match_mode ocr_case_sensitive ocr_action ocr_timeout_ms ocr_on_found ocr_text"},
    {T::MouseDoubleClick, "MouseDoubleClick", "C", kMouseKeys, kMouseKeys},
    {T::Webhook, "Webhook", "N", "wh_url wh_message", "wh_url wh_message"},
    {T::RunSequence, "RunSequence", "R", kPlaySeqEditKeys,
     "play_seq_loop_mode play_seq_repeat_n play_seq_wait play_seq_stop play_seq_id play_seq_name"},
    {T::IfSkip, "IfSkip", "?",
     "if_condition if_skip_count detect_x detect_y detect_r detect_g detect_b detect_tolerance",
     "if_condition if_skip_count detect_x detect_y detect_r detect_g detect_b detect_tolerance"},
    {T::ScrollToColor, "ScrollToColor", "V",
     "scroll_dir scroll_interval_ms scroll_timeout_ms scroll_condition detect_x detect_y detect_r detect_g detect_b "
     "detect_tolerance",
     "scroll_dir scroll_interval_ms scroll_timeout_ms scroll_condition detect_x detect_y detect_r detect_g detect_b "
     "detect_tolerance"},
    {T::MultiKeyCombo, "MultiKeyCombo", "K", "combo_vks_json combo_hold_ms", "combo_hold_ms combo_vks"},
    {T::PixelChange, "PixelChange", "P", "px_x px_y px_w px_h px_threshold px_pct px_action px_timeout_ms",
     "px_x px_y px_w px_h px_threshold px_pct px_action px_timeout_ms"},
    {T::LoopBegin, "LoopBegin", "\xE2\x86\xBB", "loop_count", "loop_count"},
    {T::LoopEnd, "LoopEnd", "\xE2\x86\xA9", "", ""},
    {T::FocusProcess, "FocusProcess", "\xE2\x97\x8E", kProcessEditKeys, kProcessStateKeys},
    {T::KillProcess, "KillProcess", "\xE2\x9C\x95", kProcessEditKeys, kProcessStateKeys},
    {T::RandomDelay, "RandomDelay", "T", "delay_jitter_ms", "delay_jitter_ms"},
    // The process filter too, which an edit from the page sends back with the title.
    {T::WaitForWindow, "WaitForWindow", "W", kWaitEditKeys, "wait_timeout_ms wait_window_title wait_proc_name"},
    {T::WaitForProcessExit, "WaitForProcessExit", "W", kWaitEditKeys, "wait_timeout_ms wait_proc_name"},
    {T::MouseJitter, "MouseJitter", "M", "jitter_radius", "jitter_radius"},
    {T::SaveMousePos, "SaveMousePos", "M", "mouse_pos_slot", "mouse_pos_slot"},
    {T::RestoreMousePos, "RestoreMousePos", "M", "mouse_pos_slot", "mouse_pos_slot"},
    {T::ClickAtColor, "ClickAtColor", "C", "cac_x cac_y cac_w cac_h cac_r cac_g cac_b cac_tol cac_btn",
     "cac_x cac_y cac_w cac_h cac_r cac_g cac_b cac_tol cac_btn detect_poll_ms detect_timeout_ms"},
    {T::SetClipboard, "SetClipboard", "A", "", ""},
    {T::PasteClipboard, "PasteClipboard", "A", "", ""},
    {T::WaitForColor, "WaitForColor", "D",
     "detect_x detect_y detect_r detect_g detect_b detect_tolerance detect_action detect_poll_ms wait_timeout_ms",
     "detect_x detect_y detect_r detect_g detect_b detect_tolerance detect_action detect_poll_ms wait_timeout_ms"},
    {T::WaitForImage, "WaitForImage", "I",
     "img_x img_y img_w img_h img_tolerance img_match_pct img_pixels_hex wait_timeout_ms",
     "img_x img_y img_w img_h img_tolerance img_match_pct wait_timeout_ms img_pixels_hex"},
    {T::FindAndClick, "FindAndClick", "C",
     "find_click_btn find_click_type cac_x cac_y cac_w cac_h cac_r cac_g cac_b cac_tol ocr_text ocr_match_mode",
     "find_click_btn find_click_type cac_x cac_y cac_w cac_h cac_r cac_g cac_b cac_tol detect_poll_ms "
     "detect_timeout_ms ocr_match_mode ocr_text"},
    {T::LoopBreak, "LoopBreak", "\xE2\x86\xAA", "", ""},
    {T::LoopContinue, "LoopContinue", "\xE2\x86\xBA", "", ""},
    {T::StopSequence, "StopSequence", "\xE2\xAC\x9B", kPlaySeqEditKeys, "play_seq_id play_seq_name"},
    {T::SetVar, "SetVar", "V", kVarEditKeys, kVarStateKeys},
    {T::IncrVar, "IncrVar", "V", kVarEditKeys, kVarStateKeys},
    {T::IfVar, "IfVar", "?", kVarEditKeys, "var_cond var_cmp if_skip_count var_name"},
    {T::RandomVar, "RandomVar", "V", kVarEditKeys, "var_min var_max var_name"},
    {T::SoundBeep, "SoundBeep", "\xE2\x99\xAA", "beep_freq beep_dur_ms", "beep_freq beep_dur_ms"},
    {T::LaunchProgram, "LaunchProgram", "\xE2\x96\xB6", "launch_path launch_args launch_wait",
     "launch_wait launch_path launch_args"},
    {T::WindowAction, "WindowAction", "\xE2\x97\x8E", "proc_name win_action win_x win_y win_w win_h",
     "win_action win_x win_y win_w win_h proc_name"},
    {T::ShowTooltip, "ShowTooltip", "\xF0\x9F\x92\xAC", "tooltip_text tooltip_dur_ms", "tooltip_dur_ms tooltip_text"},
    {T::ProcessWindowAction, "ProcessWindowAction", "\xE2\x97\x8E",
     "proc_name proc_win_action proc_win_vk proc_win_key_count proc_win_pre_delay proc_win_key_delay",
     "proc_win_action proc_win_vk proc_win_key_count proc_win_pre_delay proc_win_key_delay proc_name"},
};

constexpr bool RowsInCodeOrder() {
  for (size_t code = 0; code < std::size(kRows); ++code) {
    if (static_cast<size_t>(kRows[code].type) != code) return false;
  }
  return std::size(kRows) == static_cast<size_t>(kSeqActionTypeCount);
}
static_assert(RowsInCodeOrder(), "one row per type, in the order of the codes");

// The row of a type; a code past the known types has none.
constexpr const Row* Find(uint32_t code) { return code < std::size(kRows) ? &kRows[code] : nullptr; }

// Calls f(key) for each key of a list parted by spaces.
template <class Visit>
constexpr void ForEachKey(std::string_view keys, Visit&& f) {
  while (!keys.empty()) {
    const size_t end = keys.find(' ');
    const std::string_view key = keys.substr(0, end);
    if (!key.empty()) f(key);
    if (end == std::string_view::npos) break;
    keys.remove_prefix(end + 1);
  }
}

}  // namespace SeqActionTypes
