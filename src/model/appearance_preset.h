#pragma once
// A saved appearance of the page: theme, background and custom colours (GlobalConfig's
// "appearance_presets").
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct AppearancePreset {
  std::string name = "Preset";
  std::string theme;
  int32_t theme_id = 1;
  std::string bg_anim_type = "none";
  std::string bg_path;
  float bg_opacity = 0.55f;
  std::string bg_image_data;  // not part of this JSON form; only the preset export writes it
  std::string ct_bg;
  std::string ct_sb;
  std::string ct_card;
  std::string ct_tp;
  std::string ct_ts;
  std::string ct_accent;

  // Throws the JSON library's type error when j is not an object or a present key holds the wrong
  // JSON kind. bg_opacity is taken as it is.
  static AppearancePreset FromJson(const nlohmann::json& j);
  // The 12 keys; never bg_image_data.
  nlohmann::json ToJson() const;
};
