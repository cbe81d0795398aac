#include "model/utf8_cut.h"

namespace Utf8 {
namespace {

// A byte of the form 10xxxxxx continues the character that an earlier byte started.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // At most three continuation bytes follow a lead byte; needing more steps than that means the
  // text was not UTF-8 there, and a plain byte cut is as good as any.
  for (int steps = 0; end > 0 && steps < 3 && IsContinuation(text[end]); ++steps) --end;
  if (IsContinuation(text[end])) end = max_bytes;
  return text.substr(0, end);
}

std::string_view Suffix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t begin = text.size() - max_bytes;
  const size_t first = begin;
  for (int steps = 0; begin < text.size() && steps < 3 && IsContinuation(text[begin]); ++steps) ++begin;
  if (begin == text.size() || IsContinuation(text[begin])) begin = first;
  return text.substr(begin);
}

}  // namespace Utf8
