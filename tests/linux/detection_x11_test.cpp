// Screen capture, colour and template search and text recognition against a private Xvfb.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "platform/capture.h"
#include "sequence/detect.h"
#include "sequence/ocr.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_play.h"
#include "xvfb_session.h"

// Last: Xlib defines macros (None, Bool, KeyPress) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Runs the checks on a thread of their own, so that its display connection belongs to this
// test's server and ends with it.
void OnOwnThread(const std::function<void()>& body) { std::thread(body).join(); }

// An override-redirect window, mapped and exposed.
Window MapWindow(Display* d, int x, int y, int w, int h, unsigned long background) {
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                   0, background);
  XSetWindowAttributes a;
  a.override_redirect = True;
  XChangeWindowAttributes(d, win, CWOverrideRedirect, &a);
  XSelectInput(d, win, ExposureMask);
  XMapRaised(d, win);
  XEvent e;
  do XNextEvent(d, &e);
  while (e.type != Expose);
  return win;
}

void Fill(Display* d, Window win, int x, int y, int w, int h, unsigned long rgb) {
  GC gc = XCreateGC(d, win, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, win, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(d, gc);
  XSync(d, False);
}

class DetectionX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  testing_support::XvfbSession x{"1280x720x24"};
  Display* display = nullptr;
};

TEST_F(DetectionX11, CapturesAWindowPaintedInKnownColours) {
  Window win = MapWindow(display, 200, 150, 400, 300, 0x3366CC);
  Fill(display, win, 200, 0, 200, 300, 0xCC3300);  // right half
  OnOwnThread([&] {
    EXPECT_EQ(platform::VirtualScreenArea(), (platform::ScreenArea{0, 0, 1280, 720}));
    EXPECT_EQ(platform::TopLevelWindowAt(300, 200), win);
    platform::ScreenArea area;
    ASSERT_TRUE(platform::TopLevelWindowArea(win, &area));
    EXPECT_EQ(area, (platform::ScreenArea{200, 150, 400, 300}));

    ScreenCapture::Reset();
    std::vector<uint32_t> pixels = ScreenCapture::RegionPixels(190, 140, 420, 320);
    ASSERT_EQ(pixels.size(), 420u * 320u);
    auto at = [&](int px, int py) { return pixels[static_cast<size_t>(py - 140) * 420 + (px - 190)]; };
    EXPECT_EQ(at(195, 145), 0x000000u);  // the root window outside
    EXPECT_EQ(at(200, 150), 0x3366CCu);
    EXPECT_EQ(at(399, 449), 0x3366CCu);
    EXPECT_EQ(at(400, 150), 0xCC3300u);
    EXPECT_EQ(at(599, 449), 0xCC3300u);
    EXPECT_EQ(at(600, 450), 0x000000u);
    EXPECT_EQ(ScreenCapture::ReadPixel(450, 300), 0x0033CCu);  // COLORREF

    // A region crossing the screen's edge keeps its size; the part beyond reads black.
    std::vector<uint32_t> edge = ScreenCapture::RegionPixels(1270, 0, 20, 1);
    ASSERT_EQ(edge.size(), 20u);
    EXPECT_EQ(edge[19], 0u);

    // The window's own content.
    std::vector<uint32_t> own(400 * 300, 0xFFFFFFFF);
    ASSERT_TRUE(platform::PrintWindowContent(win, 400, 300, own.data()));
    EXPECT_EQ(own[0], 0x3366CCu);
    EXPECT_EQ(own[299 * 400 + 399], 0xCC3300u);
  });
}

std::string Hex(const std::vector<uint32_t>& pixels) {
  std::string out;
  char buf[8];
  for (uint32_t v : pixels) {
    std::snprintf(buf, sizeof buf, "%06X", v & 0xFFFFFFu);
    out += buf;
  }
  return out;
}

// An image step whose exact template is what the screen shows at (x, y), size x size.
SeqAction TemplateStep(int32_t x, int32_t y, int32_t size) {
  SeqAction image;
  image.img_x = x;
  image.img_y = y;
  image.img_w = image.img_h = size;
  image.img_tolerance = 0;
  image.img_match_pct = 100;
  image.img_pixels_hex = Hex(ScreenCapture::RegionPixels(x, y, size, size));
  return image;
}

// The 16 x 16 template taken at (x, y) matches there and not one pixel to the right.
SeqAction ExpectTemplateOnlyAt(int32_t x, int32_t y) {
  SeqAction image = TemplateStep(x, y, 16);
  EXPECT_TRUE(Detect::MatchImage(image, nullptr)) << x << "," << y;
  image.img_x = x + 1;
  EXPECT_FALSE(Detect::MatchImage(image, nullptr)) << x + 1 << "," << y;
  return image;
}

TEST_F(DetectionX11, FindsAColourAndATemplateAtTheirPlace) {
  Window win = MapWindow(display, 100, 100, 300, 200, 0x202020);
  // A 16 x 16 patch of four colours at (150, 120) of the screen, and one pure green pixel.
  Fill(display, win, 50, 20, 8, 8, 0xFF0000);
  Fill(display, win, 58, 20, 8, 8, 0x00FF00);
  Fill(display, win, 50, 28, 8, 8, 0x0000FF);
  Fill(display, win, 58, 28, 8, 8, 0xFFFF00);
  Fill(display, win, 250, 150, 1, 1, 0x00FE00);
  OnOwnThread([&] {
    ScreenCapture::Reset();
    SeqAction colour;
    colour.detect_pos_mode = 2;
    colour.detect_r = 0;
    colour.detect_g = 255;
    colour.detect_b = 0;
    colour.detect_tolerance = 0;
    DetectHit hit = Detect::FindColor(colour, 0, 0, 1280, 720);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.x, 158);
    EXPECT_EQ(hit.y, 120);
    hit = Detect::FindColor(colour, 300, 200, 100, 100);
    EXPECT_FALSE(hit.found);
    colour.detect_tolerance = 1;
    hit = Detect::FindColor(colour, 300, 200, 100, 100);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.x, 350);
    EXPECT_EQ(hit.y, 250);

    SeqAction image = ExpectTemplateOnlyAt(150, 120);
    // At scale 2 the patch is looked for in a 32 x 32 region.
    image.img_x = 75;
    image.img_y = 60;
    SeqPlay::Pb run;
    run.scale_x = run.scale_y = 2.0f;
    EXPECT_FALSE(Detect::MatchImage(image, &run));
  });
}

// Every pixel of the screen names its place (x in the low 11 bits, y above), with a fourth byte
// that is not zero, as a 32-bit image put on the screen leaves it.
uint32_t PatternAt(int32_t x, int32_t y) { return static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 11; }

void PaintPattern(Display* d, int w, int h) {
  const int screen = DefaultScreen(d);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                               nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->bits_per_pixel, 32);
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) XPutPixel(image, x, y, 0xAB000000u | PatternAt(x, y));
  }
  XPutImage(d, DefaultRootWindow(d), DefaultGC(d, screen), image, 0, 0, 0, 0, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
  XSync(d, False);
  XDestroyImage(image);
}

// Compares a capture of (x, y) with the pattern, the bits of mask of each pixel; the first wrong
// pixel, if any.
std::string PatternMismatch(int32_t x, int32_t y, const platform::PixelView& pixels, uint32_t mask) {
  for (int32_t row = 0; row < pixels.height; ++row) {
    for (int32_t col = 0; col < pixels.width; ++col) {
      const int32_t sx = x + col, sy = y + row;
      const bool on = sx >= 0 && sy >= 0 && sx < 1280 && sy < 720;
      const uint32_t want = on ? PatternAt(sx, sy) : 0u;
      const uint32_t got = pixels.Row(row)[col] & mask;
      if (got != want) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "at (%d, %d): %08X, expected %08X", sx, sy, got, want);
        return buf;
      }
    }
  }
  return "";
}

// A copy holds 0x00RRGGBB exactly, fourth byte included.
std::string PatternMismatch(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
  return PatternMismatch(x, y, platform::PixelView{pixels.data(), w, h, w}, 0xFFFFFFFFu);
}

// A view in place carries the pad byte the pattern left: only the colour is compared.
std::string ViewMismatch(const platform::PixelView& view, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (view.width != w || view.height != h || view.stride < w) return "view of the wrong size";
  return PatternMismatch(x, y, view, 0xFFFFFFu);
}

struct Region {
  int32_t x, y, w, h;
};
// The whole screen (read in several bands), sizes that come and go on one thread, regions
// crossing each edge and a corner, one larger than the screen, and one wholly off it.
constexpr Region kRegions[] = {
    {0, 0, 1280, 720},  {3, 5, 1, 1},      {0, 0, 1280, 720},  {100, 200, 333, 97}, {-10, 50, 40, 30},
    {1270, 50, 40, 30}, {60, -7, 25, 20},  {60, 710, 25, 20},  {-5, -5, 1290, 730}, {1275, 715, 10, 10},
    {2000, 50, 20, 20}, {0, 0, 1280, 720}, {640, 0, 640, 720},
};

// The region copied out, and seen in place, shows the painted pattern pixel for pixel.
void ExpectCopyOfPattern(const Region& r) {
  std::vector<uint32_t> pixels(static_cast<size_t>(r.w) * r.h, 0x12345678u);
  ASSERT_TRUE(platform::CaptureScreen(r.x, r.y, r.w, r.h, pixels.data())) << r.x << "," << r.y;
  EXPECT_EQ(PatternMismatch(r.x, r.y, r.w, r.h, pixels), "") << r.x << "," << r.y << " " << r.w << "x" << r.h;
}
void ExpectViewOfPattern(const Region& r) {
  platform::PixelView view;
  ASSERT_TRUE(platform::CaptureScreenView(r.x, r.y, r.w, r.h, &view)) << r.x << "," << r.y;
  EXPECT_EQ(ViewMismatch(view, r.x, r.y, r.w, r.h), "") << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

TEST_F(DetectionX11, CapturesEveryPixelOfAnyRegionInPlace) {
  PaintPattern(display, 1280, 720);
  OnOwnThread([&] {
    for (const Region& r : kRegions) {
      ExpectCopyOfPattern(r);
    }
  });
}

TEST_F(DetectionX11, ViewsShowEveryPixelOfAnyRegionInPlace) {
  PaintPattern(display, 1280, 720);
  OnOwnThread([&] {
    for (const Region& r : kRegions) {
      ExpectViewOfPattern(r);
    }
  });
}

// The detections read the padded pixels where the server wrote them and find what they would in
// a copy.
TEST_F(DetectionX11, DetectionsReadPaddedPixelsInPlace) {
  PaintPattern(display, 1280, 720);
  OnOwnThread([&] {
    ScreenCapture::Reset();
    SeqAction colour;
    colour.detect_pos_mode = 2;
    const uint32_t wanted = PatternAt(700, 400);
    colour.detect_r = static_cast<uint8_t>(wanted >> 16);
    colour.detect_g = static_cast<uint8_t>(wanted >> 8);
    colour.detect_b = static_cast<uint8_t>(wanted);
    colour.detect_tolerance = 0;
    const DetectHit hit = Detect::FindColor(colour, 0, 0, 1280, 720);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.x, 700);
    EXPECT_EQ(hit.y, 400);

    ExpectTemplateOnlyAt(300, 200);

    SeqAction still;
    still.px_threshold = 0;
    const std::vector<uint32_t> before = ScreenCapture::RegionPixels(100, 100, 64, 48);
    platform::PixelView now;
    ASSERT_TRUE(ScreenCapture::RegionPixelsView(100, 100, 64, 48, &now));
    EXPECT_FALSE(Detect::PixelsChanged(64 * 48, still, 1, before, now));
  });
}

// Without the shared-memory extension every capture is an XGetImage, views as well as copies.
TEST(DetectionX11NoSharedMemory, CapturesEveryPixelOfAnyRegion) {
  testing_support::XvfbSession x{"1280x720x24", {"-extension", "MIT-SHM"}};
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  PaintPattern(display, 1280, 720);
  OnOwnThread([&] {
    for (const Region& r : kRegions) {
      ExpectCopyOfPattern(r);
      ExpectViewOfPattern(r);
    }
  });
  XCloseDisplay(display);
}

// Sequence runs, triggers and pick commands capture on their own threads at once.
TEST_F(DetectionX11, ThreadsCaptureAtOnceWithoutMixingTheirImages) {
  PaintPattern(display, 1280, 720);
  std::vector<std::thread> threads;
  std::vector<std::string> failures(4);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const Region& r = kRegions[(t * 3 + static_cast<size_t>(round)) % std::size(kRegions)];
        std::vector<uint32_t> pixels(static_cast<size_t>(r.w) * r.h, 0x12345678u);
        if (!platform::CaptureScreen(r.x, r.y, r.w, r.h, pixels.data())) {
          failures[t] = "capture failed";
          return;
        }
        failures[t] = PatternMismatch(r.x, r.y, r.w, r.h, pixels);
        if (!failures[t].empty()) return;
        // Each thread's view is its own: another thread's capture never writes into it.
        platform::PixelView view;
        if (!platform::CaptureScreenView(r.x, r.y, r.w, r.h, &view)) {
          failures[t] = "view capture failed";
          return;
        }
        std::this_thread::yield();
        failures[t] = ViewMismatch(view, r.x, r.y, r.w, r.h);
        if (!failures[t].empty()) return;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST_F(DetectionX11, TesseractReadsARenderedLine) {
  const int w = 640, h = 80;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 32);
  cairo_move_to(cr, 20, 52);
  cairo_show_text(cr, "Quick brown foxes jump");
  cairo_surface_flush(surface);
  Window win = MapWindow(display, 100, 300, w, h, 0xFFFFFF);
  XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(surface)), w, h, 32,
                               cairo_image_surface_get_stride(surface));
  GC gc = XCreateGC(display, win, 0, nullptr);
  XPutImage(display, win, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(display, gc);
  XSync(display, False);
  image->data = nullptr;  // cairo's
  XDestroyImage(image);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  OnOwnThread([&] {
    ScreenCapture::Reset();
    SeqAction step;
    step.ocr_x = 100;
    step.ocr_y = 300;
    step.ocr_w = w;
    step.ocr_h = h;
    step.ocr_text = "BROWN";
    step.ocr_match_mode = 1;
    DetectHit hit = Ocr::RecognizeWords(step, nullptr);
    ASSERT_TRUE(hit.found);
    // "brown" sits in the left half of the line, on its middle.
    EXPECT_GT(hit.x, 150);
    EXPECT_LT(hit.x, 400);
    EXPECT_GT(hit.y, 320);
    EXPECT_LT(hit.y, 360);
    step.ocr_case_sensitive = true;
    EXPECT_FALSE(Ocr::RecognizeWords(step, nullptr).found);

    const std::string message = Ocr::TestResultMessage(ScreenCapture::RegionToBmp(100, 300, w, h));
    EXPECT_EQ(message, R"({"type":"ocrTestResult","text":"Quick brown foxes jump"})");

    // A run that is already stopped cancels the recognition at once.
    SeqPlay::Pb run;
    run.stop = 1;
    step.ocr_case_sensitive = false;
    EXPECT_FALSE(Ocr::RecognizeWords(step, &run).found);
  });
}

}  // namespace
