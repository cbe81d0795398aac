/*
 * Captures small regions of a fake desktop and checks both the pixels and the route they took: a
 * copy of the screen, a print of the window, or a copy after a print gave nothing. The route is
 * remembered per window and expires by the fake clock, so the tests move time forward themselves
 * and count prints to see when a remembered choice was reused. The fixture clears the desktop and
 * that memory before each test. Views, size limits, failed captures, resampling and BMP output are
 * checked with the same few marker colours.
 */
#include "sequence/screen_capture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_screen.h"
#include "temp_dir.h"

namespace {

namespace fake = platform::fake;
using ScreenCapture::CaptureMethod;

constexpr platform::WindowId kWindow = 42;

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    // The tests share one window id, so a method remembered by one test would otherwise decide the
    // route taken in the next.
    ScreenCapture::Reset();
  }
  // A 100 x 50 window at (300, 200) whose own content is `content` everywhere (kNoContent: it
  // prints nothing); the screen under it is painted `on_screen`.
  void AddWindow(uint32_t on_screen, uint32_t content) {
    // The screen and the window's own content get separate colours, so the value a capture returns
    // tells which of the two it was read from.
    fake::PaintRect(300, 200, 100, 50, on_screen);
    fake::ScreenWindow w;
    w.id = kWindow;
    w.area = {300, 200, 100, 50};
    w.content.assign(100 * 50, content);
    fake::AddScreenWindow(w);
  }
  static uint32_t Capture1(int32_t x, int32_t y) {
    // No test paints 0xDEAD, so a capture that reports success without writing the pixel shows up
    // in the comparison.
    uint32_t v = 0xDEAD;
    EXPECT_TRUE(ScreenCapture::CaptureRegion(&v, 1, 1, x, y, 1, 1));
    return v;
  }
};

TEST_F(ScreenCaptureTest, VisibleWindowIsRememberedAsScreenCopy) {
  AddWindow(0x112233, 0x445566);
  EXPECT_EQ(Capture1(310, 210), 0x112233u);
  EXPECT_EQ(ScreenCapture::RememberedMethod(kWindow), CaptureMethod::ScreenCopy);
  EXPECT_EQ(fake::PrintCount(), 0);
}

TEST_F(ScreenCaptureTest, BlackWindowIsPrintedAndRemembered) {
  AddWindow(0x000000, 0x445566);
  EXPECT_EQ(Capture1(310, 210), 0x445566u);
  EXPECT_EQ(ScreenCapture::RememberedMethod(kWindow), CaptureMethod::WindowPrint);
  EXPECT_EQ(fake::PrintCount(), 1);

  // A second capture within 15 ms copies from the print; later ones print again.
  EXPECT_EQ(Capture1(320, 220), 0x445566u);
  EXPECT_EQ(fake::PrintCount(), 1);
  // 16 ms is just past the 15 ms for which a print is reused, so the next capture has to print
  // again.
  fake::AdvanceNanos(16'000'000);
  EXPECT_EQ(Capture1(320, 220), 0x445566u);
  EXPECT_EQ(fake::PrintCount(), 2);
  // Prints keep renewing the method past 30 s.
  for (int i = 0; i < 4; ++i) {
    fake::AdvanceNanos(10'000'000'000);
    Capture1(320, 220);
  }
  EXPECT_EQ(ScreenCapture::RememberedMethod(kWindow), CaptureMethod::WindowPrint);
}

TEST_F(ScreenCaptureTest, WindowThatPrintsNothingIsNotPrintedAgain) {
  AddWindow(0x000000, fake::kNoContent);
  EXPECT_EQ(Capture1(310, 210), 0x000000u);
  EXPECT_EQ(ScreenCapture::RememberedMethod(kWindow), CaptureMethod::NoWindowPrint);
  // Still black, but now straight from the screen: the remembered NoWindowPrint keeps the print
  // count at 1.
  EXPECT_EQ(Capture1(311, 211), 0x000000u);
  EXPECT_EQ(fake::PrintCount(), 1);
  // The memory expires after 30 s and the black test runs again.
  fake::AdvanceNanos(30'000'000'000);
  // Asking for the method is enough to see the expiry; no capture has to come first.
  EXPECT_EQ(ScreenCapture::RememberedMethod(kWindow), CaptureMethod::Untested);
  Capture1(312, 212);
  EXPECT_EQ(fake::PrintCount(), 2);
}

TEST_F(ScreenCaptureTest, RegionMustLieInsideTheWindow) {
  AddWindow(0x000000, 0x445566);
  std::vector<uint32_t> pixels(100 * 50);
  ASSERT_TRUE(ScreenCapture::CaptureRegion(pixels.data(), 100, 50, 300, 200, 100, 50));
  EXPECT_EQ(pixels[0], 0x445566u);  // exactly the window's size counts as inside
  // Forgets the WindowPrint left by the first capture, so that Untested at the end can only mean
  // the wider capture remembered nothing.
  ScreenCapture::Reset();
  std::vector<uint32_t> wider(101 * 50);
  ASSERT_TRUE(ScreenCapture::CaptureRegion(wider.data(), 101, 50, 300, 200, 101, 50));
  EXPECT_EQ(wider[0], 0u);  // one pixel beyond: a plain copy
  EXPECT_EQ(ScreenCapture::RememberedMethod(kWindow), CaptureMethod::Untested);
}

// A region larger than the screen is read, black off it; one beyond the capture's limits is not.
TEST_F(ScreenCaptureTest, SizesBeyondTheLimitsCaptureNothing) {
  std::vector<uint32_t> pixels(4);
  EXPECT_FALSE(ScreenCapture::CaptureRegion(pixels.data(), 2, 2, 0, 0, 16385, 2));
  EXPECT_FALSE(ScreenCapture::CaptureRegion(pixels.data(), 2, 2, 0, 0, 0, 2));
  // Neither side exceeds 16384, but 16384 * 4097 is 67,125,248 pixels, one row more than 2^26, so
  // the total is limited as well as the sides.
  EXPECT_TRUE(ScreenCapture::RegionPixels(0, 0, 16384, 4097).empty());
  // The sizes are refused before the screen is read at all.
  EXPECT_EQ(fake::CaptureCount(), 0);
  // Row 1079 is the last one on the fake screen; the second row of the region, 1080, lies below it
  // and comes back as 0.
  fake::SetScreenPixel(0, 1079, 0x123456);
  EXPECT_EQ(ScreenCapture::RegionPixels(0, 1079, 1, 2), (std::vector<uint32_t>{0x123456, 0}));
}

TEST_F(ScreenCaptureTest, ReadPixelAndRegionPixels) {
  fake::SetScreenPixel(5, 6, 0x123456);
  EXPECT_EQ(ScreenCapture::ReadPixel(5, 6), 0x563412u);  // COLORREF: red in the low byte
  std::vector<uint32_t> pixels = ScreenCapture::RegionPixels(4, 6, 3, 1);
  EXPECT_EQ(pixels, (std::vector<uint32_t>{0, 0x123456, 0}));
  fake::SetCaptureFails(true);
  EXPECT_EQ(ScreenCapture::ReadPixel(5, 6), ScreenCapture::kClrInvalid);
  // A failed read still yields one black pixel per position, unlike a refused size, which yields
  // an empty vector.
  EXPECT_EQ(ScreenCapture::RegionPixels(4, 6, 3, 1), (std::vector<uint32_t>{0, 0, 0}));
}

// A view goes the way a copy of the region would (plain, printed or neither) and shows what the
// copy holds, but for the fourth byte that a capture read in place leaves as the screen had it.
TEST_F(ScreenCaptureTest, ViewShowsWhatTheCopyHolds) {
  struct Case {
    const char* what;
    bool window;
    uint32_t on_screen, content;
    int32_t x, y, w, h;
    CaptureMethod method;
  } cases[] = {
      {"no window", false, 0x123456, 0, 290, 190, 30, 20, CaptureMethod::Untested},
      {"off the screen's edge", false, 0x123456, 0, 1900, 1070, 40, 30, CaptureMethod::Untested},
      {"window on the screen", true, 0x112233, 0x445566, 310, 210, 20, 10, CaptureMethod::ScreenCopy},
      {"black window printed", true, 0x000000, 0x445566, 310, 210, 20, 10, CaptureMethod::WindowPrint},
      {"black window that prints nothing", true, 0x000000, fake::kNoContent, 310, 210, 20, 10,
       CaptureMethod::NoWindowPrint},
  };
  for (const Case& c : cases) {
    // Runs before the copy and again before the view. Without the second run the view could reuse
    // the method or the print that the copy left behind, and the method check at the end would not
    // be about the view.
    auto prepare = [&] {
      fake::Reset();
      ScreenCapture::Reset();
      fake::SetViewPadByte(0xAB);
      fake::PaintRect(1900, 1070, 20, 10, c.on_screen);
      if (c.window) {
        AddWindow(c.on_screen, c.content);
      } else {
        fake::PaintRect(300, 200, 100, 50, c.on_screen);
      }
      // Sits in the region's top right corner only, so rows delivered bottom-up would move it. In
      // the printed case it is also a pixel that is not black on the screen, and WindowPrint is
      // still expected: one such pixel does not make the window count as visible.
      fake::SetScreenPixel(c.x + c.w - 1, c.y, 0x0A0B0C);  // marks the row order
    };
    prepare();
    std::vector<uint32_t> copy(static_cast<size_t>(c.w) * c.h, 0xDEAD);
    ASSERT_TRUE(ScreenCapture::CaptureRegion(copy.data(), c.w, c.h, c.x, c.y, c.w, c.h)) << c.what;
    prepare();
    platform::PixelView view;
    ASSERT_TRUE(ScreenCapture::CaptureRegionView(c.x, c.y, c.w, c.h, &view)) << c.what;
    ASSERT_EQ(view.width, c.w) << c.what;
    ASSERT_EQ(view.height, c.h) << c.what;
    std::vector<uint32_t> shown;
    for (int32_t row = 0; row < c.h; ++row) {
      // Each row is fetched through Row, so nothing here depends on the distance between rows in
      // memory. The mask drops the fourth byte, which prepare set to 0xAB for views.
      for (int32_t col = 0; col < c.w; ++col) shown.push_back(view.Row(row)[col] & 0xFFFFFFu);
    }
    EXPECT_EQ(shown, copy) << c.what;
    EXPECT_EQ(ScreenCapture::RememberedMethod(kWindow), c.method) << c.what;
  }
}

TEST_F(ScreenCaptureTest, RegionPixelsViewIsBlackWhenTheCaptureFails) {
  fake::SetScreenPixel(5, 6, 0x123456);
  platform::PixelView view;
  ASSERT_TRUE(ScreenCapture::RegionPixelsView(4, 6, 3, 1, &view));
  EXPECT_EQ(view.Row(0)[1] & 0xFFFFFFu, 0x123456u);
  fake::SetCaptureFails(true);
  ASSERT_TRUE(ScreenCapture::RegionPixelsView(4, 6, 3, 1, &view));
  EXPECT_EQ(std::vector<uint32_t>(view.Row(0), view.Row(0) + 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_FALSE(ScreenCapture::RegionPixelsView(0, 0, 2, 16385, &view));
  EXPECT_FALSE(ScreenCapture::CaptureRegionView(0, 0, 0, 2, &view));
}

TEST(ResampleTest, AreaAverage) {
  // Red, green and blue are each 255 in exactly one of the four pixels, so every channel must
  // average to the same 255 / 4.
  const uint32_t src[] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};  // 2 x 2
  uint32_t one = 0;
  ScreenCapture::ResampleAreaAverage(src, 2, 2, &one, 1, 1);
  EXPECT_EQ(one, 0x404040u);  // 63.75 each, rounded
  // 3 -> 2 columns: each output covers one whole and one half source pixel.
  const uint32_t row[] = {0x000000, 0x000090, 0x0000FF};
  uint32_t out[2] = {};
  ScreenCapture::ResampleAreaAverage(row, 3, 1, out, 2, 1);
  EXPECT_EQ(out[0], 0x000030u);  // (0 * 1 + 144 * 0.5) / 1.5 = 48
  EXPECT_EQ(out[1], 0x0000DAu);  // (144 * 0.5 + 255) / 1.5 = 218
}

TEST_F(ScreenCaptureTest, RegionToBmpWritesAPrivateTopDownFile) {
  fake::SetScreenPixel(10, 10, 0x0A0B0C);
  fake::SetScreenPixel(10, 11, 0x010203);
  const std::string path = ScreenCapture::RegionToBmp(10, 10, 1, 2);
  ASSERT_FALSE(path.empty());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file, as it holds a picture of the user's screen.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = testing_support::ReadFile(path);
  ASSERT_EQ(bytes.size(), 54u + 4 * 2);  // rows of stride 4
  // Pixels follow the 54 header bytes in the order blue, green, red. The explicit length 4 keeps
  // the trailing zero byte, at which a plain literal would end. The pixel from y = 10 comes first,
  // which makes the file top-down.
  EXPECT_EQ(bytes.substr(54, 4), std::string("\x0C\x0B\x0A\0", 4));
  EXPECT_EQ(bytes.substr(58, 4), std::string("\x03\x02\x01\0", 4));
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(ScreenCapture::DecodeBmp(bytes, &pixels, &w, &h));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(pixels, (std::vector<uint32_t>{0x0A0B0C, 0x010203}));
  std::remove(path.c_str());
  EXPECT_EQ(ScreenCapture::RegionToBmp(0, 0, 0, 5), "");
}

}  // namespace
