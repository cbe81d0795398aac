// The CLIPBOARD selection on the real X server: what other clients get from the text we set, what
// we read from theirs, and the clipboard cycle's paste as it reaches an XInput2 listener.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "engine/clipboard_cycle.h"
#include "platform/clipboard.h"
#include "raw_listener.h"
#include "xvfb_session.h"

namespace {

using testing_support::RawEvent;

// Each call on a thread of its own, like the program's threads, each with its own connection.
bool SetOnThread(const std::string& text) {
  bool ok = false;
  std::thread([&] { ok = platform::SetClipboardText(text); }).join();
  return ok;
}

std::optional<std::string> GetOnThread() {
  std::optional<std::string> result;
  std::thread([&] {
    std::string text;
    if (platform::GetClipboardText(&text)) result = text;
  }).join();
  return result;
}

// Another client: converts CLIPBOARD to a target with plain Xlib and reads the reply.
class Client {
 public:
  explicit Client(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    property_ = XInternAtom(d_, "CLIENT_PROPERTY", False);
  }
  ~Client() { XCloseDisplay(d_); }
  Display* display() const { return d_; }
  Window window() const { return window_; }
  Atom Intern(const char* name) const { return XInternAtom(d_, name, False); }

  // The reply's type and bytes; type None when the owner refused.
  std::pair<Atom, std::string> Convert(Atom target) {
    XConvertSelection(d_, clipboard_, target, property_, window_, CurrentTime);
    XEvent event;
    XIfEvent(
        d_, &event, [](Display*, XEvent* e, XPointer) -> Bool { return e->type == SelectionNotify; }, nullptr);
    if (event.xselection.property == None) return {None, {}};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    std::string bytes;
    if (format == 8) bytes.assign(reinterpret_cast<char*>(data), count);
    if (format == 32) {
      for (unsigned long i = 0; i < count; ++i)
        bytes += XGetAtomName(d_, reinterpret_cast<Atom*>(data)[i]) + std::string(" ");
    }
    XFree(data);
    return {type, bytes};
  }

  // Takes the clipboard and never answers for it.
  void TakeClipboard() {
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
  Window window_;
  Atom clipboard_, property_;
};

class ClipboardX11 : public testing::Test {
 protected:
  testing_support::XvfbSession x_{"640x480x24"};
};

TEST_F(ClipboardX11, OtherClientsGetTheTextWeSetInEachForm) {
  Client client(x_.display());
  const std::string text = "h\xC3\xA9llo \xE2\x98\x83";  // "héllo" and a snowman
  ASSERT_TRUE(SetOnThread(text));

  EXPECT_EQ(client.Convert(client.Intern("UTF8_STRING")), std::make_pair(client.Intern("UTF8_STRING"), text));
  EXPECT_EQ(client.Convert(client.Intern("TEXT")).second, text);
  // Latin-1: the snowman has no place there.
  EXPECT_EQ(client.Convert(XA_STRING), std::make_pair(static_cast<Atom>(XA_STRING), std::string("h\xE9llo ?")));
  EXPECT_EQ(client.Convert(client.Intern("TARGETS")).second, "TARGETS UTF8_STRING TEXT STRING ");
  EXPECT_EQ(client.Convert(client.Intern("image/png")).first, static_cast<Atom>(None));

  // And a reader of our own on another connection.
  EXPECT_EQ(GetOnThread(), text);
  ASSERT_TRUE(SetOnThread("second"));
  EXPECT_EQ(GetOnThread(), "second");
}

TEST_F(ClipboardX11, ReadingWithoutAnOwnerOrAnswerGivesNothing) {
  EXPECT_EQ(GetOnThread(), std::nullopt);

  // Another program takes the clipboard from us and does not answer: the read gives up.
  ASSERT_TRUE(SetOnThread("ours"));
  Client client(x_.display());
  client.TakeClipboard();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetOnThread(), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::kClipboardReadTimeoutMs));

  // Taking it back works.
  ASSERT_TRUE(SetOnThread("back"));
  EXPECT_EQ(GetOnThread(), "back");
}

TEST_F(ClipboardX11, TheCyclePutsItsSnippetOnTheClipboardAndPastesWithCtrlV) {
  testing_support::RawListener listener(x_.display());
  ASSERT_TRUE(listener.ok());
  ClipboardCycle::Config config;
  config.enabled = true;
  config.snippets = {"No. {counter}"};
  config.counter = 7;
  config.paste = true;
  uint64_t position = 0;
  ClipboardCycle::PasteNext(position, config);

  std::vector<RawEvent> keys;
  for (const RawEvent& e : listener.Collect(500)) {
    if (e.type == XI_RawKeyPress || e.type == XI_RawKeyRelease) keys.push_back(e);
  }
  // Control_L is key code 37 and "v" 55 (evdev plus 8), all from the XTEST device.
  ASSERT_EQ(keys.size(), 4u);
  const int types[] = {XI_RawKeyPress, XI_RawKeyPress, XI_RawKeyRelease, XI_RawKeyRelease};
  const int codes[] = {37, 55, 55, 37};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(keys[i].type, types[i]) << i;
    EXPECT_EQ(keys[i].detail, codes[i]) << i;
    EXPECT_TRUE(keys[i].from_xtest) << i;
  }
  EXPECT_EQ(GetOnThread(), "No. 7");
}

}  // namespace
