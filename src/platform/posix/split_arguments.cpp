/*
 * Splits a command text into arguments by shell-like quoting, without expanding variables or
 * patterns. One pass moves an index over the text and gathers the current argument in word, so
 * adjoining quoted and plain pieces join: a"b c"d is the single argument ab cd. The caller's
 * vector is assigned only at the end, so an unclosed quote or a trailing backslash returns false
 * and leaves it untouched.
 */
#include "platform/system_actions.h"

namespace platform {

bool SplitArguments(const std::string& text, std::vector<std::string>* args) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;  // an argument has begun (quotes alone make an empty one)
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) out.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      if (text[i + 1] != '\n') {  // backslash-newline joins lines
        word += text[i + 1];
        in_word = true;
      }
      i += 2;
    } else if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return false;
      word.append(text, i + 1, end - i - 1);
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      for (;;) {
        if (i >= n) return false;
        char d = text[i];
        if (d == '"') {
          ++i;
          break;
        }
        // Within double quotes a backslash escapes only these five characters; before any other it
        // stays in the word.
        if (d == '\\' && i + 1 < n &&
            (text[i + 1] == '$' || text[i + 1] == '`' || text[i + 1] == '"' || text[i + 1] == '\\' ||
             text[i + 1] == '\n')) {
          if (text[i + 1] != '\n') word += text[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) out.push_back(std::move(word));
  *args = std::move(out);
  return true;
}

}  // namespace platform
