#pragma once
// A saved appearance of the page: theme, background and custom colours (GlobalConfig's
// "appearance_presets").
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "model/appearance.h"

// The Appearance part holds the animation, the six custom colours and the image bytes (which
// only the preset export writes).
struct AppearancePreset : Appearance {
  std::string name = "Preset";
  std::string theme;
  int32_t theme_id = 1;
  std::string bg_path;
  float bg_opacity = 0.55f;

  // Throws the JSON library's type error when j is not an object or a present key holds the wrong
  // JSON kind. bg_opacity is taken as it is.
  static AppearancePreset FromJson(const nlohmann::json& j);
  // The 12 keys; never bg_image_data.
  nlohmann::json ToJson() const;
};
