#pragma once
// A rule that switches to a profile while a given game's process is in front (config.json's
// "game_profiles").
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct GameProfile {
  std::string name;
  // The older form of the game's process name, one 16-bit unit per byte of the file's text, so
  // that it goes back to the file byte for byte. Only the store reads it (into an empty game_exe).
  std::u16string process_name;
  std::string profile_name;  // chosen before profile_index, compared without regard to case
  bool auto_switch = false;
  bool auto_activate = false;  // kept and written back
  bool enabled = true;
  uint64_t profile_index = 0;
  std::string game_exe;

  // Throws the JSON library's type error when j is not an object or a present key holds the wrong
  // JSON kind. No limits: the store repairs profile_index.
  static GameProfile FromJson(const nlohmann::json& j);
  nlohmann::json ToJson() const;
};
