// The state message's settings: the profile and game-profile lists, the members of "config"
// (the active profile's settings, then the application-wide ones) and the appearance presets.
#include "model/global_config.h"
#include "model/seq_undo_history.h"
#include "sequence/seq_record.h"
#include "ui/state_json.h"
#include "ui/state_parts.h"

namespace StateMessage {
namespace {

// Limits of the entries that fall back to a short form when they are longer.
constexpr size_t kProfileLimit = 512;
// These limits count bytes of the finished JSON entry, so braces, key names and escape characters
// use up part of them, not just the user's texts.
constexpr size_t kGameProfileLimit = 512;
constexpr size_t kWindowRuleLimit = 256;
constexpr size_t kPresetLimit = 768;

// The entry of a record, or when that would be too long, the entry of a stand-in record that
// keeps only the place in the list.
template <class Record, class Text, class StandIn>
std::string Bounded(size_t i, const Record& record, size_t limit, Text&& text, StandIn&& stand_in) {
  // The entry is written in full before it is measured, since escaping can make a text longer than
  // the string it came from.
  std::string out = text(i, record);
  // The limit itself is already too long: with 512, an entry of 511 bytes is kept and one of 512
  // bytes is replaced.
  if (out.size() < limit) return out;
  return text(i, stand_in(i));
}

std::string GameProfileText(size_t i, const GameProfile& game) {
  std::string out = "{";
  // The writer adds only the members; the braces around them come from this function, so the
  // closing one must follow the whole chain.
  Obj(&out)
      .Int("index", i)
      .Str("name", game.name)
      .Str("game_exe", game.game_exe)
      .Str("profile_name", game.profile_name)
      .Bool("auto_switch", game.auto_switch)
      .Bool("enabled", game.enabled);
  out += '}';
  return out;
}

GameProfile GameProfileStandIn(size_t i) {
  GameProfile game;
  // Numbered from one for the reader, while "index" counts from zero: the entry at index 0 is
  // named "Game profile 1".
  game.name = "Game profile " + std::to_string(i + 1);
  // Sent as disabled whatever the real record says; the fields not set here go out with the
  // defaults of GameProfile.
  game.enabled = false;
  return game;
}

std::string GameProfileEntry(size_t i, const GameProfile& game) {
  return Bounded(i, game, kGameProfileLimit, GameProfileText, GameProfileStandIn);
}

// The safety pair comes from the summary under its own names here; ConfigText sends the active
// profile's pair as "enableSafetyLimit" and "maxTotalCps".
std::string ProfileText(size_t i, const ProfileSummary& summary) {
  std::string out = "{";
  Obj(&out)
      .Int("index", i)
      .Str("name", summary.name)
      .Int("outputCount", summary.output_count)
      .Int("sequenceCount", summary.sequence_count)
      .Str("created", summary.created_date)
      .Str("modified", summary.last_modified)
      .Bool("safetyEnabled", summary.enable_safety_limit)
      .Int("safetyMaxCps", summary.max_total_cps);
  out += '}';
  return out;
}

// Only the name is filled in, so the counts, dates and safety values of an entry that was too long
// are the defaults of ProfileSummary, not the profile's own.
ProfileSummary ProfileStandIn(size_t i) {
  ProfileSummary summary;
  summary.name = "Profile " + std::to_string(i + 1);
  return summary;
}

std::string ProfileEntry(size_t i, const ProfileSummary& summary) {
  return Bounded(i, summary, kProfileLimit, ProfileText, ProfileStandIn);
}

// The pattern is the only text of a rule, so it alone can push an entry to kWindowRuleLimit.
std::string WindowRuleText(size_t i, const WindowCpsRule& rule) {
  std::string out = "{";
  Obj(&out)
      .Int("index", i)
      .Str("pattern", rule.process_pattern)
      .Int("maxCps", rule.max_cps)
      .Bool("enabled", rule.enabled);
  out += '}';
  return out;
}

WindowCpsRule WindowRuleStandIn(size_t /*i*/) {
  WindowCpsRule rule;
  rule.max_cps = 0;
  rule.enabled = false;
  return rule;
}

std::string WindowRuleEntry(size_t i, const WindowCpsRule& rule) {
  return Bounded(i, rule, kWindowRuleLimit, WindowRuleText, WindowRuleStandIn);
}

// The id is made from the place in the list, "ap3" for index 3, so it names a position and not a
// preset: when presets are removed or reordered, the same id can mean another one.
std::string PresetText(size_t i, const AppearancePreset& preset) {
  std::string out = "{";
  Obj(&out)
      .Str("id", "ap" + std::to_string(i))
      .Int("index", i)
      .Str("name", preset.name)
      .Str("theme", preset.theme)
      .Str("bgAnim", preset.bg_anim_type)
      .Str("accent", preset.ct_accent);
  out += '}';
  return out;
}

AppearancePreset PresetStandIn(size_t i) {
  AppearancePreset preset;
  preset.name = "Preset " + std::to_string(i + 1);
  // Emptied by hand, so that no default animation of AppearancePreset is sent as if the preset had
  // chosen it. Theme and accent do keep their defaults.
  preset.bg_anim_type.clear();
  return preset;
}

std::string PresetEntry(size_t i, const AppearancePreset& preset) {
  return Bounded(i, preset, kPresetLimit, PresetText, PresetStandIn);
}

}  // namespace

// ArrayOf hands over the place first and then the element, which is the parameter order all the
// entry functions here follow.
std::string ProfilesText(const std::vector<ProfileSummary>& summaries) { return ArrayOf(summaries, ProfileEntry); }

std::string GameProfilesText(const std::vector<GameProfile>& games) { return ArrayOf(games, GameProfileEntry); }

// The members of the config object, without its braces.
std::string ConfigText(const Profile& profile, int32_t jitter) {
  // Values read through c belong to the given profile and those read through g to the whole
  // application. The safety limit pair is the exception among the profile's values: it sits on the
  // profile itself, outside its cfg.
  const ProfileSettings& c = profile.cfg;
  const GlobalConfig& g = g_global_config;
  std::string out;
  // One writer serves the whole function, so the optional members below continue the same list as
  // the fixed ones. The caller has to supply the braces.
  Obj o(&out);
  o.Bool("holdMode", c.hold_mode)
      .Int("bindVk", c.bind_vk)
      .Int("toggleHotkey", c.toggle_hotkey)
      .Int("emergencyStopKey", c.emergency_stop_key)
      .Int("profileCycleHotkey", c.profile_cycle_hotkey)
      .Int("showWindowHotkey", c.show_window_hotkey)
      .Int("seqPlayAllHotkey", c.seq_play_all_hotkey)
      .Int("seqStopAllHotkey", c.seq_stop_all_hotkey)
      .Int("seqRunSelectedHotkey", c.seq_run_selected_hotkey)
      .Int("seqRecordHotkey", c.seq_record_hotkey)
      .Int("seqPauseHotkey", c.seq_pause_hotkey)
      .Bool("seqMinimizeOnRun", c.seq_minimize_on_run)
      .Int("colorPickPosHotkey", c.color_pick_pos_hotkey)
      .Int("colorPickColorHotkey", c.color_pick_color_hotkey)
      .Bool("osdEnabled", c.osd_enabled)
      .Bool("osdShowAlways", c.osd_show_always)
      .Int("osdX", c.osd_x)
      .Int("osdY", c.osd_y)
      .Int("injectionMethod", c.injection_method)
      .Bool("hideTray", c.hide_to_tray_on_minimize)
      .Bool("launchHidden", c.launch_hidden)
      .Bool("startMinimized", c.start_minimized)
      .Bool("alwaysOnTop", c.always_on_top)
      .Bool("focusAutoPause", c.focus_auto_pause)
      .Str("targetWindowProcess", c.target_window_process)
      .Bool("enableSafetyLimit", profile.enable_safety_limit)
      .Int("maxTotalCps", profile.max_total_cps)
      // The engine copies the theme from the active profile, so the copy holds the live value.
      .Int("theme", c.theme)
      .Str("bgImagePath", c.bg_image_path)
      .Num("bgImageOpacity", c.bg_image_opacity, 2)
      .Str("bgAnimType", c.bg_anim_type)
      .Num("uiOpacity", c.ui_opacity, 2)
      .Num("overlayOpacity", c.overlay_opacity, 2)
      .Bool("useCustomAccent", c.use_custom_accent)
      .Num("customAccentR", c.custom_accent_r, 4)
      .Num("customAccentG", c.custom_accent_g, 4)
      .Num("customAccentB", c.custom_accent_b, 4)
      .Bool("restoreLastPage", c.restore_last_page)
      .Int("initialPage", c.last_page)
      .Int("startPage", c.start_page)
      .Int("uiFps", c.ui_fps)
      .Num("uiScale", c.ui_scale, 3)
      .Bool("autoSaveProfiles", g.auto_save_profiles)
      .Int("autoSaveInterval", static_cast<int32_t>(g.auto_save_interval))
      .Bool("rememberWindowPos", c.remember_window_pos)
      .Bool("useRdtsc", c.use_rdtsc_timing)
      .Num("iconOpacity", g.icon_opacity, 3)
      // Recording lands later; until then nothing records.
      .Bool("seqRecording", SeqRecord::active.load(std::memory_order_relaxed));
  // The accent decides for the whole custom colour set. Without it none of the seven keys is sent,
  // even if other colours are filled in; with it all seven are, including empty ones.
  if (!c.ct_accent.empty()) {
    o.Str("ct_bg", c.ct_bg)
        .Str("ct_sb", c.ct_sb)
        .Str("ct_card", c.ct_card)
        .Str("ct_tp", c.ct_tp)
        .Str("ct_ts", c.ct_ts)
        .Str("ct_accent", c.ct_accent)
        .Str("ct_icon", c.ct_icon);
  }
  // An unset colour is shown by a missing key, not by an empty text.
  if (!c.bg_anim_color.empty()) o.Str("bgAnimColor", c.bg_anim_color);
  // The flag is only ever sent as true; a gradient that is off shows as three missing keys, even
  // when the profile still holds its two colours.
  if (c.text_gradient_enabled) {
    o.Bool("textGradientEnabled", true).Str("textGradientA", c.text_gradient_a).Str("textGradientB", c.text_gradient_b);
  }
  // The jitter score is handed in by the caller, while the undo and redo depths are read from the
  // history as the text is built, so they are right only for that moment.
  o.Bool("trackStatistics", g.track_statistics)
      .Bool("showNotifications", g.show_notifications)
      .Int("latencyJitterScore", jitter)
      .Bool("antiAfkEnabled", g.anti_afk_enabled)
      .Int("antiAfkIntervalMs", static_cast<int32_t>(g.anti_afk_interval_ms))
      .Int("antiAfkNudgePx", static_cast<int32_t>(g.anti_afk_nudge_px))
      .Bool("fpsUnlockEnabled", g.fps_unlock_enabled)
      .Int("fpsUnlockTarget", static_cast<int32_t>(g.fps_unlock_target))
      .Bool("fpsUnlockAuto", g.fps_unlock_auto)
      .Bool("latencyOptEnabled", g.latency_opt_enabled)
      .Bool("latencyOptAuto", g.latency_opt_auto)
      .Bool("autoRunOnLaunch", g.auto_run_on_launch)
      .Bool("startWithWindows", g.start_with_windows)
      .Int("seqUndoDepth", g_seq_undo_history.UndoDepth())
      .Int("seqRedoDepth", g_seq_undo_history.RedoDepth());
  // The array is finished JSON already, so it goes in raw; written as a text it would arrive
  // quoted and escaped.
  o.Raw("windowCpsRules", ArrayOf(g.window_cps_rules, WindowRuleEntry));
  return out;
}

std::string PresetsText(const std::vector<AppearancePreset>& presets) { return ArrayOf(presets, PresetEntry); }

}  // namespace StateMessage
