// The CLIPBOARD selection with plain Xlib. X keeps no clipboard contents of its own: the text lives
// in the program that owns the selection, which must answer every request for it. So the text we
// set is served by an owner thread with its own connection and event loop for as long as we own
// the selection; reads convert the selection on the calling thread's connection.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

namespace platform {
namespace {

struct Atoms {
  Atom clipboard, utf8_string, text, targets, incr, property;
};

Atoms InternAtoms(Display* d) {
  const char* names[] = {"CLIPBOARD", "UTF8_STRING", "TEXT", "TARGETS", "INCR", "TAVRIN_CLIPBOARD"};
  Atom atoms[6] = {};
  XInternAtoms(d, const_cast<char**>(names), 6, False, atoms);
  return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5]};
}

std::string Latin1ToUtf8(const unsigned char* bytes, size_t size) {
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Characters beyond Latin-1 (and malformed bytes) become "?" in the STRING form.
std::string Utf8ToLatin1(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out += '?';
      ++i;
      continue;
    }
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += code <= 0xFF ? static_cast<char>(code) : '?';
    i += length;
  }
  return out;
}

// The owner side: one thread for the life of the process, restarted when its connection is lost.
class Owner {
 public:
  static Owner& Instance() {
    static Owner* owner = new Owner;  // its thread runs on while the process exits
    return *owner;
  }

  bool Set(const std::string& text) {
    std::unique_lock lock(mutex_);
    if (!running_ && !Start()) return false;
    const uint64_t ticket = ++requested_;
    pending_.push_back({ticket, text});
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) != sizeof one) return false;
    // The owner answers at once unless the server is stuck; do not wait for ever on it.
    const bool answered =
        done_cv_.wait_for(lock, std::chrono::seconds(2), [&] { return answered_ >= ticket || !running_; });
    return answered && answered_ >= ticket && last_ok_;
  }

 private:
  struct Request {
    uint64_t ticket;
    std::string text;
  };

  bool Start() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
      XCloseDisplay(d);
      return false;
    }
    running_ = true;
    std::thread([this, d] { Run(d); }).detach();
    return true;
  }

  void Run(Display* d) {
    const Atoms atoms = InternAtoms(d);
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XFlush(d);
    std::string owned;  // what we serve while we own the selection
    bool owning = false;
    const int x_fd = ConnectionNumber(d);
    for (;;) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == SelectionRequest) {
          Answer(d, atoms, event.xselectionrequest, owning ? &owned : nullptr);
        } else if (event.type == SelectionClear && event.xselectionclear.selection == atoms.clipboard) {
          owning = false;  // another program put something on the clipboard
          owned.clear();
        }
      }
      TakeRequests(d, atoms, window, owned, owning);
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && ServerGone(x_fd)) break;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wake_fd_, &count, sizeof count);
      }
    }
    // Xlib ends the process on any use of a connection whose server has gone, so the connection is
    // left as it is; the next Set opens a new one.
    std::lock_guard lock(mutex_);
    running_ = false;
    done_cv_.notify_all();
  }

  static bool ServerGone(int fd) {
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  void TakeRequests(Display* d, const Atoms& atoms, Window window, std::string& owned, bool& owning) {
    std::deque<Request> requests;
    {
      std::lock_guard lock(mutex_);
      requests.swap(pending_);
    }
    for (Request& request : requests) {
      XSetSelectionOwner(d, atoms.clipboard, window, CurrentTime);
      const bool ok = XGetSelectionOwner(d, atoms.clipboard) == window;
      if (ok) {
        owned = std::move(request.text);
        owning = true;
      }
      std::lock_guard lock(mutex_);
      answered_ = request.ticket;
      last_ok_ = ok;
      done_cv_.notify_all();
    }
  }

  static void Answer(Display* d, const Atoms& atoms, const XSelectionRequestEvent& request, const std::string* text) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Clients older than the ICCCM give no property: the target's name serves as one.
    const Atom property = request.property != None ? request.property : request.target;
    // Larger texts would need the incremental transfer; a request that big is refused instead.
    const long max_bytes = (XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d)) * 4 - 64;
    if (text && request.selection == atoms.clipboard) {
      if (request.target == atoms.targets) {
        const Atom offered[] = {atoms.targets, atoms.utf8_string, atoms.text, XA_STRING};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        reply.property = property;
      } else if ((request.target == atoms.utf8_string || request.target == atoms.text) &&
                 static_cast<long>(text->size()) <= max_bytes) {
        XChangeProperty(d, request.requestor, property, atoms.utf8_string, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
        reply.property = property;
      } else if (request.target == XA_STRING && static_cast<long>(text->size()) <= max_bytes) {
        const std::string latin1 = Utf8ToLatin1(*text);
        XChangeProperty(d, request.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
        reply.property = property;
      }
    }
    XEvent event{};
    event.xselection = reply;
    XSendEvent(d, request.requestor, False, NoEventMask, &event);
    XFlush(d);
  }

  std::mutex mutex_;  // guards everything below but wake_fd_, which is set once under it
  std::condition_variable done_cv_;
  bool running_ = false;
  int wake_fd_ = -1;
  std::deque<Request> pending_;
  uint64_t requested_ = 0;
  uint64_t answered_ = 0;
  bool last_ok_ = false;
};

// The reading side: a hidden window of the calling thread's connection receives the conversions.
struct Requestor {
  Display* display = nullptr;
  Window window = 0;
  Atoms atoms{};
};

Requestor* ThreadRequestor() {
  thread_local Requestor requestor;
  Display* d = x11::ThreadDisplay();
  if (!d) return nullptr;
  if (requestor.display != d) {
    requestor.display = d;
    requestor.atoms = InternAtoms(d);
    requestor.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, requestor.window, PropertyChangeMask);
  }
  return &requestor;
}

using Clock = std::chrono::steady_clock;

// The next event of the given type for the window, or false once the deadline has passed.
bool WaitForEvent(Display* d, Window window, int type, Clock::time_point deadline, XEvent* event) {
  for (;;) {
    if (XCheckTypedWindowEvent(d, window, type, event)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd = {ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

// Reads and deletes the property; false when it is missing.
bool TakeProperty(Display* d, Window window, Atom property, Atom* type, std::string* bytes) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &actual_type, &format, &count,
                         &after, &data) != Success) {
    return false;
  }
  *type = actual_type;
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(format == 32 ? sizeof(long) : format / 8);
  if (data) bytes->assign(reinterpret_cast<const char*>(data), size);
  XFree(data);
  return actual_type != None;
}

// The incremental transfer: the owner writes the text in pieces, each after we delete the last.
bool ReadIncrementally(Display* d, const Requestor& r, Clock::time_point deadline, Atom* type, std::string* out) {
  out->clear();
  for (;;) {
    XEvent event;
    if (!WaitForEvent(d, r.window, PropertyNotify, deadline, &event)) return false;
    if (event.xproperty.atom != r.atoms.property || event.xproperty.state != PropertyNewValue) continue;
    std::string piece;
    if (!TakeProperty(d, r.window, r.atoms.property, type, &piece)) return false;
    if (piece.empty()) return true;
    *out += piece;
  }
}

// One conversion of CLIPBOARD to the target; false when refused or unanswered.
bool Convert(Display* d, const Requestor& r, Atom target, Clock::time_point deadline, Atom* type, std::string* bytes) {
  XEvent stale;
  while (XCheckTypedWindowEvent(d, r.window, SelectionNotify, &stale)) {
  }
  XDeleteProperty(d, r.window, r.atoms.property);
  XConvertSelection(d, r.atoms.clipboard, target, r.atoms.property, r.window, CurrentTime);
  XFlush(d);
  XEvent event;
  for (;;) {
    if (!WaitForEvent(d, r.window, SelectionNotify, deadline, &event)) return false;
    if (event.xselection.selection == r.atoms.clipboard && event.xselection.target == target) break;
  }
  if (event.xselection.property == None) return false;
  if (!TakeProperty(d, r.window, r.atoms.property, type, bytes)) return false;
  if (*type == r.atoms.incr) return ReadIncrementally(d, r, deadline, type, bytes);
  return true;
}

}  // namespace

bool SetClipboardText(const std::string& text) { return Owner::Instance().Set(text); }

bool GetClipboardText(std::string* text) {
  Requestor* r = ThreadRequestor();
  if (!r) return false;
  Display* d = r->display;
  if (XGetSelectionOwner(d, r->atoms.clipboard) == None) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kClipboardReadTimeoutMs);
  Atom type = None;
  std::string bytes;
  if (Convert(d, *r, r->atoms.utf8_string, deadline, &type, &bytes)) {
    *text = type == XA_STRING ? Latin1ToUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                              : std::move(bytes);
    return true;
  }
  if (Convert(d, *r, XA_STRING, deadline, &type, &bytes)) {
    *text = Latin1ToUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return true;
  }
  return false;
}

}  // namespace platform
