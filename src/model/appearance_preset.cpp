#include "model/appearance_preset.h"

#include "model/json_read.h"

using JsonRead::Json;
using JsonRead::Read;

AppearancePreset AppearancePreset::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  AppearancePreset p;
  Read(j, "name", p.name);
  Read(j, "theme", p.theme);
  Read(j, "theme_id", p.theme_id);
  Read(j, "bg_anim_type", p.bg_anim_type);
  Read(j, "bg_path", p.bg_path);
  Read(j, "bg_opacity", p.bg_opacity);
  Read(j, "ct_bg", p.ct_bg);
  Read(j, "ct_sb", p.ct_sb);
  Read(j, "ct_card", p.ct_card);
  Read(j, "ct_tp", p.ct_tp);
  Read(j, "ct_ts", p.ct_ts);
  Read(j, "ct_accent", p.ct_accent);
  return p;
}

Json AppearancePreset::ToJson() const {
  Json j = Json::object();
  j["name"] = name;
  j["theme"] = theme;
  j["theme_id"] = theme_id;
  j["bg_anim_type"] = bg_anim_type;
  j["bg_path"] = bg_path;
  j["bg_opacity"] = JsonRead::Widen(bg_opacity);
  j["ct_bg"] = ct_bg;
  j["ct_sb"] = ct_sb;
  j["ct_card"] = ct_card;
  j["ct_tp"] = ct_tp;
  j["ct_ts"] = ct_ts;
  j["ct_accent"] = ct_accent;
  return j;
}
