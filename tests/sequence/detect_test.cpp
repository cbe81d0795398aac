#include "sequence/detect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_screen.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_play.h"

namespace {

namespace fake = platform::fake;

class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    ScreenCapture::Reset();
    Detect::ResetThreadCaches();
  }
};

std::string Hex(uint32_t rgb, int count) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06X", rgb & 0xFFFFFFu);
  std::string out;
  for (int i = 0; i < count; ++i) out += buf;
  return out;
}

TEST(ColorMatchesTest, EachChannelWithinTolerance) {
  struct Case {
    uint8_t r, g, b, rr, rg, rb;
    int32_t tol;
    bool match;
  } cases[] = {
      {10, 20, 30, 10, 20, 30, 0, true},   {10, 20, 30, 11, 20, 30, 0, false},    {0, 0, 0, 20, 20, 20, 20, true},
      {0, 0, 0, 21, 20, 20, 20, false},    {255, 0, 128, 235, 20, 108, 20, true}, {255, 0, 128, 0, 0, 128, 254, false},
      {255, 255, 255, 0, 0, 0, 255, true}, {5, 5, 5, 5, 5, 5, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Detect::ColorMatches(c.r, c.g, c.b, c.rr, c.rg, c.rb, c.tol), c.match)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << " vs " << int(c.rr) << "," << int(c.rg) << "," << int(c.rb)
        << " tol " << c.tol;
  }
}

TEST_F(DetectTest, FindColorSearchesRowsFromTheTop) {
  fake::SetScreenPixel(103, 50, 0xFF0000);
  fake::SetScreenPixel(100, 52, 0xFF0000);
  SeqAction step;
  step.detect_pos_mode = 2;
  step.detect_r = 250;
  step.detect_g = 0;
  step.detect_b = 0;
  step.detect_tolerance = 10;
  DetectHit hit = Detect::FindColor(step, 100, 50, 10, 10);
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.x, 103);
  EXPECT_EQ(hit.y, 50);

  step.detect_tolerance = 4;
  hit = Detect::FindColor(step, 100, 50, 10, 10);
  EXPECT_FALSE(hit.found);
  EXPECT_EQ(hit.x, 0);
  EXPECT_EQ(hit.y, 0);
  step.detect_tolerance = 5;  // 255 against 250: exactly the tolerance
  EXPECT_EQ(Detect::FindColor(step, 100, 50, 10, 10).x, 103);
  step.detect_tolerance = -1;
  EXPECT_FALSE(Detect::FindColor(step, 100, 50, 10, 10).found);
  step.detect_tolerance = 1000;  // every colour: the region's first pixel
  hit = Detect::FindColor(step, 100, 50, 10, 10);
  EXPECT_EQ(hit.x, 100);
  EXPECT_EQ(hit.y, 50);
}

// A channel value 128 or more away from c.
uint32_t Far(int c) { return c < 128 ? 255u : 0u; }

// The block test that skips runs of pixels must never skip one that ColorMatches accepts: each
// pixel of a row, alone among pixels just outside the range, is found where it is.
TEST(FirstColorMatchTest, AgreesWithColorMatchesAtTheEdgesOfTheRange) {
  struct Ref {
    uint8_t r, g, b;
    int32_t tol;
  } refs[] = {{0x80, 0x40, 0xC0, 0}, {0x80, 0x40, 0xC0, 7}, {10, 245, 128, 10}, {0, 128, 255, 255}};
  for (const Ref& ref : refs) {
    // Candidates one step inside and outside each bound of each channel, with a pad byte.
    std::vector<uint32_t> candidates;
    for (int shift : {16, 8, 0}) {
      const int c = (ref.r << 16 | ref.g << 8 | ref.b) >> shift & 0xFF;
      for (int v : {c - ref.tol - 1, c - ref.tol, c + ref.tol, c + ref.tol + 1}) {
        if (v < 0 || v > 255) continue;
        const uint32_t base = static_cast<uint32_t>(ref.r << 16 | ref.g << 8 | ref.b);
        candidates.push_back(0xAB000000u | (base & ~(0xFFu << shift)) | static_cast<uint32_t>(v) << shift);
      }
    }
    for (const uint32_t candidate : candidates) {
      const bool match =
          Detect::ColorMatches(static_cast<uint8_t>(candidate >> 16), static_cast<uint8_t>(candidate >> 8),
                               static_cast<uint8_t>(candidate), ref.r, ref.g, ref.b, ref.tol);
      for (int32_t at : {0, 5, 12}) {  // in a block of four, and in the tail of a 13-pixel row
        std::vector<uint32_t> row(16, Far(ref.r) << 16 | Far(ref.g) << 8 | Far(ref.b));
        row[static_cast<size_t>(at)] = candidate;
        int32_t col = -1, line = -1;
        const bool found = Detect::FirstColorMatch(platform::PixelView{row.data(), 13, 1, 16}, ref.r, ref.g, ref.b,
                                                   ref.tol, &col, &line);
        EXPECT_EQ(found, match) << std::hex << candidate << " at " << std::dec << at;
        if (found) {
          EXPECT_EQ(col, ref.tol >= 255 ? 0 : at) << std::hex << candidate;  // 255: every pixel matches
        }
      }
    }
  }
}

TEST_F(DetectTest, FindColorPointModes) {
  fake::SetScreenPixel(7, 9, 0x102030);
  fake::SetCursor(7, 9);
  SeqAction step;
  step.detect_r = 0x10;
  step.detect_g = 0x20;
  step.detect_b = 0x30;
  step.detect_tolerance = 0;
  step.detect_pos_mode = 0;
  DetectHit hit = Detect::FindColor(step, 7, 9, 1, 1);
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.x, 7);
  hit = Detect::FindColor(step, 8, 9, 1, 1);
  EXPECT_FALSE(hit.found);
  EXPECT_EQ(hit.x, 8);  // the point is reported either way

  step.detect_pos_mode = 1;
  hit = Detect::FindColor(step, 500, 500, 1, 1);
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.x, 7);
  EXPECT_EQ(hit.y, 9);
}

TEST_F(DetectTest, FailedPointReadMatchesOnlyNearWhite) {
  fake::SetCaptureFails(true);
  SeqAction step;
  step.detect_r = step.detect_g = step.detect_b = 250;
  step.detect_tolerance = 5;
  EXPECT_TRUE(Detect::FindColor(step, 1, 1, 1, 1).found);
  step.detect_r = 0;
  EXPECT_FALSE(Detect::FindColor(step, 1, 1, 1, 1).found);
}

// A region larger than the screen is captured with what lies off the screen black; only one
// larger than any capture takes is not captured at all.
TEST_F(DetectTest, RegionLargerThanTheScreenReadsBlackOffIt) {
  SeqAction step;
  step.detect_pos_mode = 2;
  step.detect_r = step.detect_g = step.detect_b = 0;
  EXPECT_FALSE(Detect::FindColor(step, 0, 0, 16385, 10).found);
  EXPECT_FALSE(Detect::FindColor(step, 0, 0, 2000000000, 2000000000).found);
  EXPECT_EQ(fake::CaptureCount(), 0);
  fake::PaintRect(0, 0, 1920, 1080, 0xFFFFFF);
  EXPECT_EQ(Detect::FindColor(step, 0, 0, 1921, 10).x, 1920);
  EXPECT_EQ(Detect::FindColor(step, 0, 0, 10, 1081).y, 1080);
  // A region crossing the screen's edge is not clipped: what lies outside reads black.
  EXPECT_TRUE(Detect::FindColor(step, 1915, 0, 10, 1).found);
}

// Captures read in place carry whatever fourth byte the screen left, and rows longer than the
// region: no result may depend on either.
TEST_F(DetectTest, ResultsIgnoreThePadByteOfPixelsReadInPlace) {
  for (const uint8_t pad : {0x00, 0xAB, 0xFF}) {
    fake::Reset();
    ScreenCapture::Reset();
    Detect::ResetThreadCaches();
    fake::SetViewPadByte(pad);
    fake::PaintRect(200, 100, 8, 8, 0x336699);
    fake::SetScreenPixel(205, 103, 0x0000FF);

    SeqAction colour;
    colour.detect_pos_mode = 2;
    colour.detect_r = colour.detect_g = 0;
    colour.detect_b = 255;
    colour.detect_tolerance = 0;
    const DetectHit hit = Detect::FindColor(colour, 200, 100, 8, 8);
    EXPECT_TRUE(hit.found) << int(pad);
    EXPECT_EQ(hit.x, 205) << int(pad);
    EXPECT_EQ(hit.y, 103) << int(pad);
    colour.detect_r = colour.detect_g = colour.detect_b = 255;  // white: nowhere in the region
    EXPECT_FALSE(Detect::FindColor(colour, 200, 100, 8, 8).found) << int(pad);

    SeqAction image;
    image.img_x = 200;
    image.img_y = 100;
    image.img_w = image.img_h = 8;
    image.img_tolerance = 0;
    image.img_pixels_hex = Hex(0x336699, 64);
    image.img_match_pct = 100;
    EXPECT_FALSE(Detect::MatchImage(image, nullptr)) << int(pad);  // the blue pixel fails
    image.img_match_pct = 98;                                      // one of 64 may fail
    EXPECT_TRUE(Detect::MatchImage(image, nullptr)) << int(pad);
  }
}

// A 64 x 64 template of one colour against a screen where the first `failing` pixels differ.
bool MatchWithFailing(int failing, int pct, const SeqPlay::Pb* run = nullptr) {
  fake::Reset();
  ScreenCapture::Reset();
  fake::PaintRect(200, 100, 64, 64, 0x336699);
  for (int i = 0; i < failing; ++i) fake::SetScreenPixel(200 + i % 64, 100 + i / 64, 0xFFFFFF);
  SeqAction step;
  step.img_x = 200;
  step.img_y = 100;
  step.img_w = step.img_h = 64;
  step.img_tolerance = 10;
  step.img_match_pct = pct;
  step.img_pixels_hex = Hex(0x336699, 64 * 64);
  return Detect::MatchImage(step, run);
}

TEST_F(DetectTest, ImageMatchPercentages) {
  struct Case {
    int failing, pct;
    bool match;
  } cases[] = {
      {0, 100, true},   {1, 100, false}, {1, 250, false},  {40, 99, true},  {41, 99, false},   {409, 90, true},
      {410, 90, false}, {4055, 1, true}, {4056, 1, false}, {4055, 0, true}, {4056, -5, false}, {4096, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWithFailing(c.failing, c.pct), c.match) << c.failing << " failing at " << c.pct << "%";
  }
}

TEST_F(DetectTest, ImageTemplateTextAndSizes) {
  fake::PaintRect(0, 0, 4, 2, 0xABCDEF);
  SeqAction step;
  step.img_w = 4;
  step.img_h = 2;
  step.img_tolerance = 0;
  step.img_pixels_hex = Hex(0xabcdef, 8);  // lower case decodes alike
  EXPECT_TRUE(Detect::MatchImage(step, nullptr));
  step.img_pixels_hex += "ZZZZ";  // excess ignored
  EXPECT_TRUE(Detect::MatchImage(step, nullptr));

  const int before = fake::CaptureCount();
  step.img_pixels_hex = Hex(0xABCDEF, 8).substr(1);  // one character short
  EXPECT_FALSE(Detect::MatchImage(step, nullptr));
  step.img_pixels_hex = "";
  EXPECT_FALSE(Detect::MatchImage(step, nullptr));
  step.img_pixels_hex = Hex(0, 16385 * 2);
  step.img_w = 16385;  // wider than any capture
  EXPECT_FALSE(Detect::MatchImage(step, nullptr));
  step.img_w = 0;
  EXPECT_FALSE(Detect::MatchImage(step, nullptr));
  EXPECT_EQ(fake::CaptureCount(), before);
}

TEST_F(DetectTest, ImageFailedCaptureIsNoMatch) {
  fake::PaintRect(0, 0, 8, 8, 0x00FF00);
  SeqAction step;
  step.img_w = step.img_h = 8;
  step.img_pixels_hex = Hex(0x00FF00, 64);
  ASSERT_TRUE(Detect::MatchImage(step, nullptr));
  fake::SetCaptureFails(true);
  EXPECT_FALSE(Detect::MatchImage(step, nullptr));  // not the frame of the last poll
}

TEST_F(DetectTest, ImageScaledRegionShrinksToTheTemplate) {
  // At scale 1.5 a 4 x 2 template covers 6 x 3 screen pixels: the left 3 columns are red, the
  // right 3 blue, so the shrunk capture is two red columns and two blue ones.
  fake::PaintRect(15, 30, 3, 3, 0xFF0000);
  fake::PaintRect(18, 30, 3, 3, 0x0000FF);
  SeqAction step;
  step.img_x = 10;
  step.img_y = 20;
  step.img_w = 4;
  step.img_h = 2;
  step.img_tolerance = 0;
  step.img_pixels_hex = Hex(0xFF0000, 2) + Hex(0x0000FF, 2) + Hex(0xFF0000, 2) + Hex(0x0000FF, 2);
  SeqPlay::Pb run;
  run.scale_x = run.scale_y = 1.5f;
  run.offset_x = 0;
  run.offset_y = 0;
  EXPECT_TRUE(Detect::MatchImage(step, &run));  // region (15, 30) 6 x 3
  EXPECT_FALSE(Detect::MatchImage(step, nullptr));
}

TEST(PixelsChangedTest, Thresholds) {
  SeqAction step;
  step.px_threshold = 10;
  const std::vector<uint32_t> base{0x101010, 0x202020, 0x303030, 0x404040};
  struct Case {
    std::vector<uint32_t> after;
    int64_t n, required;
    bool changed;
  } cases[] = {
      {base, 4, 1, false},
      {{0x10101B, 0x202020, 0x303030, 0x404040}, 4, 1, true},   // blue by 11
      {{0x10101A, 0x202020, 0x303030, 0x404040}, 4, 1, false},  // by exactly the threshold
      {{0x1B1010, 0x2B2020, 0x303030, 0x404040}, 4, 2, true},
      {{0x1B1010, 0x2B2020, 0x303030, 0x404040}, 4, 3, false},
      {{0x101010, 0x202020, 0x303030, 0x000000}, 3, 1, false},  // only n pixels count
      {{0x101010, 0x202020, 0x303030}, 3, 1, false},            // lengths differ
      {base, 0, 1, false},
      {{0x000000, 0x202020, 0x303030, 0x404040}, 9, 1, false},  // n beyond the vectors
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Detect::PixelsChanged(c.n, step, c.required, base, c.after), c.changed)
        << "n " << c.n << " required " << c.required;
  }
}

// A view's rows are stride pixels apart; what lies between them is not part of the region.
TEST(PixelsChangedTest, ViewRowsByTheirStride) {
  SeqAction step;
  step.px_threshold = 10;
  const std::vector<uint32_t> before{0x101010, 0x202020, 0x303030, 0x404040, 0x505050, 0x606060};  // 3 x 2
  constexpr uint32_t kPad = 0xAB000000u;
  struct Case {
    std::vector<uint32_t> rows;  // 2 rows of stride 4, the fourth pixel of each between the rows
    int64_t n, required;
    bool changed;
  } cases[] = {
      {{0x101010 | kPad, 0x202020, 0x303030, 0xFFFFFF, 0x404040, 0x505050 | kPad, 0x606060, 0xFFFFFF}, 6, 1, false},
      {{0x101010, 0x202020, 0x303030, 0xFFFFFF, 0x40404B, 0x505050, 0x606060, 0xFFFFFF}, 6, 1, true},
      {{0x101010, 0x202020, 0x303030, 0xFFFFFF, 0x40404B, 0x505050, 0x606060, 0xFFFFFF}, 3, 1, false},  // first row
      {{0x101010, 0x202020, 0x303030, 0xFFFFFF, 0x40404B, 0x505050, 0x6B6060, 0xFFFFFF}, 5, 2, false},
      {{0x101010, 0x202020, 0x303030, 0xFFFFFF, 0x40404B, 0x505050, 0x6B6060, 0xFFFFFF}, 6, 2, true},
      {{0x101010, 0x202020, 0x303030, 0xFFFFFF, 0x404040, 0x505050, 0x606060, 0xFFFFFF}, 7, 1, false},  // n too big
  };
  for (const Case& c : cases) {
    const platform::PixelView after{c.rows.data(), 3, 2, 4};
    EXPECT_EQ(Detect::PixelsChanged(c.n, step, c.required, before, after), c.changed)
        << "n " << c.n << " required " << c.required;
  }
  const platform::PixelView wider{cases[0].rows.data(), 4, 2, 4};
  EXPECT_FALSE(Detect::PixelsChanged(6, step, 1, before, wider));  // a different count of pixels
}

TEST(PixelsChangedTest, RequiredCount) {
  EXPECT_EQ(Detect::RequiredChangedPixels(2500, 10), 250);
  EXPECT_EQ(Detect::RequiredChangedPixels(19, 10), 1);  // 190 < 200
  EXPECT_EQ(Detect::RequiredChangedPixels(20, 10), 2);
  EXPECT_EQ(Detect::RequiredChangedPixels(100, -5), 1);
  EXPECT_EQ(Detect::RequiredChangedPixels(2073600, 100), 2073600);
}

}  // namespace
