#pragma once
// Private temporary files.
#include <string>
#include <string_view>

namespace platform {

// Creates a new file in the temporary folder named prefix + a unique part + suffix, exclusively
// (never an existing file) and readable only by its owner, and writes bytes into it. The path,
// or "" on failure with no file left behind.
std::string WritePrivateTempFile(const std::string& prefix, const std::string& suffix, std::string_view bytes);

}  // namespace platform
