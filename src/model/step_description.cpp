/*
 * Turns a stored sequence step into one short line of text. SeqAction::Describe switches on the
 * step's type and either builds the line in place or hands the step to a helper when the wording
 * depends on several fields. Choices stored as numbers become words through fixed tables, numeric
 * fields go through a printf-style formatter, and most long user text is cut by bytes on a
 * character boundary. The step is only read and no state is kept between calls, so the order of
 * calls does not matter.
 */
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "model/sequence_store.h"
#include "model/utf8_cut.h"

namespace {

template <size_t N>
using Words = std::array<const char*, N>;

// The stored number is the index, so moving an entry changes what existing steps say:
// detect_action 3 reads "Stop if NOT".
constexpr Words<6> kDetectActionWords = {"Wait until",  "Wait until NOT", "Stop if",
                                         "Stop if NOT", "Skip if",        "Skip if NOT"};
// The image and text steps share these.
constexpr Words<6> kFoundActionWords = {"Wait until found", "Wait until gone", "Stop if found",
                                        "Stop if gone",     "Skip if found",   "Skip if gone"};
constexpr Words<6> kLoopModeWords = {"once", "×N", "loop", "until key", "stop on move", "stop on key"};
constexpr Words<4> kIfConditionWords = {"color matches", "color absent", "image found", "image absent"};
constexpr Words<4> kScrollConditionWords = {"color found", "color absent", "image found", "image absent"};
constexpr Words<4> kPixelActionWords = {"Wait change", "Wait stable", "Stop if changed", "Stop if stable"};
constexpr Words<3> kButtonWords = {"Left", "Right", "Double"};
constexpr Words<6> kComparisonWords = {"==", "!=", ">", "<", ">=", "<="};
constexpr Words<5> kWindowActionWords = {"Minimize", "Maximize", "Restore", "Close", "Set pos"};
// Not interchangeable with kWindowActionWords, as the same number means another action: 1 is
// "Minimize" here and "Maximize" there.
constexpr Words<6> kProcWindowActionWords = {"Key press", "Minimize", "Maximize", "Restore", "Tile", "Trim RAM"};

// Stored values are not always within the reader's limits (steps made in memory), so a word table
// takes its first entry below range and its last above.
template <size_t N>
const char* Word(const Words<N>& words, int32_t value) {
  // Must come before the cast below: -1 as size_t is a huge number and would pick the last entry
  // instead of the first.
  if (value < 0) return words.front();
  if (static_cast<size_t>(value) >= N) return words.back();
  return words[static_cast<size_t>(value)];
}

// Formats in two passes, one to measure and one to write, so no line is cut by a fixed buffer. The
// attribute lets the compiler check the arguments against the format at each call.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy taken before it.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  // A formatting error gives a negative size, which ends as an empty string, just like an empty
  // result.
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra byte is for the terminating zero, which lands on the one the string already keeps
  // after its last character.
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

// The lines with a user-named variable or key are held to a fixed length; the cut falls on a
// character boundary so the line stays valid UTF-8 for the page.
std::string Limit(std::string line, size_t max_bytes) {
  // Prefix returns a view into line itself, so only its size is used; the resize then shortens the
  // string in place, with no dots to mark the cut.
  line.resize(Utf8::Prefix(line, max_bytes).size());
  return line;
}

// The dots come on top of max_bytes: a limit of 24 can give 27 bytes. A text of exactly max_bytes
// is returned whole.
std::string Shortened(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  return std::string(Utf8::Prefix(text, max_bytes)) + "...";
}

std::string OrIfEmpty(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

std::string KeyName(const SeqAction& a) { return OrIfEmpty(a.vk_name, "?"); }
std::string Variable(const SeqAction& a) { return OrIfEmpty(a.var_name, "var"); }

// A name wins over a PID when both are set, and PID 0 counts as not set.
std::string ProcessTarget(const SeqAction& a) {
  if (!a.proc_name.empty()) return a.proc_name;
  if (a.proc_pid != 0) return "PID " + std::to_string(a.proc_pid);
  return "(none)";
}

// Click, double-click, down and up steps: at a position when click_use_pos is set, else where the
// cursor is.
std::string ButtonStep(const SeqAction& a, const char* button, const char* verb) {
  // Without a position the smooth flag has no effect on the text. With one, a smooth left click at
  // 10,20 reads "Left glide-click (10,20)".
  if (!a.click_use_pos) return Format("%s %s", button, verb);
  return Format("%s %s%s (%d,%d)", button, a.smooth ? "glide-" : "", verb, a.x, a.y);
}

std::string ColorDetectText(const SeqAction& a) {
  const char* word = Word(kDetectActionWords, a.detect_action);
  switch (a.detect_pos_mode) {
    case 1: return Format("%s #%02X%02X%02X at cursor", word, a.detect_r, a.detect_g, a.detect_b);
    case 2:
      return Format("%s #%02X%02X%02X scan (%d,%d %dx%d)", word, a.detect_r, a.detect_g, a.detect_b, a.detect_x,
                    a.detect_y, a.detect_scan_w, a.detect_scan_h);
    // Every mode other than 1 and 2 reads as a fixed point, out-of-range values included.
    default:
      return Format("%s #%02X%02X%02X at (%d,%d)", word, a.detect_r, a.detect_g, a.detect_b, a.detect_x, a.detect_y);
  }
}

std::string RunSequenceText(const SeqAction& a) {
  const std::string name = a.play_seq_name.empty() ? "(none)" : Shortened(a.play_seq_name, 24);
  // Returns before the loop mode, count and wait flag are read, since a stop step shows none of
  // them.
  if (a.play_seq_stop) return "Stop seq: " + name;
  const char* mode = Word(kLoopModeWords, a.play_seq_loop_mode);
  // Carries its own leading space, so the brackets read "[loop wait]" with the flag and "[loop]"
  // without it.
  const char* wait = a.play_seq_wait ? " wait" : "";
  // Tests the stored mode, not the word chosen for it, because Word also gives a word to values
  // outside the table.
  if (a.play_seq_loop_mode == Sequence::kRepeatCount) {
    return Format("%s: %s ×%u [%s%s]", "Run", name.c_str(), a.play_seq_repeat_n, mode, wait);
  }
  return Format("%s: %s [%s%s]", "Run", name.c_str(), mode, wait);
}

std::string ComboText(const SeqAction& a) {
  if (a.combo_vk_names.empty()) return "Multi-key combo (empty)";
  std::string out = "Combo: ";
  for (size_t i = 0; i < a.combo_vk_names.size(); ++i) {
    if (i > 0) out += '+';
    // An unnamed key keeps its place: "Ctrl", "" and "C" read "Combo: Ctrl+?+C".
    out += OrIfEmpty(a.combo_vk_names[i], "?");
  }
  return out;
}

std::string FindAndClickText(const SeqAction& a) {
  const char* button = Word(kButtonWords, a.find_click_btn);
  // Type 1 looks for text; any other value is described as a colour search, using the same cac_
  // colour fields as the ClickAtColor step.
  if (a.find_click_type == 1) {
    return "Find+click \"" + Shortened(a.ocr_text, 20) + "\" [" + button + "]";
  }
  return Format("Find+click #%02X%02X%02X [%s]", a.cac_r, a.cac_g, a.cac_b, button);
}

// The sign moves into the verb: -5 reads "Dec var by 5" when the variable has no name, and 0 reads
// "Inc var by 0".
std::string IncrVarText(const SeqAction& a) {
  // The magnitude is taken in unsigned arithmetic: negating the smallest 64-bit value overflows.
  const uint64_t magnitude =
      a.var_value < 0 ? 0 - static_cast<uint64_t>(a.var_value) : static_cast<uint64_t>(a.var_value);
  // The limit covers the finished line, so a very long variable name pushes the amount off the
  // end.
  return Limit(Format("%s %s by %llu", a.var_value < 0 ? "Dec" : "Inc", Variable(a).c_str(),
                      static_cast<unsigned long long>(magnitude)),
               95);
}

}  // namespace

std::string SeqAction::Describe() const {
  using T = SeqActionType;
  const SeqAction& a = *this;
  switch (type) {
    case T::Delay: return Format("Wait %d ms", delay_ms);
    case T::MouseMove:
      // Both formats must take the same arguments in the same order. The relative one prints the
      // sign, as in "Mouse move by (+10,-5)", which sets an offset apart from a position.
      return Format(absolute_pos ? "Mouse %s to (%d,%d)" : "Mouse %s by (%+d,%+d)", smooth ? "glide" : "move", x, y);
    case T::MouseLeftClick: return ButtonStep(a, "Left", "click");
    case T::MouseRightClick: return ButtonStep(a, "Right", "click");
    case T::MouseMiddleClick: return ButtonStep(a, "Middle", "click");
    case T::MouseLeftDown: return ButtonStep(a, "Mouse left", "down");
    case T::MouseLeftUp: return ButtonStep(a, "Mouse left", "up");
    case T::MouseRightDown: return ButtonStep(a, "Mouse right", "down");
    case T::MouseRightUp: return ButtonStep(a, "Mouse right", "up");
    // A delta of 0 reads as "down".
    case T::MouseScroll: return Format("Scroll %s", scroll_delta > 0 ? "up" : "down");
    case T::KeyPress: return "Key press: " + KeyName(a);
    case T::KeyDown:
      // Only a delay above 0 is shown. The time stands last, so an overlong key name costs the
      // time first.
      if (delay_ms > 0) return Limit(Format("Key down: %s (%d ms)", KeyName(a).c_str(), delay_ms), 127);
      return "Key down: " + KeyName(a);
    case T::KeyUp: return "Key up: " + KeyName(a);
    case T::TypeText: return "Type: " + (text_to_type.empty() ? "(empty)" : Shortened(text_to_type, 30));
    case T::ColorDetect: return ColorDetectText(a);
    case T::ImageDetect:
      // Without stored pixels there is no image to look for, so the line says so in place of the
      // action and size.
      if (img_pixels_hex.empty()) return Format("Image detect at (%d,%d) — NOT CAPTURED", img_x, img_y);
      return Format("%s at (%d,%d) [%dx%d]", Word(kFoundActionWords, img_action), img_x, img_y, img_w, img_h);
    case T::TextDetect:
      // The word is made a std::string first because two C strings cannot be joined with +.
      return std::string(Word(kFoundActionWords, ocr_action)) + " \"" + Shortened(ocr_text, 22) + "\"" +
             Format(" in region (%d,%d %dx%d)", ocr_x, ocr_y, ocr_w, ocr_h);
    case T::MouseDoubleClick: return ButtonStep(a, "Double", "click");
    case T::Webhook: return "Webhook: " + (wh_message.empty() ? "(no message)" : Shortened(wh_message, 32));
    case T::RunSequence: return RunSequenceText(a);
    case T::IfSkip: return Format("If %s → skip %d", Word(kIfConditionWords, if_condition), if_skip_count);
    case T::ScrollToColor:
      return Format("Scroll %s until %s", scroll_dir > 0 ? "up" : "down",
                    Word(kScrollConditionWords, scroll_condition));
    case T::MultiKeyCombo: return ComboText(a);
    case T::PixelChange:
      return Format("%s at (%d,%d %dx%d)", Word(kPixelActionWords, px_action), px_x, px_y, px_w, px_h);
    // Only a count of exactly 0 reads as endless; any other value is printed as it is.
    case T::LoopBegin: return loop_count == 0 ? "Loop ∞" : Format("Loop × %d", loop_count);
    case T::LoopEnd: return "↩ Loop End";
    case T::FocusProcess: return "Focus: " + ProcessTarget(a);
    case T::KillProcess: return "Kill: " + ProcessTarget(a);
    // The jitter is added on top of the delay, which is the lower end: a delay of 200 with a
    // jitter of 50 reads "Random delay 200–250 ms".
    case T::RandomDelay:
      // Summed in 64 bits: two large stored values must not overflow into a wrong (or undefined) end.
      return Format("Random delay %d–%lld ms", delay_ms,
                    static_cast<long long>(delay_ms) + static_cast<long long>(delay_jitter_ms));
    case T::WaitForWindow: return "Wait for window: " + OrIfEmpty(wait_proc_name, "(any)");
    case T::WaitForProcessExit: return "Wait process exit: " + OrIfEmpty(wait_proc_name, "(any)");
    case T::MouseJitter: return Format("Mouse jitter ±%d px", jitter_radius);
    case T::SaveMousePos: return Format("Save mouse pos [%d]", mouse_pos_slot);
    case T::RestoreMousePos: return Format("Restore mouse pos [%d]", mouse_pos_slot);
    case T::ClickAtColor:
      return Format("%s click at #%02X%02X%02X in (%d,%d %dx%d)", Word(kButtonWords, cac_btn), cac_r, cac_g, cac_b,
                    cac_x, cac_y, cac_w, cac_h);
    // Shares text_to_type with the TypeText step, but an empty text gets no placeholder here.
    case T::SetClipboard: return "Set clipboard: " + Shortened(text_to_type, 30);
    case T::PasteClipboard: return "Paste clipboard (Ctrl+V)";
    case T::WaitForColor:
      // Any action other than kWaitUntil reads "until gone", the stop and skip ones included.
      return Format("Wait %s #%02X%02X%02X at (%d,%d) [%d ms]", detect_action != kWaitUntil ? "until gone" : "for",
                    detect_r, detect_g, detect_b, detect_x, detect_y, wait_timeout_ms);
    case T::WaitForImage: return Format("Wait for image at (%d,%d) [%d ms]", img_x, img_y, wait_timeout_ms);
    case T::FindAndClick: return FindAndClickText(a);
    case T::LoopBreak: return "↪ Loop Break";
    case T::LoopContinue: return "↺ Loop Continue";
    case T::StopSequence:
      // An empty id means no particular sequence is named. With an id, the stored name is shown,
      // or the id itself when the name is empty.
      if (play_seq_id.empty()) return "⬛ Stop Sequence";
      return "⬛ Stop: " + OrIfEmpty(play_seq_name, play_seq_id.c_str());
    case T::SetVar: return Limit(Format("Set %s = %lld", Variable(a).c_str(), static_cast<long long>(var_value)), 95);
    case T::IncrVar: return IncrVarText(a);
    case T::IfVar:
      // The skip count stands last and is the first part lost when the variable name is very long.
      return Limit(Format("If %s %s %lld → skip %d", Variable(a).c_str(), Word(kComparisonWords, var_cond),
                          static_cast<long long>(var_cmp), if_skip_count),
                   127);
    case T::RandomVar:
      return Limit(Format("Random %s = [%lld–%lld]", Variable(a).c_str(), static_cast<long long>(var_min),
                          static_cast<long long>(var_max)),
                   127);
    case T::SoundBeep: return Format("Beep %d Hz %d ms", beep_freq, beep_dur_ms);
    // Keeps the end of the path, where the file name stands, and adds no dots for the part left
    // out.
    case T::LaunchProgram: return "Launch: " + std::string(Utf8::Suffix(launch_path, 32));
    case T::WindowAction:
      return std::string(Word(kWindowActionWords, win_action)) + ": " + OrIfEmpty(proc_name, "(any)");
    case T::ShowTooltip: return "Tooltip: " + Shortened(tooltip_text, 30);
    case T::ProcessWindowAction:
      return std::string(Word(kProcWindowActionWords, proc_win_action)) + ": " + OrIfEmpty(proc_name, "(any)");
  }
  // Each case returns, so only a type without a case gets here.
  return "Unknown";
}
