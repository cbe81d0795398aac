#pragma once
// How large the page's commands may be. A text far past what a command carries would freeze the
// page while it is parsed and stored (a 100 MB name ends up in config.json and in every state
// message): it is refused with a toast that says what and how large, before its command runs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace WebView2Bridge {

// The largest message any command is taken from; a longer one is not even parsed.
size_t MessageLimit();

// The refusal of a message by its length alone, before it is parsed: nothing while it is within
// what its command (named by the page's prefix {"action":"...") can carry.
std::optional<std::string> MessageRefusal(std::string_view text);

// The refusal of a parsed command: the text of its toast when one of its fields is longer than
// that field may be; nothing when every field fits.
std::optional<std::string> FieldRefusal(std::string_view action, const nlohmann::json& message);

// What an import holds, held to the same limits: the first text, or list the page sends as one
// text, that is larger than the page's own command for it may carry, as "the name is 60.0 MB,
// more than the 4096 bytes it may be"; nothing when all fit. `value` is what the import stores
// (profiles, sequences, outputs, a whole config.json or all-data file), keyed as the files key
// it: a step's fields (the elements of "actions") are held to the step commands' limits, a
// "name" to the limit of a name, a picture to the picture's, any other text to a field's.
std::optional<std::string> ImportOverLimit(const nlohmann::json& value);

// The refusal of an import for what it holds: when ImportOverLimit finds something, its toast in
// the page's own words for a field too large ("Too large: the name is 60.0 MB, more than the 4096
// bytes it may be. Nothing was changed."), logged; else nothing.
std::optional<std::string> ImportRefusal(const nlohmann::json& value);

// "12.5 MB", "64.0 KB", "4097 bytes".
std::string SizeText(size_t bytes);

// The largest text an import takes, from the page or from a file the user picked.
inline constexpr size_t kMaxImportText = 64 * 1024 * 1024;

// Reads a file the user picked for an import whole when it is no larger than kMaxImportText.
// A larger one is not read: TooLarge, with the toast the page's text of that size gets in
// refusal. Otherwise as platform::ReadRegularFile.
platform::ReadResult ReadImportFile(const std::string& path, std::string& text, std::string& refusal);

}  // namespace WebView2Bridge
