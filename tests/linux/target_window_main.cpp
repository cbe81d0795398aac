// Another program's window for the end-to-end tests: what the user works in while the program
// records, and what a sequence clicks and types into. Usage: x y width height log-file. The window
// asks the window manager for that place, takes the focus when clicked, and appends one line per
// press it receives to the log: "click X Y" (screen pixels) or "key NAME" (the keysym's name),
// after a first line "shown X Y W H" with where it came up. It runs until it is ended.
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const unsigned w = static_cast<unsigned>(std::atoi(argv[3])), h = static_cast<unsigned>(std::atoi(argv[4]));
  FILE* log = std::fopen(argv[5], "a");
  if (!log) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, w, h, 0, 0, 0x2E7D32);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = static_cast<int>(w);
  hints.height = static_cast<int>(h);
  XSetWMNormalHints(display, window, &hints);
  XStoreName(display, window, "Target");
  XSelectInput(display, window, ButtonPressMask | KeyPressMask | StructureNotifyMask);
  XMapRaised(display, window);
  XFlush(display);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      int left = 0, top = 0;
      Window child = 0;
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child);
      std::fprintf(log, "shown %d %d %u %u\n", left, top, w, h);
    } else if (event.type == ButtonPress) {
      std::fprintf(log, "click %d %d\n", event.xbutton.x_root, event.xbutton.y_root);
      // Clicked, it takes the keyboard, as an application's window does.
      XSetInputFocus(display, window, RevertToParent, event.xbutton.time);
    } else if (event.type == KeyPress) {
      const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
      std::fprintf(log, "key %s\n", name ? name : "?");
    }
    std::fflush(log);
  }
}
