/*
 * Pins down the text search step, from the engine's word boxes to a position on the screen. The
 * first tests feed hand-written WORD lines straight to the matcher and the joiner, without files
 * or an engine. The OcrTest ones put a scripted engine behind the fake platform: an image file or
 * a captured region goes in, and a hit, WORD lines or a JSON message comes out. Screen, clock and
 * engine are shared fakes, so SetUp resets the platform before each test.
 */
#include "sequence/ocr.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_screen.h"
#include "platform/files.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_play.h"
#include "temp_dir.h"

namespace {

namespace fake = platform::fake;

// The match modes as the cases below use them: 0 finds the text anywhere in a word, 1 wants the
// whole word, 2 wants the word to begin with it, and an unknown number such as 3 matches nothing.
SeqAction TextStep(const std::string& text, int mode, bool case_sensitive) {
  SeqAction step;
  step.ocr_text = text;
  step.ocr_match_mode = mode;
  step.ocr_case_sensitive = case_sensitive;
  return step;
}

// One recognized word: tag, text, left, top, width and height, ended by CR LF. Some tests end a
// line with a bare LF or with nothing, and the parser has to take those too.
std::string Line(const std::string& word, int x = 0, int y = 0, int w = 10, int h = 10) {
  return "WORD|" + word + "|" + std::to_string(x) + "|" + std::to_string(y) + "|" + std::to_string(w) + "|" +
         std::to_string(h) + "\r\n";
}

// The direction matters: the step's text is sought in the word, so in mode 2 "ok" finds "okay" but
// "okay" does not find "ok".
TEST(OcrMatchTest, MatchModesAndCase) {
  struct Case {
    std::string needle, word;
    int mode;
    bool case_sensitive, found;
  } cases[] = {
      {"ok", "OK", 0, false, true},     {"ok", "Token", 0, false, true},
      {"ok", "ok", 1, false, true},     {"ok", "OK", 1, false, true},
      {"ok", "Token", 1, false, false}, {"ok", "okay", 2, false, true},
      {"ok", "Token", 2, false, false}, {"ok", "OK", 1, true, false},
      {"ok", "ok", 3, false, false},    {"two words", "two", 0, false, false},
      {"ÄB", "äb", 1, false, false},  // only A to Z fold
      {"o", "o", 2, false, true},       {"okay", "ok", 2, false, false},
  };
  for (const Case& c : cases) {
    DetectHit hit = Ocr::MatchWordLines(TextStep(c.needle, c.mode, c.case_sensitive), 0, 0, Line(c.word));
    EXPECT_EQ(hit.found, c.found) << c.needle << " / " << c.word << " mode " << c.mode;
  }
}

TEST(OcrMatchTest, UnionOfMatchingBoxesAndBadLines) {
  // Only well-formed lines whose word matches widen the box. 10..30 by 10..20 and 100..130 by
  // 40..50 join to 10..130 by 10..50; then the origin (500, 300) is added and the centre taken.
  // Had the 900 x 900 box of "other" slipped in, x would be 950.
  const std::string output = "No OCR language installed\n" + Line("ok", 10, 10, 20, 10) + "WORD|ok|5|5|wide|10\n" +
                             Line("other", 0, 0, 900, 900) + "WORD|ok|1|2|3\n" + "WORD|OK|100|40|30|10";
  DetectHit hit = Ocr::MatchWordLines(TextStep("ok", 0, false), 500, 300, output);
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.x, 570);  // union (510, 310)-(630, 350)
  EXPECT_EQ(hit.y, 330);
  EXPECT_FALSE(Ocr::MatchWordLines(TextStep("ok", 0, false), 0, 0, "WORD|ok|x|0|1|1\n").found);
  // Numbers: leading blanks and a sign, trailing characters ignored; beyond 32 bits fails.
  hit = Ocr::MatchWordLines(TextStep("a", 1, false), 0, 0, "WORD|a| -4px|  +6|8|2\n");
  // The box is -4..4 by 6..8, which puts its centre at (0, 7).
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.x, 0);
  EXPECT_EQ(hit.y, 7);
  // 4294967296 is 2^32: cut down to 32 bits it would turn into 0 and pass as a valid left edge.
  EXPECT_FALSE(Ocr::MatchWordLines(TextStep("a", 1, false), 0, 0, "WORD|a|4294967296|0|1|1\n").found);
}

TEST(OcrMatchTest, JoinedWordsAndPageMessage) {
  // Words are joined by one space and come out raw, quote and backslash unescaped. The "noise"
  // line and the WORD line with an empty word leave no trace, not even a trailing space.
  EXPECT_EQ(Ocr::JoinedWords(Line("say") + Line("\"hi\\") + "noise\nWORD|\n"), "say \"hi\\");
  EXPECT_EQ(Ocr::JoinedWords(""), "");
}

class OcrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    ScreenCapture::Reset();
    // The tests write their images here, so the folder has to exist first.
    platform::MakeFolders(fake::FolderPaths().temp);
  }
};

TEST_F(OcrTest, RecognizeWordsCapturesTheRegionAndDeletesItsFile) {
  fake::PaintRect(500, 300, 200, 100, 0xFFFFFF);
  std::vector<uint32_t> seen;
  int32_t seen_w = 0, seen_h = 0;
  fake::SetOcrEngine([&](const std::vector<uint32_t>& pixels, int32_t w, int32_t h, const std::function<bool()>&) {
    seen = pixels;
    seen_w = w;
    seen_h = h;
    return std::vector<platform::OcrWord>{{"Play", 10, 10, 20, 10}, {"now", 100, 40, 30, 10}};
  });
  SeqAction step = TextStep("play", 1, false);
  step.ocr_x = 500;
  step.ocr_y = 300;
  step.ocr_w = 200;
  step.ocr_h = 100;
  DetectHit hit = Ocr::RecognizeWords(step, nullptr);
  EXPECT_TRUE(hit.found);
  // "Play" has its centre at 10 + 20 / 2 = 20 and 10 + 10 / 2 = 15 inside the region, which starts
  // at (500, 300). "now" fails the whole-word match and must not widen the box.
  EXPECT_EQ(hit.x, 520);
  EXPECT_EQ(hit.y, 315);
  EXPECT_EQ(seen_w, 200);
  EXPECT_EQ(seen_h, 100);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], 0xFFFFFFu);

  // An empty region is turned away before the engine is called, as the unchanged count shows.
  step.ocr_w = 0;
  const int before = fake::OcrCount();
  EXPECT_FALSE(Ocr::RecognizeWords(step, nullptr).found);
  EXPECT_EQ(fake::OcrCount(), before);
}

// Recognize uses up the file it is given: it is gone when there is no engine and also when its
// content cannot be decoded.
TEST_F(OcrTest, RecognizeDeletesTheImageWhateverTheOutcome) {
  std::vector<uint32_t> pixels(4, 0xFFFFFF);
  const std::string path = fake::FolderPaths().temp + "/image.bmp";
  testing_support::WriteFile(path, ScreenCapture::EncodeBmp(pixels.data(), 2, 2));
  EXPECT_EQ(Ocr::Recognize(path, nullptr), "");  // no engine
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  testing_support::WriteFile(path, "not an image");
  EXPECT_EQ(Ocr::Recognize(path, nullptr), "");
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(Ocr::Recognize("", nullptr), "");
}

TEST_F(OcrTest, StopFlagAndTimeLimitCancel) {
  SeqPlay::Pb run;
  std::atomic<uint8_t>& stop = run.stop;
  int polls = 0;
  fake::SetOcrEngine([&](const std::vector<uint32_t>&, int32_t, int32_t, const std::function<bool()>& cancel) {
    std::vector<platform::OcrWord> words{{"early", 0, 0, 1, 1}};
    // The pass with polls at 3 sets the stop flag, the increment makes it 4, and the next cancel()
    // ends the loop. The cap of 1000 keeps a cancel that never fires from hanging the test.
    for (polls = 0; polls < 1000 && !cancel(); ++polls) {
      if (polls == 3) stop = 1;
    }
    return words;
  });
  std::vector<uint32_t> pixels(1, 0);
  const std::string path = fake::FolderPaths().temp + "/a.bmp";
  testing_support::WriteFile(path, ScreenCapture::EncodeBmp(pixels.data(), 1, 1));
  EXPECT_EQ(Ocr::Recognize(path, &run), "WORD|early|0|0|1|1\r\n");  // words found so far count
  EXPECT_EQ(polls, 4);

  // Without a run, the 10 s limit on the steady clock ends it.
  fake::SetOcrEngine([&](const std::vector<uint32_t>&, int32_t, int32_t, const std::function<bool()>& cancel) {
    // Each pass moves the fake clock by one second, so cancel() first says yes when exactly 10 s
    // have gone by, on its eleventh call.
    for (polls = 0; polls < 1000 && !cancel(); ++polls) fake::AdvanceNanos(1'000'000'000);
    return std::vector<platform::OcrWord>{};
  });
  // Written again because the first Recognize deleted it.
  testing_support::WriteFile(path, ScreenCapture::EncodeBmp(pixels.data(), 1, 1));
  Ocr::Recognize(path, nullptr);
  EXPECT_EQ(polls, 10);
}

// The message must stay valid JSON whatever the words hold, so the quotes and the tab inside the
// second word have to come out escaped.
TEST_F(OcrTest, PageTestMessage) {
  fake::SetOcrEngine([](const std::vector<uint32_t>&, int32_t, int32_t, const std::function<bool()>&) {
    return std::vector<platform::OcrWord>{{"say", 0, 0, 1, 1}, {"\"hi\"\tthere", 0, 0, 1, 1}};
  });
  std::vector<uint32_t> pixels(1, 0);
  const std::string path = fake::FolderPaths().temp + "/t.bmp";
  testing_support::WriteFile(path, ScreenCapture::EncodeBmp(pixels.data(), 1, 1));
  std::string posted;
  Ocr::TestForUi(path, [&](const std::string& m) { posted = m; });
  EXPECT_EQ(posted, R"({"type":"ocrTestResult","text":"say \"hi\"\tthere"})");
  EXPECT_TRUE(nlohmann::json::accept(posted));
  // An empty path still gets its reply, with an empty text.
  Ocr::TestForUi("", [&](const std::string& m) { posted = m; });
  EXPECT_EQ(posted, R"({"type":"ocrTestResult","text":""})");
}

}  // namespace
