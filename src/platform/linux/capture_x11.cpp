// Screen capture on X11: the root window through MIT-SHM (XGetImage when shared memory cannot
// be attached), windows' own content through the Composite extension.
#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>

#include "platform/capture.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"

namespace platform {
namespace {

// Captures of at least this many bytes are written past the cache (about a quarter of a
// 1920 x 1080 screen and up).
constexpr int64_t kStreamBytes = 2 * 1024 * 1024;

// The rectangle of (x, y, w, h) that lies on a screen of sw x sh; false when none does.
bool Intersect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t sw, int64_t sh, int32_t* ix, int32_t* iy,
               int32_t* iw, int32_t* ih) {
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  int64_t right = std::min<int64_t>(x + w, sw), bottom = std::min<int64_t>(y + h, sh);
  if (right <= left || bottom <= top) return false;
  *ix = static_cast<int32_t>(left);
  *iy = static_cast<int32_t>(top);
  *iw = static_cast<int32_t>(right - left);
  *ih = static_cast<int32_t>(bottom - top);
  return true;
}

// Copies n pixels clearing their fourth byte, which holds whatever a client last drew there (a
// 32-bit image put on a 24-bit window keeps its alpha). With stream, the stores bypass the cache:
// a large capture would only evict what is there, and skipping the read of each destination line
// before it is written saves a third of the memory traffic.
void MaskRow(const uint32_t* __restrict src, uint32_t* __restrict dst, int32_t n, bool stream) {
  int32_t col = 0;
#if defined(__SSE2__)
  if (stream) {
    for (; col < n && (reinterpret_cast<uintptr_t>(dst + col) & 15) != 0; ++col) dst[col] = src[col] & 0xFFFFFFu;
    const __m128i mask = _mm_set1_epi32(0xFFFFFF);
    for (; col + 8 <= n; col += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + col));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + col + 4));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + col), _mm_and_si128(a, mask));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + col + 4), _mm_and_si128(b, mask));
    }
  }
#else
  (void)stream;
#endif
  for (; col < n; ++col) dst[col] = src[col] & 0xFFFFFFu;
}

// Whether the image's pixels are already 0x00RRGGBB but for their fourth byte.
bool IsDirect(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
         image->green_mask == 0xFF00 && image->blue_mask == 0xFF && image->bytes_per_line % 4 == 0;
}

// Copies an XImage into out (out_w wide) at (ox, oy) as 0x00RRGGBB.
void CopyImage(XImage* image, int32_t w, int32_t h, uint32_t* out, int32_t out_w, int32_t ox, int32_t oy) {
  const bool direct = IsDirect(image);
  const bool stream = static_cast<int64_t>(w) * h * 4 >= kStreamBytes;
  for (int32_t row = 0; row < h; ++row) {
    uint32_t* dst = out + static_cast<size_t>(oy + row) * out_w + ox;
    if (direct) {
      MaskRow(reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(row) * image->bytes_per_line), dst, w,
              stream);
      continue;
    }
    for (int32_t col = 0; col < w; ++col) {
      unsigned long p = XGetPixel(image, col, row);
      auto channel = [p](unsigned long mask) -> uint32_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        unsigned long max = mask >> shift;
        return static_cast<uint32_t>(((p & mask) >> shift) * 255 / max);
      };
      dst[col] = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
    }
  }
#if defined(__SSE2__)
  if (direct && stream) _mm_sfence();  // the stores are seen before the caller reads them
#endif
}

// Blackens what of a w x h out lies outside its (ox, oy, iw, ih) part, which the screen fills.
void BlackOutside(uint32_t* out, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t iw, int32_t ih) {
  std::fill_n(out, static_cast<size_t>(oy) * w, 0u);
  for (int32_t row = oy; row < oy + ih; ++row) {
    uint32_t* line = out + static_cast<size_t>(row) * w;
    std::fill_n(line, ox, 0u);
    std::fill_n(line + ox + iw, w - ox - iw, 0u);
  }
  std::fill_n(out + static_cast<size_t>(oy + ih) * w, static_cast<size_t>(h - oy - ih) * w, 0u);
}

// This thread's shared-memory segment on its own connection, grown to the largest capture asked
// for and kept while the thread lives, with an image header for the last size asked. Being the
// thread's own, no lock guards it: the server writes into it only while this thread waits for the
// answer.
struct ShmImage {
  Display* display = nullptr;
  XShmSegmentInfo info{};
  size_t capacity = 0;      // bytes of the attached segment; 0: none
  XImage* image = nullptr;  // describes w x h pixels at the segment's start
  int32_t w = 0, h = 0;
  bool unusable = false;  // attaching failed once: this thread uses XGetImage

  void ReleaseImage() {
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);  // frees the header only
      image = nullptr;
    }
    w = h = 0;
  }
  void Release() {
    ReleaseImage();
    if (capacity) {
      XShmDetach(display, &info);
      shmdt(info.shmaddr);
      capacity = 0;
    }
  }
  ~ShmImage() { Release(); }

  // A new segment of at least bytes attached on d; false (and unusable) when that fails.
  bool Attach(Display* d, size_t bytes) {
    Release();
    display = d;
    info = {};
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return false;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(info.shmid, IPC_RMID, nullptr);
      return false;
    }
    bool attached = false;
    {
      x11::ErrorTrap trap(d);
      attached = XShmAttach(d, &info) && !trap.Failed();
    }
    shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!attached) {
      shmdt(info.shmaddr);
      return false;
    }
    capacity = bytes;
    return true;
  }

  XImage* For(Display* d, int32_t width, int32_t height) {
    if (unusable) return nullptr;
    if (image && display == d && w == width && h == height) return image;
    if (display != d) Release();
    ReleaseImage();
    display = d;
    if (!XShmQueryExtension(d)) {
      unusable = true;
      return nullptr;
    }
    int screen = DefaultScreen(d);
    XImage* im = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                 nullptr, &info, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!im) {
      unusable = true;
      return nullptr;
    }
    const size_t bytes = static_cast<size_t>(im->bytes_per_line) * static_cast<size_t>(im->height);
    if (bytes > capacity && !Attach(d, bytes)) {
      im->data = nullptr;
      XDestroyImage(im);
      unusable = true;
      return nullptr;
    }
    im->data = info.shmaddr;
    image = im;
    w = width;
    h = height;
    return image;
  }
};

ShmImage& ThreadShm() {
  x11::ThreadDisplay();  // opened first, so it is closed after the image is detached
  thread_local ShmImage shm;
  return shm;
}

}  // namespace

bool CaptureScreen(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out) {
  if (w <= 0 || h <= 0) return false;
  Display* d = x11::ThreadDisplay();
  if (!d) return false;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  int32_t ix = 0, iy = 0, iw = 0, ih = 0;
  if (!Intersect(x, y, w, h, DisplayWidth(d, screen), DisplayHeight(d, screen), &ix, &iy, &iw, &ih)) {
    // Entirely off the screen: black, as a copy from there would be.
    std::fill_n(out, static_cast<size_t>(w) * static_cast<size_t>(h), 0u);
    return true;
  }
  const int32_t ox = ix - x, oy = iy - y;
  ShmImage& shm = ThreadShm();
  XImage* image = shm.For(d, iw, ih);
  if (image && XShmGetImage(d, root, image, ix, iy, AllPlanes)) {
    CopyImage(image, iw, ih, out, w, ox, oy);
  } else {
    XImage* copy = XGetImage(d, root, ix, iy, static_cast<unsigned>(iw), static_cast<unsigned>(ih), AllPlanes, ZPixmap);
    if (!copy) return false;
    CopyImage(copy, iw, ih, out, w, ox, oy);
    XDestroyImage(copy);
  }
  BlackOutside(out, w, h, ox, oy, iw, ih);
  return true;
}

bool CaptureScreenView(int32_t x, int32_t y, int32_t w, int32_t h, PixelView* view) {
  if (w <= 0 || h <= 0) return false;
  Display* d = x11::ThreadDisplay();
  if (!d) return false;
  const int screen = DefaultScreen(d);
  const bool on_screen = x >= 0 && y >= 0 && static_cast<int64_t>(x) + w <= DisplayWidth(d, screen) &&
                         static_cast<int64_t>(y) + h <= DisplayHeight(d, screen);
  if (on_screen) {
    // The server writes the pixels straight into this thread's segment; reading them there saves
    // copying the whole region once more (as long again as the server's own copy).
    XImage* image = ThreadShm().For(d, w, h);
    if (image && IsDirect(image) && XShmGetImage(d, RootWindow(d, screen), image, x, y, AllPlanes)) {
      *view = {reinterpret_cast<const uint32_t*>(image->data), w, h, image->bytes_per_line / 4};
      return true;
    }
  }
  // Partly off the screen, another pixel layout or no shared memory: a copy of the thread's own.
  thread_local std::vector<uint32_t> copy;
  try {
    copy.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  } catch (const std::exception&) {  // bad_alloc or length_error: a region no memory holds
    return false;
  }
  if (!CaptureScreen(x, y, w, h, copy.data())) return false;
  *view = {copy.data(), w, h, w};
  return true;
}

WindowId TopLevelWindowAt(int32_t x, int32_t y) {
  Display* d = x11::ThreadDisplay();
  if (!d) return 0;
  Window root = DefaultRootWindow(d), child = None;
  int rx = 0, ry = 0;
  if (!XTranslateCoordinates(d, root, root, x, y, &rx, &ry, &child)) return 0;
  return child;
}

bool TopLevelWindowArea(WindowId window, ScreenArea* area) {
  Display* d = x11::ThreadDisplay();
  if (!d || window == 0) return false;
  // Every capture of a region over a window asks this, so it costs two round trips besides the
  // trap's own: a request whose reply fails returns zero, with the error trapped instead.
  x11::ErrorTrap trap(d);
  Window root = None, child = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, static_cast<Window>(window), &root, &x, &y, &width, &height, &border, &depth)) return false;
  const int b = static_cast<int>(border);
  if (root != None && !XTranslateCoordinates(d, static_cast<Window>(window), root, -b, -b, &x, &y, &child) &&
      trap.Failed()) {
    return false;
  }
  *area = {x, y, static_cast<int32_t>(width) + 2 * b, static_cast<int32_t>(height) + 2 * b};
  return true;
}

bool PrintWindowContent(WindowId window, int32_t width, int32_t height, uint32_t* out) {
  Display* d = x11::ThreadDisplay();
  if (!d || window == 0 || width <= 0 || height <= 0) return false;
  const Window w = static_cast<Window>(window);
  int event_base = 0, error_base = 0;
  // A redirected window keeps its whole content in an off-screen pixmap, covered or not.
  if (XCompositeQueryExtension(d, &event_base, &error_base)) {
    Pixmap pixmap = None;
    {
      x11::ErrorTrap trap(d);
      pixmap = XCompositeNameWindowPixmap(d, w);
      if (trap.Failed()) pixmap = None;
    }
    if (pixmap != None) {
      XImage* image = nullptr;
      {
        x11::ErrorTrap trap(d);
        image =
            XGetImage(d, pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (trap.Failed() && image) {
          XDestroyImage(image);
          image = nullptr;
        }
      }
      XFreePixmap(d, pixmap);
      if (image) {
        CopyImage(image, width, height, out, width, 0, 0);
        XDestroyImage(image);
        return true;
      }
    }
  }
  // Otherwise what of the window is on the screen.
  ScreenArea area;
  if (!TopLevelWindowArea(window, &area)) return false;
  Display* dd = d;
  int screen = DefaultScreen(dd);
  int32_t ix = 0, iy = 0, iw = 0, ih = 0;
  if (!Intersect(area.left, area.top, std::min(area.width, width), std::min(area.height, height),
                 DisplayWidth(dd, screen), DisplayHeight(dd, screen), &ix, &iy, &iw, &ih)) {
    return false;
  }
  x11::ErrorTrap trap(d);
  XImage* image = XGetImage(d, w, ix - area.left, iy - area.top, static_cast<unsigned>(iw), static_cast<unsigned>(ih),
                            AllPlanes, ZPixmap);
  if (trap.Failed() || !image) {
    if (image) XDestroyImage(image);
    return false;
  }
  CopyImage(image, iw, ih, out, width, ix - area.left, iy - area.top);
  XDestroyImage(image);
  return true;
}

bool RemoteSession() { return false; }

}  // namespace platform
