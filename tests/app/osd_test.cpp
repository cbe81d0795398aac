// The on-screen displays on the fake desktop: colours, the monitor and anchor rules, the
// clicks-per-second display's hiding, layout and bar, and the sequence display's rows, layout
// and placement.
#include "app/osd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cps_osd.h"
#include "app/main_window.h"
#include "app/region_pick.h"
#include "app/seq_activity_osd.h"
#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/input_sender.h"
#include "engine/tick_clock.h"
#include "model/global_config.h"
#include "platform/fake/fake_platform.h"
#include "platform/window.h"
#include "sequence/click_pick.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "store/seq_library.h"
#include "store/store.h"

namespace {

namespace fake = platform::fake;
using platform::DrawOp;
using platform::Rect;

const std::string kDot = "\xC2\xB7";  // U+00B7 MIDDLE DOT

class OsdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    GlobalConfig::Reset();
    g_seq_library.Reset();
    g_click_stats.Reset();
    ClickEngine::running = false;
    Osd::Reset();
    CpsOsd::Reset();
    SeqActivityOsd::Reset();
    saved_tsc_hz_ = g_tick_clock.tsc_hz;
    Store::instance = std::make_unique<Store>();
    ASSERT_TRUE(platform::InitUi());
    Osd::CreateFonts();
    Osd::ApplyColors();
  }
  void TearDown() override {
    SeqPlay::testing::ClearRuns();
    Store::instance.reset();
    ClickEngine::running = false;
    g_click_stats.Reset();
    g_tick_clock.tsc_hz = saved_tsc_hz_;
    MainWindow::Reset();
  }

  void EditProfile(const std::function<void(ProfileSettings&)>& edit) {
    Profile p = Store::instance->CopyCurrentProfile();
    edit(p.cfg);
    Store::instance->UpdateCurrentProfile(p);
  }

  static fake::FakeDisplay Display(platform::WindowId id) {
    const auto d = fake::GetFakeDisplay(id);
    EXPECT_TRUE(d.has_value());
    return d.value_or(fake::FakeDisplay{});
  }

  // Another program's window in front, covering rect.
  static void OtherWindowInFront(Rect rect) {
    fake::FakeOtherWindow w;
    w.id = 4000;
    w.pid = 4321;
    fake::AddWindow(w);
    fake::SetWindowRect(w.id, rect);
    fake::SetForegroundWindow(w.id);
  }

  int64_t saved_tsc_hz_ = 0;

  // `count` clicks of one output just now, as the engine records them.
  static void Clicks(int count) {
    g_click_stats.output_count = 1;
    for (int i = 0; i < count; ++i) g_click_stats.RecordClick(0);
  }
};

std::vector<std::string> Texts(const platform::DisplayPicture& picture) {
  std::vector<std::string> texts;
  for (const DrawOp& op : picture.ops) {
    if (op.kind == DrawOp::Kind::kText) texts.push_back(op.text);
  }
  return texts;
}

// ---- Colours ----

TEST_F(OsdTest, ColoursComeFromTheProfileThenThePageOverrides) {
  Osd::Reset();
  EXPECT_EQ(Osd::cps_colors.bg, 0x000000u);
  EXPECT_EQ(Osd::cps_colors.accent, 0xFFFFFFu);
  EXPECT_EQ(Osd::cps_colors.alpha, 220);

  EditProfile([](ProfileSettings& c) {
    c.ct_accent = "#FF0000";
    c.ct_bg = "#102030";
    c.ct_tp = "#a0B0c0";
    c.overlay_opacity = 0.5f;
  });
  Osd::ApplyColors();
  EXPECT_EQ(Osd::cps_colors.accent, 0x0000FFu);  // red as a COLORREF
  EXPECT_EQ(Osd::cps_colors.bg, 0x302010u);
  EXPECT_EQ(Osd::cps_colors.text, 0xC0B0A0u);
  EXPECT_EQ(Osd::cps_colors.alpha, 122);  // 0.5 x 245, truncated

  Osd::SetPageOverrides("#00FF00", "", "not a colour", "F6");
  Osd::ApplyColors();
  EXPECT_EQ(Osd::cps_colors.accent, 0x00FF00u);
  EXPECT_EQ(Osd::cps_colors.bg, 0x302010u);    // no override given
  EXPECT_EQ(Osd::cps_colors.text, 0xC0B0A0u);  // an override that is no colour is ignored
  EXPECT_EQ(Osd::hotkey_text, "F6");
  Osd::SetPageOverrides("", "", "", "");
  EXPECT_EQ(Osd::accent_color, "#00FF00");  // empty colours leave the overrides
  EXPECT_EQ(Osd::hotkey_text, "");          // the hotkey text is always taken

  EXPECT_EQ(Osd::seq_colors.accent, Osd::cps_colors.accent);
  EXPECT_EQ(Osd::seq_colors.alpha, Osd::cps_colors.alpha);
}

TEST_F(OsdTest, OpacityAndColourTextLimits) {
  struct Case {
    float opacity;
    int alpha;
  };
  for (const Case c : {Case{1.0f, 245}, Case{2.0f, 245}, Case{0.0f, 0}, Case{-1.0f, 0}, Case{0.999f, 244}}) {
    EditProfile([&](ProfileSettings& s) { s.overlay_opacity = c.opacity; });
    Osd::ApplyColors();
    EXPECT_EQ(Osd::cps_colors.alpha, c.alpha) << c.opacity;
  }
  Store::instance.reset();
  Osd::ApplyColors();
  EXPECT_EQ(Osd::cps_colors.alpha, 245);
  EXPECT_EQ(Osd::cps_colors.accent, 0xFFFFFFu);

  for (const char* bad : {"", "#FF000", "#FF00000", "FF00000", "#GG0000", "#FF 000", "#-10000"}) {
    EXPECT_FALSE(Osd::ParseColor(bad).has_value()) << bad;
  }
  EXPECT_EQ(Osd::ParseColor("#0a0B0c"), 0x0C0B0Au);
}

// ---- Monitors and anchors ----

TEST_F(OsdTest, PickMonitorFallsBackFromTargetToRedirectToPrimary) {
  const std::vector<MonitorInfo> monitors = {
      {"HDMI-1", "", {-1280, 0, 0, 1024}, false},
      {"DP-1", "", {0, 0, 1920, 1080}, true},
      {"DP-2", "", {1920, 0, 4480, 1440}, false},
  };
  struct Case {
    const char* target;
    bool redirect;
    const char* redirect_target;
    int32_t left;
  };
  const Case kCases[] = {
      {"DP-2", false, "", 1920},    {"HDMI-1", true, "DP-2", -1280},  // the target wins
      {"gone", true, "DP-2", 1920}, {"gone", true, "gone too", 0},
      {"gone", false, "DP-2", 0},   {"", true, "HDMI-1", -1280},
      {"", false, "", 0},
  };
  for (const Case& c : kCases) {
    const auto picked = Osd::PickMonitorFrom(monitors, c.target, c.redirect, c.redirect_target);
    ASSERT_TRUE(picked.has_value()) << c.target;
    EXPECT_EQ(picked->left, c.left) << c.target << " / " << c.redirect_target;
  }
  EXPECT_FALSE(Osd::PickMonitorFrom({}, "DP-1", true, "DP-1").has_value());
  // Without a monitor marked primary, the one holding (0, 0).
  const std::vector<MonitorInfo> unmarked = {{"A", "", {1920, 0, 3840, 1080}, false},
                                             {"B", "", {0, 0, 1920, 1080}, false}};
  EXPECT_EQ(Osd::PickMonitorFrom(unmarked, "", false, "")->left, 0);
}

TEST_F(OsdTest, AnchorsOnTheMonitor) {
  const MonitorInfo::Rect m{100, 50, 1101, 851};  // odd sizes show the truncating division
  struct Case {
    int32_t x, y;
    Osd::OtherNegative other;
    int32_t px, py;
  };
  using enum Osd::OtherNegative;
  const Case kCases[] = {
      {0, 0, kNearEdge, 100, 50},
      {25, 7, kFarEdge, 125, 57},
      {-1000, -1010, kNearEdge, 116, 66},
      {-1001, -1011, kNearEdge, 100 + 500 - 55, 50 + 400 - 16},
      {-1002, -1012, kNearEdge, 1101 - 110 - 16, 851 - 32 - 16},
      {-1, -5, kNearEdge, 116, 66},  // other negatives: near edges for the rate display
      {-1, -5, kFarEdge, 975, 803},  // and far edges for the sequence display
      {-1000, -1012, kFarEdge, 116, 803},
  };
  for (const Case& c : kCases) {
    const platform::Point p = Osd::AnchorPoint(m, c.x, c.y, 110, 32, c.other);
    EXPECT_EQ(p.x, c.px) << c.x;
    EXPECT_EQ(p.y, c.py) << c.y;
  }
}

TEST_F(OsdTest, FullScreenTestCountsTheWindowFrame) {
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}});
  OtherWindowInFront({0, 24, 1920, 1080});
  EXPECT_FALSE(Osd::IsOtherAppFullscreen());
  fake::SetWindowFrameRect(4000, Rect{0, 0, 1920, 1080});
  EXPECT_TRUE(Osd::IsOtherAppFullscreen());
}

// ---- The clicks-per-second display ----

TEST_F(OsdTest, CpsDisplayAppearsAtItsAnchorAndFollowsTheLastPaintedSize) {
  CpsOsd::Update(true, true, false, -1002, -1012);
  const platform::WindowId id = CpsOsd::state.window;
  ASSERT_NE(id, 0u);
  fake::FakeDisplay d = Display(id);
  // Placed with 110 x 32 before the first paint: 16 pixels from the right and bottom edges.
  EXPECT_EQ(d.rect.left, 1920 - 110 - 16);
  EXPECT_EQ(d.rect.top, 1080 - 32 - 16);
  EXPECT_TRUE(d.visible);
  EXPECT_EQ(d.alpha, 245);
  // Fake fonts: "0.0" is 3 x 11 wide, 21 high; "cps" 3 x 6. The content is at least 96 wide.
  EXPECT_EQ(d.rect.Width(), 96 + 28);
  EXPECT_EQ(d.rect.Height(), 21 + 29);
  EXPECT_EQ(d.corner.x, 12);

  CpsOsd::Update(true, true, false, -1002, -1012);
  d = Display(id);
  EXPECT_EQ(d.rect.left, 1920 - 124 - 16);
  EXPECT_EQ(d.rect.top, 1080 - 50 - 16);
}

TEST_F(OsdTest, CpsDisplayHidesAsTheRulesSay) {
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}});
  InputSender::SetOwnWindow(77);
  CpsOsd::Update(true, false, false, -1001, -1010);
  const platform::WindowId id = CpsOsd::state.window;
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(platform::IsDisplayWindowVisible(id));

  CpsOsd::Update(false, true, true, -1001, -1010);
  EXPECT_FALSE(platform::IsDisplayWindowVisible(id));

  // Our own window in front hides it unless it shows always.
  fake::SetForegroundWindow(77);
  CpsOsd::Update(true, false, false, -1001, -1010);
  EXPECT_FALSE(platform::IsDisplayWindowVisible(id));
  CpsOsd::Update(true, true, false, -1001, -1010);
  EXPECT_TRUE(platform::IsDisplayWindowVisible(id));

  // A full-screen game hides it while the clicker is off, not while it runs.
  OtherWindowInFront({0, 0, 1920, 1080});
  CpsOsd::Update(true, false, false, -1001, -1010);
  EXPECT_FALSE(platform::IsDisplayWindowVisible(id));
  CpsOsd::Update(true, false, true, -1001, -1010);
  EXPECT_TRUE(platform::IsDisplayWindowVisible(id));
  EXPECT_EQ(fake::DisplayWindows().size(), 1u);  // hidden and shown, never made twice
}

TEST_F(OsdTest, CpsDisplayCreationFailureIsRetried) {
  fake::SetDisplayCreationFails(true);
  CpsOsd::Update(true, true, false, 0, 0);
  EXPECT_EQ(CpsOsd::state.window, 0u);
  fake::SetDisplayCreationFails(false);
  CpsOsd::Update(true, true, false, 0, 0);
  EXPECT_NE(CpsOsd::state.window, 0u);
}

TEST_F(OsdTest, CpsDisplayDrawsTheRateAndTheBar) {
  g_tick_clock.tsc_hz = 1000;
  fake::SetTsc(5000);
  CpsOsd::Update(true, true, false, 0, 0);
  const platform::WindowId id = CpsOsd::state.window;
  fake::FakeDisplay d = Display(id);
  // No click yet: the value, "cps" and only the bar's track.
  EXPECT_EQ(Texts(d.picture), (std::vector<std::string>{"0.0", "cps"}));
  ASSERT_EQ(d.picture.ops.size(), 3u);
  EXPECT_EQ(d.picture.ops[2].rect, (Rect{14, 21 + 16, 96 + 14, 21 + 19}));
  EXPECT_EQ(d.picture.ops[2].color, 0x282828u);
  EXPECT_EQ(d.picture.ops[0].rect.left, 14);
  EXPECT_EQ(d.picture.ops[0].rect.top, 10);
  EXPECT_EQ(d.picture.ops[1].rect.left, 33 + 19);
  EXPECT_EQ(d.picture.ops[1].rect.top, (21 - 11) / 2 + 10);

  // Ten clicks while running: the value in the accent colour and a full bar.
  EditProfile([](ProfileSettings& c) { c.ct_accent = "#FF8000"; });
  Osd::ApplyColors();
  ClickEngine::running = true;
  Clicks(10);
  CpsOsd::Update(true, true, true, 0, 0);
  d = Display(id);
  EXPECT_EQ(Texts(d.picture)[0], "10.0");
  EXPECT_EQ(d.picture.ops[0].color, 0x0080FFu);
  ASSERT_EQ(d.picture.ops.size(), 4u);
  EXPECT_EQ(d.picture.ops[3].rect, (Rect{14, 37, 14 + 96, 40}));
  EXPECT_EQ(d.picture.ops[3].color, 0x0080FFu);

  // Half the peak, clicker off: a half bar in grey.
  ClickEngine::running = false;
  g_click_stats.Reset();
  Clicks(5);
  CpsOsd::Update(true, true, false, 0, 0);
  d = Display(id);
  EXPECT_EQ(d.picture.ops[0].color, 0xFFFFFFu);
  EXPECT_EQ(d.picture.ops[3].rect.right, 14 + 48);
  EXPECT_EQ(d.picture.ops[3].color, 0x5A5A5Au);
}

TEST_F(OsdTest, CpsDisplayRepaintsOnlyWhenSomethingShownChanged) {
  CpsOsd::Update(true, true, false, 0, 0);
  const platform::WindowId id = CpsOsd::state.window;
  CpsOsd::Update(true, true, false, 0, 0);
  CpsOsd::Update(true, true, false, 0, 0);
  EXPECT_EQ(Display(id).paints, 1);

  Osd::SetPageOverrides("#123456", "", "", "");
  Osd::ApplyColors();
  CpsOsd::Update(true, true, false, 0, 0);
  EXPECT_EQ(Display(id).paints, 2);
  Osd::SetPageOverrides("", "", "", "F6");
  CpsOsd::Update(true, true, false, 0, 0);
  EXPECT_EQ(Display(id).paints, 3);
}

TEST_F(OsdTest, CpsHotkeyTextIsRightAlignedAndCutAtACharacter) {
  // 29 ASCII bytes, then two 2-byte characters: 31 bytes would split the second one.
  const std::string hotkey = std::string(29, 'k') + "\xC3\xA9\xC3\xA9";
  Osd::SetPageOverrides("", "", "", hotkey);
  CpsOsd::Update(true, true, false, 0, 0);
  const fake::FakeDisplay d = Display(CpsOsd::state.window);
  const std::string shown = Texts(d.picture).at(2);
  EXPECT_EQ(shown, std::string(29, 'k') + "\xC3\xA9");
  // 30 characters of the small font; the content width grows by it and 14.
  const int32_t hotkey_width = 30 * 6, w = 33 + 18 + 5 + hotkey_width + 14;
  EXPECT_EQ(d.rect.Width(), w + 28);
  EXPECT_EQ(d.picture.ops[2].rect.left + hotkey_width, w + 14);
  EXPECT_EQ(d.picture.ops[2].color, 0x969696u);
}

// ---- The sequence display ----

class SeqDisplayTest : public OsdTest {
 protected:
  // Sequences "s1".."sN" in the library, each enabled unless listed in `disabled`.
  static void Library(int count, const std::vector<int>& disabled = {}) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= count; ++i) {
      const bool off = std::find(disabled.begin(), disabled.end(), i) != disabled.end();
      list.push_back({{"id", "s" + std::to_string(i)},
                      {"name", "Seq " + std::to_string(i)},
                      {"trigger_key_name", i == 1 ? "F8" : ""},
                      {"enabled", !off}});
    }
    g_seq_library.ReplaceFromJson(list);
  }
  static std::shared_ptr<SeqPlay::Pb> Run(const std::string& id, int64_t start_ms) {
    auto pb = std::make_shared<SeqPlay::Pb>();
    pb->start_ms = start_ms;
    SeqPlay::testing::PutRun(id, pb);
    return pb;
  }
};

TEST_F(SeqDisplayTest, ElapsedTimes) {
  struct Case {
    int64_t ms;
    const char* text;
  };
  const Case kCases[] = {{0, "0:00"},          {59'999, "0:59"},       {61'000, "1:01"},
                         {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {36'061'000, "10:01:01"}};
  for (const Case& c : kCases) EXPECT_EQ(SeqActivityOsd::FormatElapsed(c.ms), c.text) << c.ms;
}

TEST_F(SeqDisplayTest, RowsPutRunningFirstInLibraryOrder) {
  Library(5, {4});
  Run("s3", 1000);
  Run("s5", 0);               // no start time yet
  Run("s4", 1000);            // disabled: not shown
  Run("s2", 1000)->stop = 1;  // asked to stop: idle
  const auto rows = SeqActivityOsd::BuildRows(62'000);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "Seq 3");
  EXPECT_EQ(rows[0].elapsed, "1:01");
  EXPECT_EQ(rows[1].name, "Seq 5");
  EXPECT_EQ(rows[1].elapsed, "0:00");
  EXPECT_EQ(rows[2].name, "Seq 1");
  EXPECT_FALSE(rows[2].running);
  EXPECT_EQ(rows[3].name, "Seq 2");
  EXPECT_EQ(rows[3].trigger, "None");
  EXPECT_EQ(rows[3].elapsed, "");
  EXPECT_EQ(SeqActivityOsd::Label(rows[0]), "Seq 3  " + kDot + "  None  " + kDot + "  1:01");
  EXPECT_EQ(SeqActivityOsd::Label(rows[2]), "Seq 1  " + kDot + "  F8");
}

TEST_F(SeqDisplayTest, NineRunningShowEightUnderOneHeader) {
  Library(9);
  for (int i = 1; i <= 9; ++i) Run("s" + std::to_string(i), 1);
  GlobalConfig::Reset();
  g_global_config.seq_activity_osd_enabled = true;
  SeqActivityOsd::Refresh();
  const fake::FakeDisplay d = Display(SeqActivityOsd::state.window);
  const auto texts = Texts(d.picture);
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts[0], "RUNNING " + kDot + " 8");
  EXPECT_EQ(d.rect.Height(), 20 * 8 + 34);
}

TEST_F(SeqDisplayTest, PlaceholderWithoutEnabledSequences) {
  Library(2, {1, 2});
  Run("s1", 1);
  g_global_config.seq_activity_osd_enabled = true;
  SeqActivityOsd::Refresh();
  const fake::FakeDisplay d = Display(SeqActivityOsd::state.window);
  EXPECT_EQ(Texts(d.picture), (std::vector<std::string>{"No sequences enabled"}));
  EXPECT_EQ(d.rect.Height(), 36);
  // Row font: 20 characters of 7 pixels, plus 43.
  EXPECT_EQ(d.rect.Width(), 20 * 7 + 43);
  EXPECT_EQ(d.corner.x, 14);
}

TEST_F(SeqDisplayTest, LayoutOfBothSections) {
  Library(3);
  Run("s2", 1);
  g_global_config.seq_activity_osd_enabled = true;
  SeqActivityOsd::Refresh();
  const fake::FakeDisplay d = Display(SeqActivityOsd::state.window);
  // 16 + 20 x 1 + 18 for the running section, then 20 x 2 + 18 for the idle one.
  EXPECT_EQ(d.rect.Height(), 20 + 34 + 40 + 18);
  const std::vector<DrawOp>& ops = d.picture.ops;
  // Header, dot, label, header, dot, label, dot, label.
  ASSERT_EQ(ops.size(), 8u);
  EXPECT_EQ(ops[0].rect.top, 8 + 3);
  EXPECT_EQ(ops[0].color, Osd::seq_colors.accent);
  EXPECT_EQ(ops[1].kind, DrawOp::Kind::kEllipse);
  EXPECT_EQ(ops[1].rect, (Rect{14, 26 + 7, 21, 26 + 13}));
  EXPECT_EQ(ops[2].rect.left, 29);
  EXPECT_EQ(ops[2].rect.top, 26 + (20 - 14) / 2);
  EXPECT_EQ(ops[3].text, "IDLE " + kDot + " 2");
  EXPECT_EQ(ops[3].rect.top, 46 + 3);
  EXPECT_EQ(ops[3].color, 0x787878u);
  EXPECT_EQ(ops[4].color, 0x787878u);
  EXPECT_EQ(ops[7].rect.top, 84 + 3);
}

TEST_F(SeqDisplayTest, PlacementShowingAndHiding) {
  Library(1);
  g_global_config.seq_activity_osd_enabled = true;
  SeqActivityOsd::Refresh();  // nothing runs: nothing made
  EXPECT_EQ(SeqActivityOsd::state.window, 0u);

  Run("s1", 1);
  SeqActivityOsd::Refresh();
  const platform::WindowId id = SeqActivityOsd::state.window;
  ASSERT_NE(id, 0u);
  // Defaults (-1, -1): bottom right, 16 pixels from both edges. Made at 200 x 40, the window is
  // placed again for the size its first paint gave it, which would otherwise reach past the edges.
  fake::FakeDisplay d = Display(id);
  EXPECT_NE(d.rect.Width(), 200);
  EXPECT_EQ(d.rect.right, 1920 - 16);
  EXPECT_EQ(d.rect.bottom, 1080 - 16);
  EXPECT_TRUE(d.visible);
  // More rows make it taller: it grows upwards, still whole on the monitor.
  Library(3);
  Run("s2", 1);
  SeqActivityOsd::Refresh();
  d = Display(id);
  EXPECT_EQ(d.rect.right, 1920 - 16);
  EXPECT_EQ(d.rect.bottom, 1080 - 16);

  // A changed position moves it, using the painted size now.
  g_global_config.seq_activity_osd_x = -1000;
  SeqActivityOsd::Refresh();
  d = Display(id);
  EXPECT_EQ(d.rect.left, 16);
  EXPECT_EQ(d.rect.top, 1080 - d.rect.Height() - 16);

  InputSender::SetOwnWindow(77);
  fake::SetForegroundWindow(77);
  SeqActivityOsd::Refresh();
  EXPECT_FALSE(platform::IsDisplayWindowVisible(id));
  g_global_config.seq_activity_osd_show_always = true;
  SeqActivityOsd::Refresh();
  EXPECT_TRUE(platform::IsDisplayWindowVisible(id));

  SeqPlay::testing::ClearRuns();
  SeqActivityOsd::Refresh();
  EXPECT_FALSE(platform::IsDisplayWindowVisible(id));
}

// Both displays step aside while the user picks from the screen: they would stand over the
// pick's hint at the top of the screen (both take the top centre by default) and over the pixels
// being picked. Shown with "also while this window is in front", which nothing else overrides.
TEST_F(SeqDisplayTest, BothDisplaysStandAsideWhileAPickFromTheScreenWaits) {
  Library(1);
  Run("s1", 1);
  g_global_config.seq_activity_osd_enabled = true;
  g_global_config.seq_activity_osd_show_always = true;
  const auto shown = [] {
    CpsOsd::Update(true, true, true, -1001, -1010);
    SeqActivityOsd::Refresh();
    return std::pair{platform::IsDisplayWindowVisible(CpsOsd::state.window),
                     platform::IsDisplayWindowVisible(SeqActivityOsd::state.window)};
  };
  EXPECT_EQ(shown(), std::pair(true, true));

  struct Pick {
    const char* what;
    std::function<void()> begin, end;
  };
  const Pick picks[] = {
      {"a click pick", [] { ClickPick::request = new ClickPick::Request{true, "color", 0, false, 0}; },
       [] { ClickPick::Reset(); }},
      {"a region pick",
       [] { ASSERT_TRUE(RegionPick::Start({0, 0, 1920, 1080}, [](const WebView2Bridge::RegionPickOutcome&) {})); },
       [] { RegionPick::Reset(); }},
  };
  for (const Pick& pick : picks) {
    pick.begin();
    EXPECT_TRUE(Osd::PickUnderWay()) << pick.what;
    EXPECT_EQ(shown(), std::pair(false, false)) << pick.what;
    pick.end();
    EXPECT_EQ(shown(), std::pair(true, true)) << pick.what;
  }
}

TEST_F(SeqDisplayTest, RepaintsWhenTheElapsedTimeOrAColourChanges) {
  Library(1);
  Run("s1", platform::SteadyNanos() / 1'000'000);
  g_global_config.seq_activity_osd_enabled = true;
  SeqActivityOsd::Refresh();
  const platform::WindowId id = SeqActivityOsd::state.window;
  SeqActivityOsd::Refresh();
  EXPECT_EQ(Display(id).paints, 1);
  fake::AdvanceNanos(1'000'000'000);
  SeqActivityOsd::Refresh();
  EXPECT_EQ(Display(id).paints, 2);
  Osd::SetPageOverrides("#00FF00", "", "", "");
  Osd::ApplyColors();
  SeqActivityOsd::Refresh();
  EXPECT_EQ(Display(id).paints, 3);
}

TEST_F(OsdTest, ShutdownEndsBothDisplaysAndTheFonts) {
  CpsOsd::Update(true, true, false, 0, 0);
  const platform::WindowId id = CpsOsd::state.window;
  const platform::FontId font = Osd::fonts.cps_value;
  Osd::DestroyDisplays();
  EXPECT_TRUE(Display(id).destroyed);
  EXPECT_EQ(CpsOsd::state.window, 0u);
  EXPECT_TRUE(fake::GetFakeFont(font)->deleted);
}

}  // namespace
