#pragma once
// One profile: its settings with the live outputs, its second output list, its sequences, its
// safety limit and its dates. config.json holds the profiles in "profiles".
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/output.h"
#include "model/profile_settings.h"

struct Profile {
  std::string name = "Default Profile";
  ProfileSettings cfg;
  // The place where older files kept the outputs; the store fills it from cfg.outputs when it is
  // empty. The engine and the page work on cfg.outputs.
  std::vector<Output> outputs{DefaultOutput()};
  // The sequence library's JSON array, kept as it is and not parsed here.
  nlohmann::json sequences = nlohmann::json::array();
  bool enable_safety_limit = false;
  int32_t max_total_cps = 10000;
  std::string created_date;   // "YYYY-MM-DD", today when made
  std::string last_modified;  // same form

  Profile();

  // config.json holds a profile's "sequences" inside three containers: the file's object, the
  // "profiles" array and the profile's own object.
  static constexpr int kSequencesEnclosing = 3;

  // Reads the "cfg" layout and the older flat one. Throws the JSON library's type error when j is
  // not an object or a present key (in "cfg" and the outputs too) holds the wrong JSON kind, and
  // a parse error for "sequences" nested too deeply for config.json to be read back.
  static Profile FromJson(const nlohmann::json& j);
  // The 8 keys, fields as they are.
  nlohmann::json ToJson() const;

  // "Left Click" on the left button, with the other Output defaults.
  static Output DefaultOutput();
};
