#pragma once
// The sequence records: the step types, one step (SeqAction) and one sequence (Sequence), with the
// JSON forms that sequences.json, the profiles in config.json and the export files hold.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The codes are stored in files under "type_num" and never change; names go under "type".
enum class SeqActionType : uint8_t {
  Delay = 0,
  MouseMove = 1,
  MouseLeftClick = 2,
  MouseRightClick = 3,
  MouseMiddleClick = 4,
  MouseLeftDown = 5,
  MouseLeftUp = 6,
  MouseRightDown = 7,
  MouseRightUp = 8,
  MouseScroll = 9,
  KeyPress = 10,
  KeyDown = 11,
  KeyUp = 12,
  TypeText = 13,
  ColorDetect = 14,
  ImageDetect = 15,
  TextDetect = 16,
  MouseDoubleClick = 17,
  Webhook = 18,
  RunSequence = 19,
  IfSkip = 20,
  ScrollToColor = 21,
  MultiKeyCombo = 22,
  PixelChange = 23,
  LoopBegin = 24,
  LoopEnd = 25,
  FocusProcess = 26,
  KillProcess = 27,
  RandomDelay = 28,
  WaitForWindow = 29,
  WaitForProcessExit = 30,
  MouseJitter = 31,
  SaveMousePos = 32,
  RestoreMousePos = 33,
  ClickAtColor = 34,
  SetClipboard = 35,
  PasteClipboard = 36,
  WaitForColor = 37,
  WaitForImage = 38,
  FindAndClick = 39,
  LoopBreak = 40,
  LoopContinue = 41,
  StopSequence = 42,
  SetVar = 43,
  IncrVar = 44,
  IfVar = 45,
  RandomVar = 46,
  SoundBeep = 47,
  LaunchProgram = 48,
  WindowAction = 49,
  ShowTooltip = 50,
  ProcessWindowAction = 51,
};

inline constexpr int kSeqActionTypeCount = 52;

// Byte-for-byte lookup (case counts, no trimming). On a miss `out` is left as it was.
bool SeqActionTypeFromName(std::string_view name, SeqActionType& out);

// The name written under "type"; a code outside the table is written as "Delay".
const char* SeqActionTypeName(SeqActionType type);

// One step. Every step carries every field; its type decides which of them mean anything, and the
// others are kept and written back unchanged. Field names are the JSON keys.
struct SeqAction {
  // What a detection step does with its finding (detect_action, img_action, ocr_action and, up
  // to kStopIfNot, px_action, whose finding is a change). The numbers are those the files store.
  enum DetectAction : int32_t {
    kWaitUntil = 0,     // wait until found
    kWaitUntilNot = 1,  // wait until gone
    kStopIf = 2,        // stop the run if found
    kStopIfNot = 3,
    kSkipIf = 4,  // skip the next step if found
    kSkipIfNot = 5,
  };

  SeqActionType type = SeqActionType::Delay;

  // Basic input.
  int32_t x = 0;
  int32_t y = 0;
  uint32_t vk = 0;
  std::string vk_name;
  int32_t delay_ms = 100;
  int32_t scroll_delta = 120;
  int32_t scroll_amount = 1;
  bool absolute_pos = true;
  bool click_use_pos = false;
  std::string text_to_type;

  // Colour detection.
  int32_t detect_x = 0;
  int32_t detect_y = 0;
  uint8_t detect_r = 255;
  uint8_t detect_g = 0;
  uint8_t detect_b = 0;
  int32_t detect_tolerance = 20;
  int32_t detect_action = kWaitUntil;  // a DetectAction
  int32_t detect_timeout_ms = 5000;
  int32_t detect_on_match = 0;
  std::string detect_wh_url;
  std::string detect_wh_msg;
  int32_t detect_pos_mode = 0;
  int32_t detect_scan_w = 200;
  int32_t detect_scan_h = 200;
  int32_t detect_poll_ms = 16;
  int32_t detect_hits_required = 1;

  // Smooth cursor movement.
  bool smooth = false;
  int32_t smooth_ms = 200;
  int32_t smooth_click_delay_ms = 0;

  // Image detection.
  int32_t img_x = 0;
  int32_t img_y = 0;
  int32_t img_w = 64;
  int32_t img_h = 64;
  int32_t img_tolerance = 30;
  int32_t img_action = kWaitUntil;
  int32_t img_timeout_ms = 5000;
  int32_t img_match_pct = 100;
  std::string img_pixels_hex;

  // Text recognition.
  int32_t ocr_x = 0;
  int32_t ocr_y = 0;
  int32_t ocr_w = 400;
  int32_t ocr_h = 100;
  std::string ocr_text;
  int32_t ocr_match_mode = 0;
  bool ocr_case_sensitive = false;
  int32_t ocr_action = kWaitUntil;
  int32_t ocr_timeout_ms = 15000;
  int32_t ocr_on_found = 0;

  // Webhook.
  std::string wh_url;
  std::string wh_message;

  // Other sequences.
  std::string play_seq_id;
  std::string play_seq_name;
  int32_t play_seq_loop_mode = 0;  // a Sequence::LoopMode
  uint32_t play_seq_repeat_n = 1;
  bool play_seq_wait = false;
  bool play_seq_stop = false;

  // Conditional skip and scrolling.
  int32_t if_condition = 0;
  int32_t if_skip_count = 1;
  int32_t scroll_dir = 1;
  int32_t scroll_interval_ms = 50;
  int32_t scroll_timeout_ms = 5000;
  int32_t scroll_condition = 0;

  // Key combination.
  std::vector<uint32_t> combo_vks;
  std::vector<std::string> combo_vk_names;
  int32_t combo_hold_ms = 20;

  // Pixel change.
  int32_t px_x = 0;
  int32_t px_y = 0;
  int32_t px_w = 50;
  int32_t px_h = 50;
  int32_t px_threshold = 10;
  int32_t px_pct = 10;
  int32_t px_action = kWaitUntil;
  int32_t px_timeout_ms = 5000;

  // Loop.
  int32_t loop_count = 2;

  // Processes, random delay, typing, jitter and waits.
  std::string proc_name;
  uint32_t proc_pid = 0;
  int32_t delay_jitter_ms = 0;
  bool type_via_clipboard = false;
  int32_t type_char_delay_ms = 0;
  int32_t type_char_jitter_ms = 0;
  int32_t jitter_radius = 5;
  std::string wait_proc_name;
  std::string wait_window_title;
  int32_t wait_timeout_ms = 5000;

  // Colour search in an area.
  int32_t cac_x = 0;
  int32_t cac_y = 0;
  int32_t cac_w = 400;
  int32_t cac_h = 300;
  uint8_t cac_r = 255;
  uint8_t cac_g = 0;
  uint8_t cac_b = 0;
  int32_t cac_tol = 20;
  int32_t cac_btn = 0;

  // Variables.
  std::string var_name;
  int64_t var_value = 0;
  int64_t var_min = 0;
  int64_t var_max = 100;
  int32_t var_cond = 0;
  int64_t var_cmp = 0;

  // Sound, program launch, windows and tooltips.
  int32_t beep_freq = 800;
  int32_t beep_dur_ms = 200;
  std::string launch_path;
  std::string launch_args;
  bool launch_wait = false;
  int32_t win_action = 0;
  int32_t win_x = 0;
  int32_t win_y = 0;
  int32_t win_w = 800;
  int32_t win_h = 600;
  std::string tooltip_text;
  int32_t tooltip_dur_ms = 2000;

  // Process windows, mouse slots and find-and-click.
  int32_t proc_win_action = 0;
  int32_t proc_win_vk = 9;
  int32_t proc_win_key_count = 1;
  int32_t proc_win_pre_delay = 50;
  int32_t proc_win_key_delay = 100;
  int32_t mouse_pos_slot = 0;
  int32_t find_click_btn = 0;
  int32_t find_click_type = 0;

  // Reads a step. `recognised`, when given, learns whether the type was known before any other key
  // is read; an unknown type gives a Delay. Throws the JSON library's type errors: a non-object
  // value or a key of a kind that does not convert fails the whole read.
  static SeqAction FromJson(const nlohmann::json& j, bool* recognised = nullptr);

  // Every field under its key, with "type" as the name and "type_num" as the code (121 keys).
  nlohmann::json ToJson() const;

  // The one-line text of the step list. Texts are cut on UTF-8 character boundaries so that the
  // line always stays valid UTF-8 in the state message.
  std::string Describe() const;

  // Field by field.
  bool operator==(const SeqAction&) const = default;
};

// One sequence: its steps and how it is started, repeated and scaled.
struct Sequence {
  // How passes repeat; the numbers are those the files store under "loop_mode". Any other
  // number runs one pass, as kOnce does.
  enum LoopMode : uint8_t {
    kOnce = 0,
    kRepeatCount = 1,  // repeat_count passes
    kLoop = 2,         // until stopped
    kUntilKeyUp = 3,   // until the trigger key has been released
    kStopOnMove = 4,   // until stopped or the mouse moves
    kStopOnKey = 5,    // until stopped or a key or button is pressed
  };

  std::string id;
  std::string name = "New Sequence";
  std::string group;
  uint32_t trigger_key = 0;
  uint32_t trigger_modifier = 0;
  std::string trigger_key_name = "None";
  uint8_t loop_mode = kOnce;  // a LoopMode
  uint32_t repeat_count = 1;
  bool enabled = true;
  uint8_t activation_mode = 0;
  std::vector<SeqAction> actions;
  std::vector<int32_t> base_delays;
  // Steps that FromJson dropped as unreadable; never written.
  int32_t skipped_steps = 0;
  std::string on_finish_seq_id;
  std::string on_finish_seq_name;
  bool schedule_enabled = false;
  int32_t schedule_hour = 0;
  int32_t schedule_minute = 0;
  int32_t base_res_width = 0;
  int32_t base_res_height = 0;
  int32_t base_res_x = 0;
  int32_t base_res_y = 0;
  bool auto_scale = false;
  int32_t base_res_monitors = 0;
  int32_t base_scheme = 0;
  int32_t max_runtime_sec = 0;
  bool warn_destructive = false;

  // Reads a sequence. Throws the JSON library's type error when j is not an object or a top-level
  // key holds the wrong kind; an unreadable step is dropped and counted in skipped_steps instead.
  static Sequence FromJson(const nlohmann::json& j);

  // The 26 keys, fields as they are; skipped_steps is not written.
  nlohmann::json ToJson() const;
};
