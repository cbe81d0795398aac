// Typed text on a real X server: what a focused window receives, read as the window reads it,
// and how often the typing changed the keyboard map that every client must read again.
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input.h"
#include "sequence/seq_play.h"
#include "xvfb_session.h"

// Last: Xlib defines macros (None, Bool, KeyPress) that clash with other names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <xkbcommon/xkbcommon.h>

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Typing {
  std::string text;
  int char_delay_ms = 0;
  int start_after_ms = 0;  // a Delay step first
};

// Types each text with one TypeText step of a run of its own, the runs started together, and
// waits for them to end.
void TypeAtOnce(const std::vector<Typing>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    SeqAction type;
    type.type = SeqActionType::TypeText;
    type.text_to_type = texts[i].text;
    type.type_char_delay_ms = texts[i].char_delay_ms;
    Sequence s;
    s.id = "typing-" + std::to_string(i);
    if (texts[i].start_after_ms > 0) {
      SeqAction delay;
      delay.type = SeqActionType::Delay;
      delay.delay_ms = texts[i].start_after_ms;
      s.actions.push_back(delay);
    }
    s.actions.push_back(type);
    SeqPlay::StartWith(std::move(s));
  }
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 0 && !SeqPlay::AnyRunning(); }, 30000));
  SeqPlay::StopAll();
}

// Types the text with one TypeText step of a run, at once, and waits for the run to end.
void Type(const std::string& text) { TypeAtOnce({{text}}); }

// A window with the keyboard focus that keeps the key presses it gets, and counts the changes of
// the keyboard map that its client is told of. One change comes as a notice for each keyboard
// device (the core keyboard's twice after a change through XKB): the changes are counted by the
// notices of one of them, the Xvfb keyboard.
class TypingTarget {
 public:
  explicit TypingTarget(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!d_ || !XkbQueryExtension(d_, &opcode, &xkb_event_, &error, &major, &minor)) return;
    XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (std::string(info[i].name) == "Xvfb keyboard") xvfb_keyboard_ = info[i].deviceid;
    }
    XIFreeDeviceInfo(info);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 300, 200, 0, 0, 0);
    XSelectInput(d_, window_, KeyPressMask);
    XMapRaised(d_, window_);
    XSync(d_, False);
    XWindowAttributes attributes{};
    WaitFor([&] { return XGetWindowAttributes(d_, window_, &attributes) && attributes.map_state == IsViewable; });
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~TypingTarget() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return window_ != 0 && xvfb_keyboard_ >= 0; }
  Display* display() const { return d_; }

  // Takes what has come in, while `busy` says more is coming and until nothing more comes for a
  // while. Each press is read as it comes, as an Xlib client reads it (Caps Lock included), with
  // the map the client has then: a key code may be bound to another character later on.
  void Drain(const std::atomic<bool>* busy = nullptr) {
    pollfd fd{ConnectionNumber(d_), POLLIN, 0};
    do {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == KeyPress) Read(e.xkey);
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (e.type == xkb_event_ && reinterpret_cast<XkbAnyEvent*>(&e)->xkb_type == XkbMapNotify &&
            reinterpret_cast<XkbMapNotifyEvent*>(&e)->device == xvfb_keyboard_) {
          ++map_changes_;
        }
      }
    } while (poll(&fd, 1, busy && busy->load() ? 5 : 400) > 0 || (busy && busy->load()));
  }

  // The characters read so far; then forgotten.
  std::u32string TakeText() { return std::exchange(text_, {}); }
  int TakeMapChanges() { return std::exchange(map_changes_, 0); }

  // The modifiers in effect now: none once typing has let its keys go.
  unsigned Mods() {
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    return state.mods;
  }

 private:
  void Read(XKeyEvent& press) {
    KeySym sym = NoSymbol;
    char bytes[16];
    XLookupString(&press, bytes, sizeof bytes, &sym, nullptr);
    if (const uint32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym))) text_.push_back(c);
  }

  Display* d_;
  int xkb_event_ = -1;
  Window window_ = 0;
  std::u32string text_;
  int xvfb_keyboard_ = -1;
  int map_changes_ = 0;
};

// Loads a keyboard layout from the server's own keymap files, as a desktop's settings would.
bool UseLayout(Display* d, const char* symbols) {
  XkbComponentNamesRec names{};
  names.keycodes = const_cast<char*>("evdev+aliases(qwerty)");
  names.types = const_cast<char*>("complete");
  names.compat = const_cast<char*>("complete");
  names.symbols = const_cast<char*>(symbols);
  XkbDescPtr xkb = XkbGetKeyboardByName(d, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                        XkbGBN_AllComponentsMask, True);
  if (!xkb) return false;
  XkbFreeKeyboard(xkb, 0, True);
  XSync(d, False);
  return true;
}

TEST(TypingX11, CharactersComeFromTheirKeysAtAnyLevelAndOnlyMissingOnesChangeTheMap) {
  testing_support::XvfbSession x("1024x768x24");
  TypingTarget target(x.display());
  ASSERT_TRUE(target.ok());

  // Capitals and symbols on the shifted level of the US layout: no change of the map.
  Type("Hello Tavrin 42!\n");
  target.Drain();
  EXPECT_EQ(target.TakeText(), U"Hello Tavrin 42!\r");
  EXPECT_EQ(target.TakeMapChanges(), 0);
  EXPECT_EQ(target.Mods(), 0u) << "no shift left down";

  // Characters the map lacks: bound for the whole text in one change (the check mark and the
  // emoji far apart), and still bound for the next text.
  const std::string check = "\xE2\x9C\x93", emoji = "\xF0\x9F\x98\x80";
  Type("a" + check + std::string(30, 'b') + emoji + "C" + check);
  target.Drain();
  EXPECT_EQ(target.TakeText(), U"a\u2713" + std::u32string(30, U'b') + U"\U0001F600C\u2713");
  EXPECT_EQ(target.TakeMapChanges(), 1);
  Type(emoji + check);
  target.Drain();
  EXPECT_EQ(target.TakeText(), U"\U0001F600\u2713");
  EXPECT_EQ(target.TakeMapChanges(), 0);

  // The level-3 shift of a German layout, whose map has these characters: again no change.
  ASSERT_TRUE(UseLayout(target.display(), "pc+de+inet(evdev)"));
  target.Drain();
  target.TakeMapChanges();
  Type("Gr\xC3\xBC\xC3\x9F" "e @{\xE2\x82\xAC} Z");
  target.Drain();
  EXPECT_EQ(target.TakeText(), U"Gr\u00FC\u00DFe @{\u20AC} Z");
  EXPECT_EQ(target.TakeMapChanges(), 0);
  EXPECT_EQ(target.Mods(), 0u);

  // At the end the keys bound for typing are emptied, in one change.
  Type(check);
  target.Drain();
  EXPECT_EQ(target.TakeText(), U"\u2713");
  EXPECT_EQ(target.TakeMapChanges(), 1);
  platform::ReleaseTypingKeys();
  target.Drain();
  EXPECT_EQ(target.TakeMapChanges(), 1);
  int low = 0, high = 0, per_code = 0;
  XDisplayKeycodes(target.display(), &low, &high);
  KeySym* syms = XGetKeyboardMapping(target.display(), static_cast<KeyCode>(low), high - low + 1, &per_code);
  ASSERT_NE(syms, nullptr);
  const KeySym check_sym = xkb_utf32_to_keysym(0x2713);
  for (int i = 0; i < (high - low + 1) * per_code; ++i) EXPECT_NE(syms[i], check_sym) << "key code " << low + i / per_code;
  XFree(syms);
}

// Two runs that type at once, with more characters the map lacks between them than the keyboard
// has empty key codes (19 on Xvfb's): each run's characters come out as its text has them, none
// of the other's in their place.
TEST(TypingX11, RunsTypingAtOnceKeepTheirCharactersWhenSpareCodesRunOut) {
  testing_support::XvfbSession x("1024x768x24");
  TypingTarget target(x.display());
  ASSERT_TRUE(target.ok());
  // Twelve ideographs typed one by one with a pause, twelve Greek letters typed at once (at most
  // six different ones in each slice the run sends).
  const std::u32string ideographs = U"\u65E5\u672C\u8A9E\u6F22\u5B57\u6587\u66F8\u5C71\u5DDD\u82B1\u6708\u96EA";
  const std::u32string greek = U"\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6\u03B7\u03B8\u03B9\u03BA\u03BB\u03BC";
  auto utf8 = [](const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
      if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      }
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  std::u32string first, second;
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 0; i < ideographs.size(); ++i) first += ideographs[(i * 5 + static_cast<size_t>(round)) % 12];
    for (size_t slice = 0; slice < 4; ++slice) {
      for (size_t i = 0; i < 8; ++i) second += greek[(slice * 3 + static_cast<size_t>(round) + i % 6) % 12];
    }
  }
  // Read while the runs type, as a program does: each press with the map of that moment.
  std::atomic<bool> typing{true};
  std::thread reader([&] { target.Drain(&typing); });
  TypeAtOnce({{utf8(first), 1}, {utf8(second), 0, 40}});
  typing = false;
  reader.join();
  const std::u32string typed = target.TakeText();
  auto only = [&](const std::u32string& set) {
    std::u32string kept;
    for (const char32_t c : typed) {
      if (set.find(c) != std::u32string::npos) kept.push_back(c);
    }
    return kept;
  };
  EXPECT_EQ(only(ideographs), first);
  EXPECT_EQ(only(greek), second);
  EXPECT_EQ(typed.size(), first.size() + second.size());
  platform::ReleaseTypingKeys();
}

}  // namespace
