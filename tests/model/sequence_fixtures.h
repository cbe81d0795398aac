#pragma once
// Hand-written JSON fixtures of the sequence records, kept in tests/model/fixtures.
#include <string>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace sequence_fixtures {

inline nlohmann::json Load(const std::string& name) {
  return nlohmann::json::parse(testing_support::ReadFile(std::string(TAVRIN_MODEL_FIXTURES) + "/" + name));
}

// Every key of a default step with its default value, written out by hand.
inline const nlohmann::json& DefaultStep() {
  static const nlohmann::json step = Load("default_step.json");
  return step;
}

// A step given by only the keys that differ from a default step, filled out to all of them.
inline nlohmann::json FullStep(const nlohmann::json& sparse) {
  nlohmann::json step = DefaultStep();
  step.update(sparse);
  return step;
}

}  // namespace sequence_fixtures
