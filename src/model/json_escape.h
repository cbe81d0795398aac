#pragma once
// The body of a JSON string for any byte string.
#include <string>
#include <string_view>

// \" \\ \n \r \t; every other byte below 0x20 as \u00XX; all other bytes, UTF-8 included,
// unchanged.
std::string JsonEscape(std::string_view bytes);
