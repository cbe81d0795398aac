/*
 * Turns a step's screen region into text and finds the wanted words in it. RecognizeWords scales
 * the region, has it written to a temporary BMP, passes the path to Recognize and hands the word
 * lines to MatchWordLines. The page's test sends the same Recognize output through JoinedWords
 * instead. The word lines are the only link between the stages, so a change to how Recognize
 * writes them must be made in both readers too.
 */
#include "sequence/ocr.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "model/shared_helpers.h"
#include "platform/files.h"
#include "platform/ocr.h"
#include "platform/timing.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_internal.h"

namespace Ocr {
namespace {

// Decimal text to a signed 32-bit value: leading white space, an optional sign, at least one
// digit; what follows is ignored; out of range fails.
bool ParseInt(const std::string& text, int32_t* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so an old ERANGE
  // would fail a good number. The range test below then catches values that fit 64 bits but not
  // 32, such as 3000000000.
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Folds only A to Z; the bytes of UTF-8 letters outside ASCII stay as they are, so those letters
// compare case-sensitively even when case is ignored.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Calls fn with each line of the output (split at LF, one trailing CR dropped).
template <typename Fn>
void ForEachLine(const std::string& output, Fn fn) {
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    size_t stop = end == std::string::npos ? output.size() : end;
    std::string line = output.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fn(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

std::string Recognize(const std::string& image_path, const SeqPlay::Pb* run) {
  if (image_path.empty()) return "";
  std::string bytes;
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  std::string output;
  const bool readable = platform::ReadWholeFile(image_path, bytes) == platform::ReadResult::Ok &&
                        ScreenCapture::DecodeBmp(bytes, &pixels, &w, &h);
  // The pixels are in memory by now, so the file can go before the slow recognition and before
  // either of the early returns below.
  std::remove(image_path.c_str());
  if (!readable) return "";
  // Milliseconds become nanoseconds here: 10000 ms is 10,000,000,000 ns, too large for 32 bits,
  // which is why the limit is an int64_t.
  const int64_t deadline = platform::SteadyNanos() + kTimeLimitMs * 1000000;
  auto cancel = [run, deadline] { return (run && run->stop.load()) || platform::SteadyNanos() >= deadline; };
  std::vector<platform::OcrWord> words;
  if (!platform::RecognizeText(pixels.data(), w, h, cancel, &words)) return "";
  for (const platform::OcrWord& word : words) {
    output += "WORD|" + word.text + "|" + std::to_string(word.x) + "|" + std::to_string(word.y) + "|" +
              std::to_string(word.width) + "|" + std::to_string(word.height) + "\r\n";
  }
  return output;
}

DetectHit MatchWordLines(const SeqAction& step, int32_t x, int32_t y, const std::string& output) {
  DetectHit hit;
  const bool exact_case = step.ocr_case_sensitive;
  const std::string needle = exact_case ? step.ocr_text : LowerAscii(step.ocr_text);
  bool any = false;
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  ForEachLine(output, [&](const std::string& line) {
    if (line.compare(0, 5, "WORD|") != 0) return;
    std::vector<std::string> fields;
    size_t start = 5;
    // Takes text, x, y, width and height in that order; a line that yields fewer than five fields,
    // or a number that does not parse, is skipped as a whole.
    while (fields.size() < 5) {
      size_t bar = line.find('|', start);
      if (bar == std::string::npos) {
        fields.push_back(line.substr(start));
        break;
      }
      fields.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    int32_t bx = 0, by = 0, bw = 0, bh = 0;
    if (fields.size() < 5 || !ParseInt(fields[1], &bx) || !ParseInt(fields[2], &by) || !ParseInt(fields[3], &bw) ||
        !ParseInt(fields[4], &bh)) {
      return;
    }
    const std::string word = exact_case ? fields[0] : LowerAscii(fields[0]);
    bool match = false;
    // 0 looks for the needle within the word, 1 wants the whole word, 2 wants the word to begin
    // with it; another mode matches nothing, so the step finds nothing.
    switch (step.ocr_match_mode) {
      case 0: match = word.find(needle) != std::string::npos; break;
      case 1: match = word == needle; break;
      case 2: match = word.compare(0, needle.size(), needle) == 0 && word.size() >= needle.size(); break;
      default: break;
    }
    if (!match) return;
    const int64_t l = static_cast<int64_t>(x) + bx, t = static_cast<int64_t>(y) + by;
    const int64_t r = l + bw, b = t + bh;
    if (!any) {
      left = l, top = t, right = r, bottom = b;
      any = true;
    } else {
      left = std::min(left, l), top = std::min(top, t);
      right = std::max(right, r), bottom = std::max(bottom, b);
    }
  });
  if (any) {
    hit.found = true;
    // The centre may fall between two words. Captured at (100, 50), boxes 10|5|30|10 and
    // 60|5|20|10 span 110 to 180 and 55 to 65, which gives (145, 60).
    hit.x = static_cast<int32_t>((left + right) / 2);
    hit.y = static_cast<int32_t>((top + bottom) / 2);
  }
  return hit;
}

DetectHit RecognizeWords(const SeqAction& step, const SeqPlay::Pb* run) {
  if (step.ocr_text.empty() || step.ocr_w <= 0 || step.ocr_h <= 0) return {};
  int32_t x = step.ocr_x, y = step.ocr_y, w = step.ocr_w, h = step.ocr_h;
  SeqPlay::detail::ScalePoint(x, y, run);
  SeqPlay::detail::ScaleSize(w, h, run);
  // The same scaled x and y serve the capture and the matching: word boxes count from the image's
  // corner, and adding that corner turns them into screen positions. A region whose size does not
  // fit gives an empty path, which Recognize answers with empty output.
  const std::string path = ScreenCapture::RegionToBmp(x, y, w, h);
  const std::string output = Recognize(path, run);
  if (output.empty()) return {};
  return MatchWordLines(step, x, y, output);
}

std::string JoinedWords(const std::string& output) {
  std::string joined;
  bool first = true;
  ForEachLine(output, [&](const std::string& line) {
    if (line.size() <= 5 || line.compare(0, 5, "WORD|") != 0) return;
    size_t bar = line.find('|', 5);
    if (!first) joined += ' ';
    joined += line.substr(5, bar == std::string::npos ? std::string::npos : bar - 5);
    first = false;
  });
  return joined;
}

std::string TestResultMessage(const std::string& image_path) {
  const std::string text = JoinedWords(Recognize(image_path, nullptr));
  // Every control character is escaped: a tab in the recognised text must not make the reply
  // invalid JSON, which the channel would drop, leaving the page without an answer.
  return "{\"type\":\"ocrTestResult\",\"text\":\"" + JsonEscape(text) + "\"}";
}

void TestForUi(const std::string& image_path, const std::function<void(const std::string&)>& post) {
  // Recognition comes before the look at post, so the image file is deleted even when there is
  // nobody to answer.
  const std::string message = TestResultMessage(image_path);
  if (post) post(message);
}

}  // namespace Ocr
