#pragma once
// Shortening text by bytes without splitting a UTF-8 character. The JSON writer refuses invalid
// UTF-8, so a text cut in the middle of a character would stop a save or drop a message.
#include <cstddef>
#include <string_view>

namespace Utf8 {

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view Prefix(std::string_view text, size_t max_bytes);

// The longest suffix of at most max_bytes bytes that starts on a character boundary.
std::string_view Suffix(std::string_view text, size_t max_bytes);

}  // namespace Utf8
