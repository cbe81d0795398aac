#pragma once
// Helpers shared by the record tests.
#include <string>

#include <nlohmann/json.hpp>

namespace record_test {

using Json = nlohmann::json;

// The what() of the JSON library error that read() raised, or "" when it did not throw.
template <class F>
std::string ErrorOf(F&& read) {
  try {
    read();
  } catch (const Json::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace record_test
