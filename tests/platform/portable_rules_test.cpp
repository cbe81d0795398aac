// Texts on their way into the page: UTF-8 checks, JSON checks and the script string literal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/device_key_view.h"
#include "platform/screen.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace {

TEST(WebText, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // é € 😀
      {"\xE2\x80\xA8\xE2\x80\xA9", true},                // U+2028, U+2029
      {"\xC3", false},                                   // cut short
      {"\xC3\x28", false},                               // bad continuation
      {"\x80", false},                                   // lone continuation
      {"\xC0\xAF", false},                               // overlong "/"
      {"\xE0\x80\xAF", false},                           // overlong, three bytes
      {"\xED\xA0\x80", false},                           // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                       // past U+10FFFF
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(WebText, StringLiteralEscapesEverythingThatCouldEndItOrTheScript) {
  struct Case {
    std::string text, literal;
  };
  const Case cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\xE2\x80\xA8x\xE2\x80\xA9", R"("\u2028x\u2029")"},
      {"</script><!--", R"("\u003c/script>\u003c!--")"},
      {"\xE2\x82\xAC <b>", "\"\xE2\x82\xAC <b>\""},  // other text stays as it is
  };
  for (const Case& c : cases) {
    const auto literal = platform::JsStringLiteral(c.text);
    ASSERT_TRUE(literal) << c.text;
    EXPECT_EQ(*literal, c.literal);
    // Script string literals and JSON strings agree on these escapes: reading it back as JSON
    // gives the text again.
    EXPECT_EQ(nlohmann::json::parse(*literal).get<std::string>(), c.text);
  }
  EXPECT_FALSE(platform::JsStringLiteral("\xC3\x28"));
}

TEST(WebText, OnlyOneValidJsonValueMayBePosted) {
  EXPECT_EQ(platform::CheckWebMessage(R"({"type":"state","n":1})"), 0);
  EXPECT_EQ(platform::CheckWebMessage(" [1,2] "), 0);
  EXPECT_EQ(platform::CheckWebMessage(""), platform::kErrMessageNotJson);
  EXPECT_EQ(platform::CheckWebMessage(R"({"a":1})"
                                      R"({"b":2})"),
            platform::kErrMessageNotJson);
  EXPECT_EQ(platform::CheckWebMessage(R"x({"a":1}); alert(1))x"), platform::kErrMessageNotJson);
  EXPECT_EQ(platform::CheckWebMessage("{\"a\":\"\xC3\x28\"}"), platform::kErrMessageNotUtf8);
}

}  // namespace

namespace {

TEST(NearestRect, MostOverlapElseClosestElseNone) {
  const std::vector<platform::Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {0, 1080, 1920, 2160}};
  struct Case {
    platform::Rect rect;
    int index;
  };
  const Case cases[] = {
      {{100, 100, 900, 500}, 0},      // inside the first
      {{1800, 100, 2600, 500}, 1},    // mostly on the second
      {{1000, 1000, 1800, 1400}, 2},  // mostly on the third
      {{5000, 100, 5800, 500}, 1},    // off to the right: the second is closest
      {{100, 3000, 900, 3400}, 2},    // far below: the third
      {{-900, -900, -100, -500}, 0},  // above and left: the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::NearestRectIndex(c.rect, monitors), c.index) << c.rect.left << "," << c.rect.top;
  }
  EXPECT_EQ(platform::NearestRectIndex({0, 0, 10, 10}, {}), -1);
}

}  // namespace

namespace {

// The hook layer's view of the physical keys: an event it already told is not told again, and
// what it doubts is brought back to what the devices report.
TEST(DeviceKeyView, EventsAreToldOnceAndDoubtsFollowTheDevices) {
  platform::DeviceKeyView view;
  // A press seen from its device, then the copy a grab of it brings: told once.
  EXPECT_TRUE(view.Note(74, true));
  EXPECT_FALSE(view.Note(74, true));
  // Its release, while the grab was still pending, comes from the device alone: told.
  EXPECT_TRUE(view.Note(74, false));
  EXPECT_FALSE(view.Note(74, false));
  EXPECT_FALSE(view.AnyDown());
  EXPECT_FALSE(view.Note(-1, true));
  EXPECT_FALSE(view.Note(256, true));

  // A release that never came as an event, and a key held before anyone listened.
  view.Note(74, true);
  view.Note(50, true);
  std::bitset<256> devices;
  devices.set(50);
  devices.set(38);
  const auto events = view.Reconcile(devices);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(74, false));
  EXPECT_EQ(events[1], std::make_pair(38, true));
  EXPECT_TRUE(view.Reconcile(devices).empty());
  EXPECT_FALSE(view.Note(38, true));
}

TEST(VirtualScreen, BoundsEveryMonitorAndTakesTheMarkedPrimary) {
  using platform::Monitor;
  using platform::Rect;
  struct Case {
    std::vector<Monitor> monitors;
    Rect bounds, primary;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{{"A", 0, 0, 1920, 1080, true}}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      // A monitor left of and above the primary one: the virtual screen starts below zero.
      {{{"L", -1280, -200, 0, 824, false}, {"P", 0, 0, 1920, 1080, true}},
       {-1280, -200, 1920, 1080},
       {0, 0, 1920, 1080}},
      // None marked: the first is the primary monitor.
      {{{"B", 1920, 0, 3840, 1200, false}, {"A", 0, 0, 1920, 1080, false}}, {0, 0, 3840, 1200}, {1920, 0, 3840, 1200}},
  };
  for (const Case& c : cases) {
    const platform::VirtualScreen v = platform::DescribeVirtualScreen(c.monitors);
    EXPECT_EQ(v.bounds, c.bounds) << c.monitors.size();
    EXPECT_EQ(v.primary, c.primary) << c.monitors.size();
  }
}

TEST(VirtualScreen, AbsoluteCoordinatesSpanTheAreaEndToEnd) {
  struct Case {
    int32_t value, low, high, pixel;
  };
  constexpr Case kCases[] = {
      {0, 0, 1920, 0},         {65535, 0, 1920, 1919},     {32768, 0, 1920, 960},
      {0, -1280, 1920, -1280}, {65535, -1280, 1920, 1919}, {34, 0, 1920, 1},  // 0.995 rounds up
  };
  for (const Case& c : kCases) EXPECT_EQ(platform::PixelOfAbsolute(c.value, c.low, c.high), c.pixel) << c.value;
}

}  // namespace
