// Typed text on a real X server: what a focused window receives, read as the window reads it,
// and how often the typing changed the keyboard map that every client must read again.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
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
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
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
// notices of one of them, the Xvfb keyboard. The user's own keys are pressed on that device.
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
    if (xvfb_keyboard_ >= 0) user_keyboard_ = XOpenDevice(d_, static_cast<XID>(xvfb_keyboard_));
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
    if (user_keyboard_) XCloseDevice(d_, user_keyboard_);
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return window_ != 0 && user_keyboard_ != nullptr; }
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
  unsigned Mods() { return State().mods; }
  XkbStateRec State() {
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    return state;
  }

  // The user's own key on the Xvfb keyboard, by its keysym.
  void UserKey(KeySym sym, bool down) {
    XTestFakeDeviceKeyEvent(d_, user_keyboard_, XKeysymToKeycode(d_, sym), down, nullptr, 0, 0);
    XSync(d_, False);
  }
  void UserTap(KeySym sym) {
    UserKey(sym, true);
    UserKey(sym, false);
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
  XDevice* user_keyboard_ = nullptr;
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

// The characters a text's UTF-8 holds.
std::u32string Characters(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// What the user holds and has locked does not change what is typed, nor does typing change it.
// The texts: characters the map lacks (some with a case, one without a keysym of its own for
// it), characters on the shifted level, letters on the US keys.
TEST(TypingX11, LocksAndTheUsersShiftNeverChangeWhatIsTyped) {
  testing_support::XvfbSession x("1024x768x24");
  TypingTarget target(x.display());
  ASSERT_TRUE(target.ok());
  const std::string kTexts[] = {
      "\xC3\xA9\xE2\x82\xAC\xC3\xB1\xE2\x9C\x93\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xC3\x9F",  // é€ñ✓日本語ß
      "\xC3\x9Cn\xC3\xAF"
      "c\xC3\xB6"
      "d\xC3\xA9",                         // Ünïcödé
      "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t",  // Tiếng Việt
      "Hello Tavrin 42!",
      "a lower-case text, typed while the user holds shift",
  };
  const unsigned num_lock = XkbKeysymToModifiers(target.display(), XK_Num_Lock);
  struct UserState {
    const char* name;
    bool caps_lock, shift;
  };
  constexpr UserState kStates[] = {{"Caps Lock and Num Lock on", true, false},
                                   {"Shift held", false, true},
                                   {"Shift held with Caps Lock on", true, true}};
  for (const UserState& user : kStates) {
    SCOPED_TRACE(user.name);
    if (user.caps_lock) target.UserTap(XK_Caps_Lock);
    if (!user.shift) target.UserTap(XK_Num_Lock);
    if (user.shift) target.UserKey(XK_Shift_L, true);
    const XkbStateRec set = target.State();
    target.Drain();
    target.TakeText();
    target.TakeMapChanges();
    for (const std::string& text : kTexts) {
      Type(text);
      target.Drain();
      EXPECT_EQ(target.TakeText(), Characters(text));
      EXPECT_LE(target.TakeMapChanges(), 1) << "changes of the map for one text";
    }
    const XkbStateRec after = target.State();
    EXPECT_EQ(after.locked_mods, set.locked_mods);
    EXPECT_EQ(after.mods, set.mods) << "the user's Shift still down, nothing of ours left down";
    if (user.shift) target.UserKey(XK_Shift_L, false);
    if (user.caps_lock) target.UserTap(XK_Caps_Lock);
    if (!user.shift) target.UserTap(XK_Num_Lock);
    EXPECT_EQ(target.Mods(), 0u);
    (void)num_lock;
  }
  platform::ReleaseTypingKeys();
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

// Every key code's symbols, as the server has them now.
std::map<int, std::vector<KeySym>> KeyboardMap(Display* d) {
  int low = 0, high = 0, per_code = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per_code);
  std::map<int, std::vector<KeySym>> map;
  for (int code = low; code <= high; ++code) {
    const KeySym* key = syms + (code - low) * per_code;
    map[code].assign(key, key + per_code);
  }
  XFree(syms);
  return map;
}

bool Bound(const std::vector<KeySym>& key) {
  return std::any_of(key.begin(), key.end(), [](KeySym s) { return s != NoSymbol; });
}

// A run killed with characters bound for typing leaves them bound in the X server; the next start
// takes back those bindings, and only those: the user's own changes of the map since stay.
TEST(TypingX11, TheNextStartTakesBackWhatAKilledRunBound) {
  testing_support::XvfbSession x("1024x768x24");
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const auto before = KeyboardMap(d);

  pid_t run = 0;
  char path[] = TAVRIN_TYPING_KILLED_RUN;
  char* argv[] = {path, nullptr};
  ASSERT_EQ(posix_spawn(&run, path, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // The run's three characters are bound; the user then binds a character of their own to one
  // of those key codes and another to an empty one.
  std::vector<int> bound, empty;
  for (const auto& [code, key] : KeyboardMap(d)) {
    if (Bound(key) && !Bound(before.at(code))) bound.push_back(code);
    if (!Bound(key)) empty.push_back(code);
  }
  ASSERT_EQ(bound.size(), 3u);
  ASSERT_FALSE(empty.empty());
  KeySym snowman = xkb_utf32_to_keysym(0x2603), umbrella = xkb_utf32_to_keysym(0x2602);
  XChangeKeyboardMapping(d, bound[0], 1, &snowman, 1);
  XChangeKeyboardMapping(d, empty[0], 1, &umbrella, 1);
  XSync(d, False);
  const auto users = KeyboardMap(d);

  platform::ReleaseTypingKeys();  // as the start-up calls it
  auto expected = before;
  expected[bound[0]] = users.at(bound[0]);
  expected[empty[0]] = users.at(empty[0]);
  const auto after = KeyboardMap(d);
  for (const auto& [code, key] : expected) EXPECT_EQ(after.at(code), key) << "key code " << code;
  XCloseDisplay(d);
}

}  // namespace
