// The web view's key codes against the program's key table, on the X server's own US keymap:
// every code a key of the keyboard can give has a name, every keyboard key of the table is given
// by its key, and away from the keypad's Num Lock keys the web view and the hooks agree.
#include "platform/linux/web_view_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "model/key_names.h"
#include "platform/linux/scan_evdev_table.h"
#include "xvfb_session.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using platform::web_view_keys::VirtualKeyOf;

class WebViewKeys : public testing::Test {
 protected:
  void SetUp() override {
    d_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(d_, nullptr);
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
    ASSERT_NE(syms, nullptr);
    for (int keycode = min; keycode <= max; ++keycode) {
      for (int i = 0; i < per; ++i) {
        if (const KeySym sym = syms[(keycode - min) * per + i]) keysyms_[static_cast<uint32_t>(keycode)].insert(sym);
      }
    }
    XFree(syms);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  // Every (key code, what it types) the keyboard can send: each key code with each keysym the
  // keymap gives it, and with none.
  std::vector<std::pair<uint32_t, uint32_t>> AllKeys() const {
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (uint32_t keycode = 0; keycode < 256; ++keycode) {
      keys.emplace_back(keycode, NoSymbol);
      const auto it = keysyms_.find(keycode);
      if (it == keysyms_.end()) continue;
      for (const KeySym sym : it->second) keys.emplace_back(keycode, static_cast<uint32_t>(sym));
    }
    return keys;
  }

  testing_support::XvfbSession x_{"640x480x24"};
  Display* d_ = nullptr;
  std::map<uint32_t, std::set<KeySym>> keysyms_;
};

TEST_F(WebViewKeys, EveryCodeAKeyGivesIsNamedAndAgreesWithTheHooks) {
  std::set<uint32_t> named;
  for (const KeyNames::Row& row : KeyNames::Table()) named.insert(row.vk);
  for (const auto& [keycode, sym] : AllKeys()) {
    const uint16_t vk = VirtualKeyOf(keycode, sym);
    if (vk != 0) {
      EXPECT_TRUE(named.contains(vk)) << "key code " << keycode << " gives unnamed code " << vk;
    }
    uint32_t scan = 0;
    const uint32_t hook_vk = platform::scan_evdev::KeycodeToVk(keycode, &scan);
    if (platform::web_view_keys::NumpadVkOf(scan) == 0) {
      EXPECT_EQ(vk, hook_vk) << "key code " << keycode << ", keysym " << sym;
    }
  }
}

TEST_F(WebViewKeys, EveryKeyboardKeyOfTheTableIsGivenByItsKey) {
  for (const KeyNames::Row& row : KeyNames::Table()) {
    // The mouse, the wheel and keys no keyboard here has carry no scan code; a modifier is
    // always reported with its side, as the hooks report it.
    if (row.scan == 0 || row.vk == 0x10 || row.vk == 0x11 || row.vk == 0x12) continue;
    const uint32_t low = row.scan & 0xFFu;
    const bool extended = (row.scan & 0xFF00u) == 0xE000u;
    const uint32_t evdev =
        extended ? platform::scan_evdev::kExtendedScanToEvdev[low] : platform::scan_evdev::kScanToEvdev[low];
    ASSERT_NE(evdev, 0u) << row.name << ": no key code for scan code " << row.scan;
    const uint32_t keycode = evdev + 8;
    bool given = VirtualKeyOf(keycode, NoSymbol) == row.vk;
    for (const KeySym sym : keysyms_[keycode]) given |= VirtualKeyOf(keycode, static_cast<uint32_t>(sym)) == row.vk;
    EXPECT_TRUE(given) << row.name << " (" << row.vk << ") is not given by key code " << keycode;
  }
}

// What the page's key filter sees on the US layout for the keys it stops and their neighbours:
// a key found by one keysym it types, pressed while it types another.
TEST_F(WebViewKeys, UsLayoutKeysAndTheKeypadsNumLock) {
  struct Case {
    KeySym key, types;
    uint16_t vk;
  };
  constexpr Case kCases[] = {
      {XK_p, XK_p, 'P'},
      {XK_p, XK_P, 'P'},
      {XK_0, XK_0, '0'},
      {XK_0, XK_parenright, '0'},  // with Shift it is still the 0 key
      {XK_equal, XK_plus, 0xBB},
      {XK_minus, XK_minus, 0xBD},
      {XK_F5, XK_F5, 0x74},
      {XK_F12, XK_F12, 0x7B},
      {XK_Tab, XK_ISO_Left_Tab, 0x09},
      {XK_Shift_R, XK_Shift_R, 0xA1},
      {XK_Control_R, XK_Control_R, 0xA3},
      {XK_Alt_R, XK_Alt_R, 0xA5},
      {XK_Menu, XK_Menu, 0x5D},
      {XK_KP_Add, XK_KP_Add, 0x6B},
      {XK_KP_Subtract, XK_KP_Subtract, 0x6D},
      {XK_KP_Enter, XK_KP_Enter, 0x0D},
      // The keypad's digit keys follow Num Lock: with it the digit, without it the movement.
      {XK_KP_Insert, XK_KP_0, 0x60},
      {XK_KP_Insert, XK_KP_Insert, 0x2D},
      {XK_KP_Begin, XK_KP_5, 0x65},
      {XK_KP_Begin, XK_KP_Begin, 0x0C},
      {XK_KP_Home, XK_KP_7, 0x67},
      {XK_KP_Home, XK_KP_Home, 0x24},
      {XK_KP_Delete, XK_KP_Decimal, 0x6E},
      {XK_KP_Delete, XK_KP_Delete, 0x2E},
  };
  for (const Case& c : kCases) {
    const KeyCode keycode = XKeysymToKeycode(d_, c.key);
    ASSERT_NE(keycode, 0) << XKeysymToString(c.key);
    EXPECT_EQ(VirtualKeyOf(keycode, static_cast<uint32_t>(c.types)), c.vk)
        << XKeysymToString(c.key) << " typing " << XKeysymToString(c.types);
  }
}

}  // namespace
