/*
 * Escapes in a single pass over the bytes; the surrounding quotes are left to the caller.
 */
#include "model/json_escape.h"

std::string JsonEscape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char c : bytes) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // character below 0x20.
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}
