#include "sequence/detect.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The resampled capture of the size last tested on this thread.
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

bool FirstColorMatch(const platform::PixelView& view, uint8_t r, uint8_t g, uint8_t b, int32_t tolerance, int32_t* col,
                     int32_t* row) {
  if (tolerance < 0) return false;
  // The colour test as one range per channel: |c - ref| <= tol is lo <= c <= hi.
  auto low = [tolerance](uint8_t ref) { return static_cast<uint32_t>(std::max(0, ref - tolerance)); };
  auto span = [tolerance](uint8_t ref) {
    return static_cast<uint32_t>(std::min(255, ref + std::min(tolerance, 255)) - std::max(0, ref - tolerance));
  };
  const uint32_t rlo = low(r), glo = low(g), blo = low(b);
  const uint32_t rspan = span(r), gspan = span(g), bspan = span(b);
  auto matches = [=](uint32_t v) -> uint32_t {
    return static_cast<uint32_t>(((v >> 16) & 0xFF) - rlo <= rspan) &
           static_cast<uint32_t>(((v >> 8) & 0xFF) - glo <= gspan) & static_cast<uint32_t>((v & 0xFF) - blo <= bspan);
  };
  // The same ranges as bounds per byte of a pixel; the fourth byte's 0..255 lets any pad through.
  const uint32_t lo = rlo << 16 | glo << 8 | blo;
  const uint32_t hi = 0xFF000000u | (rlo + rspan) << 16 | (glo + gspan) << 8 | (blo + bspan);
  auto any_matches = [&](const uint32_t* p, int32_t n) {
    int32_t i = 0;
    uint32_t any = 0;
#if defined(__SSE2__)
    // A byte lies within its bounds exactly when both saturated differences are zero, and a
    // pixel matches when all four of its bytes do.
    const __m128i vlo = _mm_set1_epi32(static_cast<int>(lo)), vhi = _mm_set1_epi32(static_cast<int>(hi));
    const __m128i zero = _mm_setzero_si128();
    __m128i hits = zero;
    for (; i + 4 <= n; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      hits = _mm_or_si128(hits, _mm_cmpeq_epi32(_mm_or_si128(_mm_subs_epu8(vlo, v), _mm_subs_epu8(v, vhi)), zero));
    }
    any = static_cast<uint32_t>(_mm_movemask_epi8(hits));
#else
    (void)lo;
    (void)hi;
#endif
    for (; i < n; ++i) any |= matches(p[i]);
    return any != 0;
  };
  // Blocks are tested without branches; the first block with a hit is then searched pixel by
  // pixel, so the first match in scan order is still the answer.
  constexpr int32_t kBlock = 256;
  for (int32_t y = 0; y < view.height; ++y) {
    const uint32_t* line = view.Row(y);
    for (int32_t base = 0; base < view.width; base += kBlock) {
      const int32_t end = std::min(view.width, base + kBlock);
      if (!any_matches(line + base, end - base)) continue;
      for (int32_t i = base; i < end; ++i) {
        if (matches(line[i])) {
          *col = i;
          *row = y;
          return true;
        }
      }
    }
  }
  return false;
}

DetectHit FindColor(const SeqAction& step, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (step.detect_pos_mode == 1) {
    int32_t cx = 0, cy = 0;
    platform::GetCursorPos(&cx, &cy);
    return {ColorRefMatches(ScreenCapture::ReadPixel(cx, cy), step), cx, cy};
  }
  if (step.detect_pos_mode == 2) {
    if (!ScreenCapture::RegionSizeFits(w, h)) return {};
    platform::PixelView view;
    if (!ScreenCapture::CaptureRegionView(x, y, w, h, &view)) return {};
    int32_t col = 0, row = 0;
    if (!FirstColorMatch(view, step.detect_r, step.detect_g, step.detect_b, step.detect_tolerance, &col, &row)) {
      return {};
    }
    return {true, static_cast<int32_t>(x + static_cast<int64_t>(col)),
            static_cast<int32_t>(y + static_cast<int64_t>(row))};
  }
  return {ColorRefMatches(ScreenCapture::ReadPixel(x, y), step), x, y};
}

bool MatchImage(const SeqAction& step, const SeqPlay::Pb* run) {
  const int32_t iw = step.img_w, ih = step.img_h;
  if (step.img_pixels_hex.empty() || iw <= 0 || ih <= 0) return false;
  // The capture's own limit; this also bounds every product of its sizes below.
  if (!ScreenCapture::RegionSizeFits(iw, ih)) return false;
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

  platform::PixelView view;
  if (sw == iw && sh == ih) {
    if (!ScreenCapture::CaptureRegionView(x, y, iw, ih, &view)) return false;
  } else {
    // A scaled region shrinks or stretches to the template's size in a buffer of this thread.
    MatchCaptureCache& cc = t_capture;
    if (cc.w != iw || cc.h != ih) {
      cc.pixels.assign(count, 0);
      cc.w = iw;
      cc.h = ih;
    }
    // A failed capture would leave the previous frame in the buffer: no match then.
    if (!ScreenCapture::CaptureRegion(cc.pixels.data(), iw, ih, x, y, sw, sh)) return false;
    view = {cc.pixels.data(), iw, ih, iw};
  }

  const int32_t tol = step.img_tolerance;
  // The most pixels that may fail: none above 99 %.
  const uint64_t allowed =
      step.img_match_pct > 99 ? 0 : static_cast<uint64_t>(100 - std::max(step.img_match_pct, 1)) * count / 100;
  uint64_t failed = 0;
  const uint8_t* t = tc.rgb.data();
  for (int32_t row = 0; row < ih; ++row) {
    const uint32_t* line = view.Row(row);
    for (int32_t col = 0; col < iw; ++col, t += 3) {
      const uint32_t v = line[col];
      if (!ColorMatches(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), t[0],
                        t[1], t[2], tol) &&
          ++failed > allowed) {
        return false;
      }
    }
  }
  return true;
}

bool PixelsChanged(int64_t n, const SeqAction& step, int64_t required, const std::vector<uint32_t>& before,
                   const std::vector<uint32_t>& after) {
  // A screen's worth of pixels is far below the limit of a view's width.
  if (before.size() != after.size() || after.size() > static_cast<size_t>(INT32_MAX)) return false;
  const int32_t size = static_cast<int32_t>(after.size());
  return PixelsChanged(n, step, required, before, platform::PixelView{after.data(), size, 1, size});
}

bool PixelsChanged(int64_t n, const SeqAction& step, int64_t required, const std::vector<uint32_t>& before,
                   const platform::PixelView& after) {
  const uint64_t size =
      static_cast<uint64_t>(std::max(after.width, 0)) * static_cast<uint64_t>(std::max(after.height, 0));
  if (before.size() != size || n <= 0 || static_cast<uint64_t>(n) > size) return false;
  const int32_t threshold = step.px_threshold;
  auto differs = [threshold](uint32_t a, uint32_t b) {
    return std::abs(static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF)) > threshold ||
           std::abs(static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF)) > threshold ||
           std::abs(static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF)) > threshold;
  };
  int64_t changed = 0, i = 0;
  for (int32_t row = 0; row < after.height && i < n; ++row) {
    const uint32_t* line = after.Row(row);
    const int32_t cols = static_cast<int32_t>(std::min<int64_t>(after.width, n - i));
    for (int32_t col = 0; col < cols; ++col, ++i) {
      if (differs(before[static_cast<size_t>(i)], line[col]) && ++changed >= required) return true;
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
