#pragma once
// The world of one fuzz input: the fake desktop with a data folder of its own, the program's
// globals at their start values, and the checks that end the run when a reader misbehaves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_world {

// Empties the data folder and puts every global back at its start state.
void Begin();
// A file of the data folder; "" when it does not exist.
std::string ReadData(std::string_view name);
void WriteData(std::string_view name, std::string_view bytes);
// Stops the run with the message when the condition does not hold (libFuzzer keeps the input).
void Check(bool condition, std::string_view what);

// Saves the Store, loads config.json again and saves once more: the two files must be the same.
void CheckConfigSettles();
// The same for the sequence library and sequences.json.
void CheckSequencesSettle();

inline std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

}  // namespace fuzz_world
