// Screen capture and detection per poll at the screen's full size, median of many polls, beside
// a bare XShmGetImage of the root window and a plain loop that reads every captured pixel once
// (the memory-bound floor).
// Usage: tavrin_detection_bench [polls]   (DISPLAY must name a server;
// bench/run_detection_bench.sh starts a private Xvfb at 1920x1080)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "sequence/detect.h"
#include "sequence/screen_capture.h"

// Last: Xlib's macros clash with names above.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(int polls, const std::function<void()>& body) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(polls));
  body();  // warm-up: buffers and caches made once
  for (int i = 0; i < polls; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

volatile uint64_t g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
  const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  std::printf("screen %dx%d, %d polls each, median per poll\n", w, h, polls);

  // The bare reference: one shared-memory image of the whole root window.
  double bare = -1;
  if (XShmQueryExtension(d)) {
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                                    ZPixmap, nullptr, &shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    XShmAttach(d, &shm);
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    bare = MedianMs(polls, [&] { XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes); });
    XShmDetach(d, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
  }

  std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
  const double capture = MedianMs(polls, [&] { ScreenCapture::CaptureRegion(frame.data(), w, h, 0, 0, w, h); });
  const double floor = MedianMs(polls, [&] {
    uint64_t sum = 0;
    for (uint32_t v : frame) sum += v;
    g_sink = sum;
  });

  SeqAction colour;
  colour.detect_pos_mode = 2;
  colour.detect_r = 1;
  colour.detect_g = 2;
  colour.detect_b = 3;
  colour.detect_tolerance = 0;
  Detect::ColorScratch scratch;
  bool found = false;
  const double search = MedianMs(polls, [&] { found = Detect::FindColor(colour, 0, 0, w, h, &scratch).found; });

  auto image_ms = [&](int size) {
    SeqAction step;
    step.img_x = 100;
    step.img_y = 100;
    step.img_w = step.img_h = size;
    step.img_tolerance = 0;
    step.img_match_pct = 100;
    std::vector<uint32_t> patch = ScreenCapture::RegionPixels(100, 100, size, size);
    char buf[8];
    for (uint32_t v : patch) {
      std::snprintf(buf, sizeof buf, "%06X", v & 0xFFFFFFu);
      step.img_pixels_hex += buf;
    }
    bool match = false;
    const double ms = MedianMs(polls, [&] { match = Detect::MatchImage(step, nullptr); });
    std::printf("image match %dx%d incl. capture: %.3f ms (%s, every pixel compared)\n", size, size, ms,
                match ? "match" : "NO MATCH");
  };

  if (bare >= 0) std::printf("bare XShmGetImage of the screen: %.3f ms\n", bare);
  std::printf("capture of the screen (CaptureRegion): %.3f ms", capture);
  if (bare > 0) std::printf("  = %.2f x bare (goal <= 1.5)", capture / bare);
  std::printf("\nread every pixel once (floor): %.3f ms\n", floor);
  std::printf(
      "colour search of the screen, nothing found, incl. capture: %.3f ms%s  = %.2f x (floor + capture) (goal <= 2)\n",
      search, found ? " (FOUND?)" : "", search / (floor + capture));
  image_ms(64);
  image_ms(256);
  XCloseDisplay(d);
  return 0;
}
