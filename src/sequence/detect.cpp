#include "sequence/detect.h"

#include <algorithm>
#include <cstdlib>

#include "platform/capture.h"
#include "platform/cursor.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_internal.h"

namespace Detect {
namespace {

// The decoded template of the step last tested on this thread.
struct TemplateCache {
  const char* text = nullptr;
  size_t length = 0;
  int32_t w = 0, h = 0;
  bool valid = false;
  std::vector<uint8_t> rgb;  // 3 bytes R, G, B per pixel
};

// The capture buffer of the size last tested on this thread.
struct MatchCaptureCache {
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
};

thread_local TemplateCache t_template;
thread_local MatchCaptureCache t_capture;

uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 255;
}

bool ColorRefMatches(ScreenCapture::ColorRef c, const SeqAction& step) {
  // A failed read (all bits set) is tested as white, like any other colour.
  return ColorMatches(static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
                      static_cast<uint8_t>((c >> 16) & 0xFF), step.detect_r, step.detect_g, step.detect_b,
                      step.detect_tolerance);
}

}  // namespace

bool ColorMatches(uint8_t r, uint8_t g, uint8_t b, uint8_t ref_r, uint8_t ref_g, uint8_t ref_b, int32_t tolerance) {
  return std::abs(r - ref_r) <= tolerance && std::abs(g - ref_g) <= tolerance && std::abs(b - ref_b) <= tolerance;
}

DetectHit FindColor(const SeqAction& step, int32_t x, int32_t y, int32_t w, int32_t h, ColorScratch* scratch) {
  if (step.detect_pos_mode == 1) {
    int32_t cx = 0, cy = 0;
    platform::GetCursorPos(&cx, &cy);
    return {ColorRefMatches(ScreenCapture::ReadPixel(cx, cy), step), cx, cy};
  }
  if (step.detect_pos_mode == 2) {
    ColorScratch local;
    ColorScratch& s = scratch ? *scratch : local;
    platform::ScreenArea screen = platform::VirtualScreenArea();
    if (w <= 0 || h <= 0 || w > screen.width || h > screen.height) return {};
    s.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (!ScreenCapture::CaptureRegion(s.pixels.data(), w, h, x, y, w, h)) return {};
    // The colour test as one range per channel: |c - ref| <= tol is lo <= c <= hi.
    const int32_t tol = step.detect_tolerance;
    if (tol < 0) return {};
    auto low = [tol](uint8_t ref) { return static_cast<uint32_t>(std::max(0, ref - tol)); };
    auto span = [tol](uint8_t ref) {
      return static_cast<uint32_t>(std::min(255, ref + std::min(tol, 255)) - std::max(0, ref - tol));
    };
    const uint32_t rlo = low(step.detect_r), glo = low(step.detect_g), blo = low(step.detect_b);
    const uint32_t rspan = span(step.detect_r), gspan = span(step.detect_g), bspan = span(step.detect_b);
    auto matches = [=](uint32_t v) -> uint32_t {
      return static_cast<uint32_t>(((v >> 16) & 0xFF) - rlo <= rspan) &
             static_cast<uint32_t>(((v >> 8) & 0xFF) - glo <= gspan) & static_cast<uint32_t>((v & 0xFF) - blo <= bspan);
    };
    // Blocks are tested without branches (the compiler vectorises them); the first block with a
    // hit is then searched pixel by pixel, so the first match in scan order is still the answer.
    constexpr size_t kBlock = 256;
    const uint32_t* p = s.pixels.data();
    const size_t count = s.pixels.size();
    for (size_t base = 0; base < count; base += kBlock) {
      const size_t end = std::min(count, base + kBlock);
      uint32_t any = 0;
      for (size_t i = base; i < end; ++i) any |= matches(p[i]);
      if (!any) continue;
      for (size_t i = base; i < end; ++i) {
        if (matches(p[i])) {
          const int64_t col = static_cast<int64_t>(i % static_cast<size_t>(w));
          const int64_t row = static_cast<int64_t>(i / static_cast<size_t>(w));
          return {true, static_cast<int32_t>(x + col), static_cast<int32_t>(y + row)};
        }
      }
    }
    return {};
  }
  return {ColorRefMatches(ScreenCapture::ReadPixel(x, y), step), x, y};
}

bool MatchImage(const SeqAction& step, const SeqPlay::Pb* run) {
  const int32_t iw = step.img_w, ih = step.img_h;
  if (step.img_pixels_hex.empty() || iw <= 0 || ih <= 0) return false;
  // A template larger than the screen can never be captured; this also bounds every product of
  // its sizes below.
  platform::ScreenArea screen = platform::VirtualScreenArea();
  if (iw > screen.width || ih > screen.height) return false;
  const uint64_t count = static_cast<uint64_t>(iw) * static_cast<uint64_t>(ih);
  if (step.img_pixels_hex.size() < 6 * count) return false;

  TemplateCache& tc = t_template;
  if (!tc.valid || tc.text != step.img_pixels_hex.data() || tc.length != step.img_pixels_hex.size() || tc.w != iw ||
      tc.h != ih) {
    tc.rgb.assign(3 * count, 0);
    const char* text = step.img_pixels_hex.data();
    for (uint64_t k = 0; k < 3 * count; ++k) {
      tc.rgb[k] = static_cast<uint8_t>((16 * HexDigit(text[2 * k])) | HexDigit(text[2 * k + 1]));
    }
    tc.text = text;
    tc.length = step.img_pixels_hex.size();
    tc.w = iw;
    tc.h = ih;
    tc.valid = true;
  }

  int32_t x = step.img_x, y = step.img_y, sw = iw, sh = ih;
  SeqPlay::detail::ScalePoint(x, y, run);
  SeqPlay::detail::ScaleSize(sw, sh, run);

  MatchCaptureCache& cc = t_capture;
  if (cc.w != iw || cc.h != ih) {
    cc.pixels.assign(count, 0);
    cc.w = iw;
    cc.h = ih;
  }
  // A failed capture would leave the previous frame in the buffer: no match then.
  if (!ScreenCapture::CaptureRegion(cc.pixels.data(), iw, ih, x, y, sw, sh)) {
    return false;
  }

  const int32_t tol = step.img_tolerance;
  const uint8_t* t = tc.rgb.data();
  const uint32_t* p = cc.pixels.data();
  if (step.img_match_pct > 99) {
    for (uint64_t i = 0; i < count; ++i, t += 3) {
      const uint32_t v = p[i];
      if (!ColorMatches(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), t[0],
                        t[1], t[2], tol)) {
        return false;
      }
    }
    return true;
  }
  const uint64_t allowed = static_cast<uint64_t>(100 - std::max(step.img_match_pct, 1)) * count / 100;
  uint64_t failed = 0;
  for (uint64_t i = 0; i < count; ++i, t += 3) {
    const uint32_t v = p[i];
    if (!ColorMatches(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), t[0], t[1],
                      t[2], tol) &&
        ++failed > allowed) {
      return false;
    }
  }
  return true;
}

bool PixelsChanged(int64_t n, const SeqAction& step, int64_t required, const std::vector<uint32_t>& before,
                   const std::vector<uint32_t>& after) {
  if (before.size() != after.size() || n <= 0 || static_cast<uint64_t>(n) > before.size()) {
    return false;
  }
  const int32_t threshold = step.px_threshold;
  int64_t changed = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t a = before[static_cast<size_t>(i)], b = after[static_cast<size_t>(i)];
    if (std::abs(static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF)) > threshold ||
        std::abs(static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF)) > threshold ||
        std::abs(static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF)) > threshold) {
      if (++changed >= required) return true;
    }
  }
  return false;
}

int64_t RequiredChangedPixels(int64_t n, int32_t pct) {
  const int64_t product = n * static_cast<int64_t>(pct);
  if (product < 200) return 1;
  return static_cast<int64_t>(static_cast<uint64_t>(product) / 100u);
}

void ResetThreadCaches() {
  t_template = TemplateCache{};
  t_capture = MatchCaptureCache{};
}

}  // namespace Detect
