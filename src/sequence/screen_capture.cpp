/*
 * Reads rectangles of the screen, either by copying the screen or by having the window under the
 * region print itself, and turns the pixels into colours, resampled images or BMP files. The
 * capture calls check sizes and meet in Capture, which picks the method that lately worked for the
 * window and tries the other when one fails or lands black. The per-window memory is shared by all
 * threads under one mutex; the window lookup and the scratch pixels are per thread. A view may
 * show that scratch, so read it before the same thread captures again.
 */
#include "sequence/screen_capture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/capture.h"
#include "platform/temp_files.h"
#include "platform/timing.h"

namespace ScreenCapture {
namespace {

constexpr uint64_t kLookupLifeMs = 250;      // the thread's window lookup is reused below this
constexpr uint64_t kMethodLifeMs = 30000;    // a remembered method expires at this age
constexpr uint64_t kPrintReuseMs = 15;       // a print this young is copied again, not redone
constexpr uint64_t kPrintIdleMs = 5000;      // print caches unused for longer are released
constexpr uint64_t kRemoteRefreshMs = 2000;  // how often the remote-session flag is asked again
constexpr size_t kMaxEntries = 64;
constexpr uint32_t kSentinelRgb = 0xC35A96u;  // the sentinel colour as a pixel 0x00RRGGBB

// One window's printed content at the full size of its area, so that several regions read within a
// few milliseconds can share one print.
struct PrintCache {
  std::vector<uint32_t> pixels;  // empty: no cache
  int32_t width = 0, height = 0;
  uint64_t last_print = 0;
  bool printed = false;  // holds a usable print made at last_print
};

struct WindowCaptureEntry {
  CaptureMethod method = CaptureMethod::Untested;
  // Tick of the last Remember. An entry that only a print has created is still Untested, so its
  // stamp of 0 does not matter.
  uint64_t stamp = 0;
  PrintCache print;
};

struct WindowMemory {
  std::mutex mutex;
  std::unordered_map<platform::WindowId, WindowCaptureEntry> entries;
};

// Built on first use, which the language makes safe between threads, so callers do not depend on
// the order of static initialisation.
WindowMemory& Memory() {
  static WindowMemory memory;
  return memory;
}

std::atomic<bool> s_remote_session{false};
// Tick of the last time the remote flag was asked for; 0 means not yet asked.
std::atomic<uint64_t> s_remote_refreshed{0};

// One thread's last window lookup, keyed by the exact region; being thread-local, it needs no
// lock.
struct RegionWindowCache {
  int32_t x = 0, y = 0, w = 0, h = 0;
  platform::WindowId window = 0;
  uint64_t when = 0;
  bool valid = false;
};
thread_local RegionWindowCache t_region_window;
// The source of a resampled copy, or the pixels a view shows when they are not the platform's.
thread_local std::vector<uint32_t> t_scratch;

// Where a capture lands: the caller's buffer (dst, dw x dh, resampled when the region's size
// differs) or, without one, a view read in place.
struct Target {
  uint32_t* dst = nullptr;
  int32_t dw = 0, dh = 0;
  // When set, it decides: dst, dw and dh are then not read.
  platform::PixelView* view = nullptr;
};

// A view of this thread's scratch, sized for w x h pixels.
uint32_t* ScratchView(int32_t w, int32_t h, platform::PixelView* view) {
  // Resizing may move the block, so a view of the scratch handed out earlier on this thread does
  // not survive this call.
  t_scratch.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  *view = {t_scratch.data(), w, h, w};
  return t_scratch.data();
}

// Copies the (sx, sy, sw, sh) part of a src_w-wide image into dst at (dw, dh).
void CopyPart(const uint32_t* src, int32_t src_w, int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint32_t* dst,
              int32_t dw, int32_t dh) {
  const uint32_t* origin = src + static_cast<size_t>(sy) * src_w + sx;
  // Equal sizes need no resampling, but the rows still go one by one: they lie src_w apart in the
  // source and dw apart in dst.
  if (sw == dw && sh == dh) {
    for (int32_t row = 0; row < sh; ++row) {
      std::memcpy(dst + static_cast<size_t>(row) * dw, origin + static_cast<size_t>(row) * src_w,
                  static_cast<size_t>(sw) * sizeof(uint32_t));
    }
    return;
  }
  // ResampleAreaAverage expects rows without gaps, so the part is packed together first.
  std::vector<uint32_t> part(static_cast<size_t>(sw) * sh);
  for (int32_t row = 0; row < sh; ++row) {
    std::memcpy(part.data() + static_cast<size_t>(row) * sw, origin + static_cast<size_t>(row) * src_w,
                static_cast<size_t>(sw) * sizeof(uint32_t));
  }
  ResampleAreaAverage(part.data(), sw, sh, dst, dw, dh);
}

// The plain copy from the screen.
bool PlainCopy(const Target& to, int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
  if (to.view) return platform::CaptureScreenView(sx, sy, sw, sh, to.view);
  if (sw == to.dw && sh == to.dh) return platform::CaptureScreen(sx, sy, sw, sh, to.dst);
  t_scratch.resize(static_cast<size_t>(sw) * sh);
  if (!platform::CaptureScreen(sx, sy, sw, sh, t_scratch.data())) return false;
  ResampleAreaAverage(t_scratch.data(), sw, sh, to.dst, to.dw, to.dh);
  return true;
}

// Point i of five (0 to 4), spread from the first index to the last: an extent of 101 gives 0, 25,
// 50, 75 and 100, an extent of 1 gives 0 five times.
int32_t DiagonalPoint(int i, int32_t extent) {
  return static_cast<int32_t>(static_cast<int64_t>(i) * (std::max(extent, 1) - 1) / 4);
}

// Whether five points on the diagonal of what landed are black.
bool IsBlack(const Target& to) {
  const platform::PixelView landed = to.view ? *to.view : platform::PixelView{to.dst, to.dw, to.dh, to.dw};
  for (int i = 0; i < 5; ++i) {
    uint32_t v = landed.Row(DiagonalPoint(i, landed.height))[DiagonalPoint(i, landed.width)];
    // The top byte carries no colour and is masked off, so an opaque black pixel counts as black.
    if ((v & 0xFFFFFFu) != 0) return false;
  }
  return true;
}

// Creates the entry if there is none and restarts the method's life. It takes the memory's mutex,
// which is not recursive, so the caller must not hold it.
void Remember(platform::WindowId window, CaptureMethod method, uint64_t now) {
  WindowMemory& memory = Memory();
  std::lock_guard lock(memory.mutex);
  WindowCaptureEntry& entry = memory.entries[window];
  entry.method = method;
  entry.stamp = now;
}

struct PrintResult {
  bool ok = false;
  bool unusable = false;  // the window gave nothing: printing it is not worth trying again
};

// The window prints its whole content into its cache; the region is copied from there.
PrintResult PrintWindowCopy(platform::WindowId window, const platform::ScreenArea& area, uint64_t now, const Target& to,
                            int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
  WindowMemory& memory = Memory();
  // Held through the print itself, so that no other thread reads or drops a cache that is being
  // painted; prints of different windows therefore wait for each other as well.
  std::lock_guard lock(memory.mutex);
  // From screen to window coordinates. Capture has checked that the region lies inside the area,
  // which keeps the indexes below within the cache.
  const int32_t rx = sx - area.left, ry = sy - area.top;
  WindowCaptureEntry& entry = memory.entries[window];
  PrintCache& cache = entry.print;
  bool reuse = false;
  // The window changed size since its last print, so the old pixels no longer line up with its
  // area.
  if (!cache.pixels.empty() && (cache.width != area.width || cache.height != area.height)) {
    cache = PrintCache{};
  }
  if (!cache.pixels.empty()) {
    reuse = cache.printed && now - cache.last_print <= kPrintReuseMs;
  } else {
    try {
      cache.pixels.assign(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
    } catch (const std::bad_alloc&) {
      cache = PrintCache{};
      // Lack of memory says nothing about the window, so unusable stays false and the window is
      // not marked as one that cannot print.
      return {};
    }
    cache.width = area.width;
    cache.height = area.height;
    cache.printed = false;
  }
  if (!reuse) {
    const int32_t fw = std::max(sw, 1), fh = std::max(sh, 1);
    // Paints the region with the sentinel before printing. If the five diagonal points still hold
    // it afterwards, the window drew nothing there, even though the call reported success; one
    // changed point is enough to accept the print.
    for (int32_t row = 0; row < fh; ++row) {
      std::fill_n(cache.pixels.data() + static_cast<size_t>(ry + row) * cache.width + rx, fw, kSentinelRgb);
    }
    if (!platform::PrintWindowContent(window, cache.width, cache.height, cache.pixels.data())) {
      cache.printed = false;
      return {false, true};
    }
    bool all_sentinel = true;
    for (int i = 0; i < 5 && all_sentinel; ++i) {
      int32_t px = rx + DiagonalPoint(i, sw), py = ry + DiagonalPoint(i, sh);
      all_sentinel = cache.pixels[static_cast<size_t>(py) * cache.width + px] == kSentinelRgb;
    }
    if (all_sentinel) {
      cache.printed = false;
      return {false, true};
    }
    cache.printed = true;
    cache.last_print = now;
  }
  // The cache is shared with other threads: a view gets a copy of its part of its own.
  if (to.view) {
    CopyPart(cache.pixels.data(), cache.width, rx, ry, sw, sh, ScratchView(sw, sh, to.view), sw, sh);
  } else {
    CopyPart(cache.pixels.data(), cache.width, rx, ry, sw, sh, to.dst, to.dw, to.dh);
  }
  return {true, false};
}

platform::WindowId WindowUnder(int32_t sx, int32_t sy, int32_t sw, int32_t sh, uint64_t now) {
  RegionWindowCache& c = t_region_window;
  // A region polled by one thread asks for its window about four times a second at most. A lookup
  // that found no window is stored but not reused, so the next capture asks again.
  if (c.valid && c.x == sx && c.y == sy && c.w == sw && c.h == sh && now - c.when < kLookupLifeMs && c.window != 0 &&
      platform::IsWindow(c.window)) {
    return c.window;
  }
  int32_t cx = static_cast<int32_t>(static_cast<int64_t>(sx) + sw / 2);
  int32_t cy = static_cast<int32_t>(static_cast<int64_t>(sy) + sh / 2);
  platform::WindowId window = platform::TopLevelWindowAt(cx, cy);
  c = RegionWindowCache{sx, sy, sw, sh, window, now, true};
  return window;
}

// The capture of a region whose sizes fit the screen, into either kind of target.
bool Capture(const Target& to, int32_t src_x, int32_t src_y, int32_t src_w, int32_t src_h) {
  const uint64_t now = platform::TickCountMs();
  platform::WindowId window = WindowUnder(src_x, src_y, src_w, src_h, now);

  platform::ScreenArea area;
  // Printing can serve only a region that lies wholly inside one window's area; one that crosses
  // an edge is copied from the screen. The differences are taken in 64 bits so that extreme
  // coordinates cannot overflow.
  const bool inside = window != 0 && platform::TopLevelWindowArea(window, &area) && area.width >= 1 &&
                      area.height >= 1 && static_cast<int64_t>(src_x) - area.left >= 0 &&
                      static_cast<int64_t>(src_y) - area.top >= 0 &&
                      static_cast<int64_t>(src_x) - area.left + src_w <= area.width &&
                      static_cast<int64_t>(src_y) - area.top + src_h <= area.height;
  if (!inside) return PlainCopy(to, src_x, src_y, src_w, src_h);

  uint64_t refreshed = s_remote_refreshed.load();
  if (now - refreshed >= kRemoteRefreshMs || refreshed == 0) {
    s_remote_session.store(platform::RemoteSession());
    // 0 is kept for "not yet asked", so a tick of 0 is stored as 1.
    s_remote_refreshed.store(now == 0 ? 1 : now);
  }

  CaptureMethod method = CaptureMethod::Untested;
  {
    WindowMemory& memory = Memory();
    std::lock_guard lock(memory.mutex);
    // Past the limit the whole memory goes, and the windows are simply tested again. Otherwise
    // idle prints are released, since each holds a full window: 1920 x 1080 pixels take about 8
    // MB. Only their pixels go; the remembered method stays.
    if (memory.entries.size() > kMaxEntries) {
      memory.entries.clear();
    } else {
      for (auto& [id, entry] : memory.entries) {
        if (entry.print.printed && now - entry.print.last_print > kPrintIdleMs) {
          entry.print = PrintCache{};
        }
      }
    }
    auto it = memory.entries.find(window);
    // An expired method counts as Untested, which brings the black test below back into play.
    if (it != memory.entries.end() && now - it->second.stamp < kMethodLifeMs) method = it->second.method;
  }

  auto print = [&] { return PrintWindowCopy(window, area, now, to, src_x, src_y, src_w, src_h); };
  auto plain = [&] { return PlainCopy(to, src_x, src_y, src_w, src_h); };

  if (method == CaptureMethod::WindowPrint) {
    PrintResult r = print();
    if (r.ok) {
      // Success renews the stamp, so a window captured more often than every 30 seconds keeps
      // printing and is not tested again.
      Remember(window, CaptureMethod::WindowPrint, now);
      return true;
    }
    if (r.unusable) Remember(window, CaptureMethod::NoWindowPrint, now);
    return plain();
  }
  // In a remote session the print goes first, even where the screen copy was remembered. Its
  // success is not remembered, so the usual choice returns once the flag turns false.
  if (s_remote_session.load() && (method == CaptureMethod::Untested || method == CaptureMethod::ScreenCopy)) {
    PrintResult r = print();
    if (r.ok) return true;
    if (r.unusable) Remember(window, CaptureMethod::NoWindowPrint, now);
    return plain();
  }
  // The screen copy failed, so the print is the last resort; its outcome is not remembered.
  if (!plain()) return print().ok;
  // This path does not renew the stamp, so the choice runs out 30 seconds after it was made and
  // the window gets the black test again.
  if (method == CaptureMethod::ScreenCopy || method == CaptureMethod::NoWindowPrint) return true;
  if (!IsBlack(to)) {
    Remember(window, CaptureMethod::ScreenCopy, now);
    return true;
  }
  // Black may be the window's real content or a copy that could not see it. A print that shows
  // something replaces the copy and is remembered; if it is black too, the plain copy stays the
  // method. When printing fails, the black copy remains in the target and still counts as a
  // capture.
  PrintResult r = print();
  if (r.ok && !IsBlack(to)) {
    Remember(window, CaptureMethod::WindowPrint, now);
  } else {
    Remember(window, r.unusable ? CaptureMethod::NoWindowPrint : CaptureMethod::ScreenCopy, now);
  }
  return true;
}

}  // namespace

bool CaptureRegion(uint32_t* dst, int32_t dst_w, int32_t dst_h, int32_t src_x, int32_t src_y, int32_t src_w,
                   int32_t src_h) {
  if (!dst || !RegionSizeFits(src_w, src_h) || !RegionSizeFits(dst_w, dst_h)) return false;
  return Capture({dst, dst_w, dst_h, nullptr}, src_x, src_y, src_w, src_h);
}

bool CaptureRegionView(int32_t x, int32_t y, int32_t w, int32_t h, platform::PixelView* view) {
  if (!view || !RegionSizeFits(w, h)) return false;
  return Capture({nullptr, 0, 0, view}, x, y, w, h);
}

bool RegionSizeFits(int32_t w, int32_t h) {
  // The product is taken in 64 bits, so two large sides cannot wrap round to a small pixel count.
  return w > 0 && h > 0 && w <= kMaxRegionSide && h <= kMaxRegionSide &&
         static_cast<int64_t>(w) * h <= kMaxRegionPixels;
}

ColorRef ReadPixel(int32_t x, int32_t y) {
  uint32_t v = 0;
  // If the capture by way of the window fails, one direct copy of the screen pixel is tried before
  // giving up.
  if (!CaptureRegion(&v, 1, 1, x, y, 1, 1) && !platform::CaptureScreen(x, y, 1, 1, &v)) {
    return kClrInvalid;
  }
  // Pixels hold red in the high byte, a ColorRef in the low one: 0x112233 becomes 0x332211.
  return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
}

std::vector<uint32_t> RegionPixels(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!RegionSizeFits(w, h)) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // A failed capture gives black pixels of the requested size; only a size that does not fit gives
  // an empty vector. The refill clears whatever a failed attempt left behind.
  if (!CaptureRegion(pixels.data(), w, h, x, y, w, h)) std::fill(pixels.begin(), pixels.end(), 0);
  return pixels;
}

bool RegionPixelsView(int32_t x, int32_t y, int32_t w, int32_t h, platform::PixelView* view) {
  if (!RegionSizeFits(w, h)) return false;
  // On failure the view is pointed at zeroed scratch, so the caller reads black and still gets
  // true.
  if (!CaptureRegionView(x, y, w, h, view)) std::fill_n(ScratchView(w, h, view), static_cast<size_t>(w) * h, 0u);
  return true;
}

namespace {
// BMP fields are little-endian; writing them byte by byte keeps the result independent of the
// machine's own byte order.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
  // bytes. The caller must have checked that at + 3 is inside the string.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
}  // namespace

std::string EncodeBmp(const uint32_t* pixels, int32_t w, int32_t h) {
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets a stride of
  // 16.
  const uint32_t stride = (3u * static_cast<uint32_t>(w) + 3u) & ~3u;
  const uint32_t image = stride * static_cast<uint32_t>(h);
  std::string out;
  out.reserve(54 + image);
  out += "BM";
  Put32(out, 54 + image);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(w));
  // A negative height marks the rows as stored top to bottom, so they can be written in memory
  // order.
  Put32(out, static_cast<uint32_t>(-h));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, image);
  out.append(16, '\0');
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t col = 0; col < w; ++col) {
      uint32_t v = pixels[static_cast<size_t>(row) * w + col];
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>((v >> 8) & 0xFF);
      out += static_cast<char>((v >> 16) & 0xFF);
    }
    out.append(stride - 3u * static_cast<uint32_t>(w), '\0');
  }
  return out;
}

// Reads uncompressed BMPs of 24 or 32 bits, with rows in either order. The outputs are written
// only after all checks have passed, so a false return leaves them as they were.
bool DecodeBmp(const std::string& bytes, std::vector<uint32_t>* pixels, int32_t* w, int32_t* h) {
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const uint32_t offset = Get32(bytes, 10);
  const int32_t width = static_cast<int32_t>(Get32(bytes, 18));
  const int32_t raw_height = static_cast<int32_t>(Get32(bytes, 22));
  const uint16_t bits = Get16(bytes, 28);
  // INT32_MIN is refused because its negation below would overflow.
  if (Get32(bytes, 30) != 0 || (bits != 24 && bits != 32) || width <= 0 || raw_height == 0 || raw_height == INT32_MIN) {
    return false;
  }
  const bool top_down = raw_height < 0;
  const int32_t height = top_down ? -raw_height : raw_height;
  const uint64_t bpp = bits / 8u;
  const uint64_t stride = (bpp * static_cast<uint64_t>(width) + 3u) & ~uint64_t{3};
  // Testing the offset first keeps the subtraction from wrapping, and even the largest stride
  // times the largest height stays below 2^64. Past this check, the reads below stay inside the
  // bytes.
  if (offset > bytes.size() || stride * static_cast<uint64_t>(height) > bytes.size() - offset) {
    return false;
  }
  pixels->assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int32_t row = 0; row < height; ++row) {
    // A bottom-up file stores the last row first: with a height of 3, output row 0 is read from
    // file row 2.
    const size_t line = offset + static_cast<size_t>(stride) * (top_down ? row : height - 1 - row);
    for (int32_t col = 0; col < width; ++col) {
      const size_t at = line + static_cast<size_t>(bpp) * col;
      (*pixels)[static_cast<size_t>(row) * width + col] =
          static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
          static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
          static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16;
    }
  }
  *w = width;
  *h = height;
  return true;
}

std::string RegionToBmp(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!RegionSizeFits(w, h)) return "";
  // The buffer starts out black, so a capture that fails before writing anything still produces a
  // well-formed image.
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  CaptureRegion(pixels.data(), w, h, x, y, w, h);
  return platform::WritePrivateTempFile("ocr", ".bmp", EncodeBmp(pixels.data(), w, h));
}

// src and dst must be separate buffers, because one source pixel can count towards several
// destination pixels.
void ResampleAreaAverage(const uint32_t* src, int32_t sw, int32_t sh, uint32_t* dst, int32_t dw, int32_t dh) {
  // Each destination pixel covers [dx * sw / dw, (dx + 1) * sw / dw) of the source in both
  // directions; source pixels count by the fraction of them that lies under it. Fixed-point
  // weights in units of 1 / (dw * dh) keep the result exact and independent of the build.
  const int64_t unit_x = dw, unit_y = dh;
  for (int32_t dy = 0; dy < dh; ++dy) {
    const int64_t y0 = static_cast<int64_t>(dy) * sh, y1 = y0 + sh;  // in units of 1/dh
    for (int32_t dx = 0; dx < dw; ++dx) {
      // Shrinking 3 pixels to 2: the first result spans 0 to 3 in half pixels, so source pixel 0
      // weighs 2 and pixel 1 weighs 1; the second spans 3 to 6, with 1 for pixel 1 and 2 for pixel
      // 2.
      const int64_t x0 = static_cast<int64_t>(dx) * sw, x1 = x0 + sw;  // in units of 1/dw
      uint64_t sum_r = 0, sum_g = 0, sum_b = 0, total = 0;
      for (int64_t sy = y0 / unit_y; sy < sh && sy * unit_y < y1; ++sy) {
        const int64_t wy = std::min(y1, (sy + 1) * unit_y) - std::max(y0, sy * unit_y);
        if (wy <= 0) continue;
        for (int64_t sx = x0 / unit_x; sx < sw && sx * unit_x < x1; ++sx) {
          const int64_t wx = std::min(x1, (sx + 1) * unit_x) - std::max(x0, sx * unit_x);
          if (wx <= 0) continue;
          const uint64_t weight = static_cast<uint64_t>(wx * wy);
          const uint32_t v = src[static_cast<size_t>(sy) * sw + sx];
          sum_r += weight * ((v >> 16) & 0xFF);
          sum_g += weight * ((v >> 8) & 0xFF);
          sum_b += weight * (v & 0xFF);
          total += weight;
        }
      }
      if (total == 0) {
        dst[static_cast<size_t>(dy) * dw + dx] = 0;
        continue;
      }
      // Adding half the total before dividing rounds to the nearest value instead of down.
      const uint64_t half = total / 2;
      dst[static_cast<size_t>(dy) * dw + dx] = static_cast<uint32_t>(
          ((sum_r + half) / total) << 16 | ((sum_g + half) / total) << 8 | ((sum_b + half) / total));
    }
  }
}

// Applies the same expiry as Capture but only looks: it neither renews nor removes the entry.
CaptureMethod RememberedMethod(platform::WindowId window) {
  WindowMemory& memory = Memory();
  std::lock_guard lock(memory.mutex);
  auto it = memory.entries.find(window);
  if (it == memory.entries.end() || platform::TickCountMs() - it->second.stamp >= kMethodLifeMs) {
    return CaptureMethod::Untested;
  }
  return it->second.method;
}

void Reset() {
  {
    WindowMemory& memory = Memory();
    std::lock_guard lock(memory.mutex);
    memory.entries.clear();
  }
  s_remote_session.store(false);
  s_remote_refreshed.store(0);
  // Clears the lookup of the calling thread only; those of other threads run out by themselves
  // within 250 ms.
  t_region_window = RegionWindowCache{};
}

}  // namespace ScreenCapture
