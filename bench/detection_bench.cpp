// Screen capture and detection per poll at the screen's full size, median of many polls, beside
// a bare XShmGetImage of the root window and a plain loop that reads every captured pixel once
// (the memory-bound floor). The detections read their captures in place; the goal of 1.5 x the
// bare XShmGetImage applies to that path.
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

// The median and quartiles of one poll, in ms.
struct Spread {
  double median = -1, low = -1, high = -1;
};

Spread TimeMs(int polls, const std::function<void()>& body) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(polls));
  body();  // warm-up: buffers and caches made once
  for (int i = 0; i < polls; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() / 4], times[times.size() * 3 / 4]};
}

double MedianMs(int polls, const std::function<void()>& body) { return TimeMs(polls, body).median; }

// Times the bodies poll by poll in turn, so that a machine shared with other work loads each of
// them alike.
std::vector<Spread> TimeInTurnMs(int polls, const std::vector<std::function<void()>>& bodies) {
  std::vector<std::vector<double>> times(bodies.size());
  for (const auto& body : bodies) body();  // warm-up
  for (int i = 0; i < polls; ++i) {
    for (size_t b = 0; b < bodies.size(); ++b) {
      const auto start = Clock::now();
      bodies[b]();
      times[b].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::vector<Spread> spreads;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    spreads.push_back({t[t.size() / 2], t[t.size() / 4], t[t.size() * 3 / 4]});
  }
  return spreads;
}

// A capture figure with its quartiles and its ratio to the bare XShmGetImage of the same run;
// the goal applies to the capture as the detections read it.
void PrintCapture(const char* what, const Spread& t, const Spread& bare, bool goal = false) {
  std::printf("%s: %.3f ms (quartiles %.3f-%.3f)", what, t.median, t.low, t.high);
  if (&t != &bare && bare.median > 0) {
    std::printf("  = %.2f x bare%s", t.median / bare.median, goal ? " (goal <= 1.5)" : "");
  }
  std::printf("\n");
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

  // The bare reference, one shared-memory image of the whole root window, beside the capture as
  // the detections read it (a view, window lookup included), the platform's part of it, the copy
  // for callers that keep the pixels, and the platform's copy alone.
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
  platform::PixelView view;
  if (!XShmQueryExtension(d)) {
    std::fprintf(stderr, "no shared-memory extension: nothing to compare with\n");
    return 1;
  }
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                  nullptr, &shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  const std::function<void()> bare_body = [&] { XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes); };
  const std::function<void()> in_place_body = [&] { ScreenCapture::CaptureRegionView(0, 0, w, h, &view); };
  const std::function<void()> copied_body = [&] { ScreenCapture::CaptureRegion(frame.data(), w, h, 0, 0, w, h); };

  // Back to back, as each would run alone (each one's memory stays warm).
  const Spread bare = TimeMs(polls, bare_body);
  const Spread in_place = TimeMs(polls, in_place_body);
  const Spread platform_view = TimeMs(polls, [&] { platform::CaptureScreenView(0, 0, w, h, &view); });
  const Spread copied = TimeMs(polls, copied_body);
  const Spread platform_copy = TimeMs(polls, [&] { platform::CaptureScreen(0, 0, w, h, frame.data()); });
  // In turn with the bare copy, poll by poll, one pair at a time: a machine shared with other work
  // loads both alike, and each pair's two images alternate in the cache alike.
  const std::vector<Spread> in_place_pair = TimeInTurnMs(polls, {in_place_body, bare_body});
  const std::vector<Spread> copied_pair = TimeInTurnMs(polls, {copied_body, bare_body});
  // On a desktop a window lies under most regions, and each capture asks the server whether it
  // still exists and where it is. One over the whole screen, not black (so no print is made).
  const Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, 0x336699);
  XSetWindowAttributes cover_attributes;
  cover_attributes.override_redirect = True;
  XChangeWindowAttributes(d, cover, CWOverrideRedirect, &cover_attributes);
  XMapRaised(d, cover);
  XSync(d, False);
  ScreenCapture::Reset();
  const std::vector<Spread> window_pair = TimeInTurnMs(polls, {in_place_body, bare_body});
  XDestroyWindow(d, cover);
  XSync(d, False);
  ScreenCapture::Reset();
  XShmDetach(d, &shm);
  XDestroyImage(image);
  shmdt(shm.shmaddr);

  const double capture = in_place.median;
  // A thread that captures a small patch between whole screens keeps its shared memory.
  const Spread mixed = TimeMs(polls, [&] {
    ScreenCapture::CaptureRegionView(0, 0, 64, 64, &view);
    ScreenCapture::CaptureRegionView(0, 0, w, h, &view);
  });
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
  bool found = false;
  const double search = MedianMs(polls, [&] { found = Detect::FindColor(colour, 0, 0, w, h).found; });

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

  std::printf("back to back:\n");
  PrintCapture("  bare XShmGetImage of the screen", bare, bare);
  PrintCapture("  capture of the screen read in place (CaptureRegionView)", in_place, bare, true);
  PrintCapture("  of which the platform's capture (CaptureScreenView)", platform_view, bare);
  PrintCapture("  capture of the screen copied out (CaptureRegion)", copied, bare);
  PrintCapture("  of which the platform's copy (CaptureScreen)", platform_copy, bare);
  std::printf("in turn with the bare XShmGetImage:\n");
  PrintCapture("  bare XShmGetImage of the screen", in_place_pair[1], in_place_pair[1]);
  PrintCapture("  capture of the screen read in place (CaptureRegionView)", in_place_pair[0], in_place_pair[1], true);
  PrintCapture("  bare XShmGetImage of the screen", copied_pair[1], copied_pair[1]);
  PrintCapture("  capture of the screen copied out (CaptureRegion)", copied_pair[0], copied_pair[1]);
  std::printf("in turn, a window under the region:\n");
  PrintCapture("  bare XShmGetImage of the screen", window_pair[1], window_pair[1]);
  PrintCapture("  capture of the screen read in place (CaptureRegionView)", window_pair[0], window_pair[1], true);
  PrintCapture("capture in place of a 64x64 patch, then of the screen", mixed, bare);
  std::printf("read every pixel once (floor): %.3f ms\n", floor);
  std::printf(
      "colour search of the screen, nothing found, incl. capture: %.3f ms%s  = %.2f x (floor + capture) (goal <= 2)\n",
      search, found ? " (FOUND?)" : "", search / (floor + capture));
  image_ms(64);
  image_ms(256);
  XCloseDisplay(d);
  return 0;
}
