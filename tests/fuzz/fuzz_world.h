#pragma once
// The world of one fuzz input: the fake desktop with a data folder of its own, the program's
// globals at their start values, and the checks that end the run when a reader misbehaves.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The page at the other end of the message channel, ready, with the program's window up for the
// file dialogs: every text posted to it is kept. After Begin().
void BeginPage();
const std::vector<std::string>& Posted();
// Every text posted to the page must be JSON in valid UTF-8.
void CheckPostedJson();
// Stops what BeginPage started and what the run left: sequence runs, the save thread, the Store.
void EndPage();

// A path of the run's own outside the data folder.
std::string ScratchPath(std::string_view name);
// Writes the bytes to a file outside the data folder and makes the next file dialog choose it;
// its path.
std::string PickFile(std::string_view bytes);
// A page command, as the page sends it.
void Send(const std::string& message);
// The toasts raised since the last call, as {"type", "msg"} objects, oldest first.
std::vector<std::pair<std::string, std::string>> TakeToasts();
bool AnyError(const std::vector<std::pair<std::string, std::string>>& toasts);

// Every regular file under the data folder (names relative to it) with its bytes.
std::map<std::string, std::string> DataFolderFiles();

inline std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

}  // namespace fuzz_world
