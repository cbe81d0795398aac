// The page's commands that run and stop sequences, play one step, and test detection steps
// against the screen.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "platform/cursor.h"
#include "platform/timing.h"
#include "seq_command_fixture.h"
#include "sequence/sequence_hotkeys.h"

namespace {

using namespace testing_support;
namespace fake = platform::fake;

// The failure replies are compared with the posted messages as whole strings, so field order,
// spacing and the zero values are part of what the page is promised.
constexpr const char* kColorFailure = R"({"type":"colorTestResult","ok":false,"r":0,"g":0,"b":0,"matched":false})";
constexpr const char* kImageFailure = R"({"type":"imageTestResult","pixels":"","w":0,"h":0,"pct":0,"matched":false})";
constexpr const char* kOcrFailure = R"({"type":"ocrTestResult","text":""})";

// Runs until stopped: an endless loop of short delays.
Sequence Endless(const std::string& id) {
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 5;
  Sequence s = MakeSequence(id, {delay});
  s.loop_mode = 2;
  return s;
}

// The tests that play a move can read the result from the cursor: its final position tells which
// step ran.
SeqAction MoveTo(int32_t x, int32_t y) {
  SeqAction move = Step(SeqActionType::MouseMove);
  move.x = x;
  move.y = y;
  return move;
}

// Tests here drive the commands by sending the page's JSON messages and then read the effects from
// the log, the toasts, the posted replies and the recorded window calls.
class SeqRunCommandsTest : public SeqCommandTest {
 protected:
  // Tests switch on LiveCfg::seq_minimize_on_run, which is static and outlives the fixture.
  // Without the reset, the setting would carry over into the next test.
  void TearDown() override {
    LiveCfg::Reset();
    SeqCommandTest::TearDown();
  }
  // Callers hold on to the returned reference, so a run's flags can still be read after the run
  // has stopped and its id no longer counts as running.
  static SeqPlay::PbRef Running(const std::string& id) { return SeqPlay::FindRun(id); }
  static std::string W(platform::WindowId window) { return std::to_string(window); }
  // What a test does to a visible main window: hidden, then shown and brought to the front.
  static std::vector<std::string> HiddenAndShown(platform::WindowId window) {
    // Compared as a whole list, so an extra call, a missing one or a different order fails the
    // test.
    return {"ShowWindow " + W(window) + " hide", "ShowWindow " + W(window) + " show", "PresentWindow " + W(window)};
  }
};

// The refusal comes before the command logs the run, so the toast is the sole sign of it. The page
// is still sent a fresh state.
TEST_F(SeqRunCommandsTest, RunRefusesADisabledSequenceWithOneWarning) {
  AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay)}, /*enabled=*/false));
  Send(R"({"action":"seqRun","id":"s1"})");
  EXPECT_EQ(ToastTexts(),
            (std::vector<std::string>{"\"Name of s1\" is inactive. Turn it on before running it. / warning"}));
  EXPECT_FALSE(SeqPlay::AnyRunning());
  EXPECT_FALSE(LogHas("Running sequence"));
  EXPECT_EQ(pushes(), 1);
}

// Unlike a disabled sequence, an id that is not in the library gets no toast: the command logs it
// and asks for the run, and no run comes of it. A message without an id behaves as if the id were
// empty.
TEST_F(SeqRunCommandsTest, RunPassesAnUnknownIdOnAndStartsNothing) {
  Send(R"({"action":"seqRun","id":"nope"})");
  Send(R"({"action":"seqRun"})");
  EXPECT_TRUE(LogHas("Running sequence: nope"));
  // The closing quote is part of the search, so this matches just the empty id. Without it, the
  // line for "nope" would match too.
  EXPECT_TRUE(LogHas("\"msg\":\"Running sequence: \""));
  EXPECT_FALSE(SeqPlay::AnyRunning());
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{});
  EXPECT_EQ(pushes(), 2);
}

TEST_F(SeqRunCommandsTest, RunPauseStopAndStopAll) {
  const platform::WindowId window = ShowMainWindow();
  AddSequence(Endless("a"));
  AddSequence(Endless("b"));

  Send(R"({"action":"seqRun","id":"a"})");
  const SeqPlay::PbRef a = Running("a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(LogHas("Running sequence: a"));
  EXPECT_EQ(WindowCalls(), std::vector<std::string>{});  // minimise-on-run is off

  // Set after "a" has started, so the one minimise call expected below can come from the start of
  // "b" alone.
  LiveCfg::seq_minimize_on_run = true;
  Send(R"({"action":"seqRun","id":"b"})");
  const SeqPlay::PbRef b = Running("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(WindowCalls(), std::vector<std::string>{"ShowWindow " + W(window) + " minimize"});

  Send(R"({"action":"seqPause","id":"a"})");
  // Pausing sets a flag on the run and leaves it in place; "a" still counts as running until it is
  // stopped.
  EXPECT_EQ(a->paused.load(), 1);
  EXPECT_TRUE(LogHas("Sequence paused: a"));
  Send(R"({"action":"seqPause","id":"idle"})");  // not running: logged all the same
  EXPECT_TRUE(LogHas("Sequence paused: idle"));

  Send(R"({"action":"seqStop","id":"a"})");
  // The reference taken at the start still reaches the run here, although the next line shows that
  // its id is no longer running.
  EXPECT_EQ(a->stopped_by_request.load(), 1);
  EXPECT_FALSE(SeqPlay::IsRunning("a"));
  EXPECT_TRUE(SeqPlay::IsRunning("b"));

  // A third run gives the stop-all command two runs to end, "b" and "c", since "a" is already
  // stopped.
  AddSequence(Endless("c"));
  Send(R"({"action":"seqRun","id":"c"})");
  const SeqPlay::PbRef c = Running("c");
  ASSERT_NE(c, nullptr);
  Send(R"({"action":"seqStopAll"})");
  EXPECT_FALSE(SeqPlay::AnyRunning());
  EXPECT_EQ(b->stopped_by_request.load(), 1);
  EXPECT_EQ(c->stopped_by_request.load(), 1);
  EXPECT_TRUE(LogHas("All sequences stopped"));
  // Every run command asks for the page to see the new run state.
  EXPECT_EQ(pushes(), 7);
}

// The page learns of a run from the state message alone: its row's badge, Stop and Pause, the
// step highlight and the Dashboard's list all read it.
TEST_F(SeqRunCommandsTest, StateShowsARunAndItsStepUntilItsRowStopsIt) {
  constexpr uint32_t kF6 = 0x75;
  Sequence endless = Endless("s1");
  // With two steps in the loop, the reported step index can be 0 or 1, so the highlight is tested
  // on more than the first step.
  endless.actions.push_back(endless.actions[0]);
  endless.trigger_key = kF6;
  AddSequence(endless);
  // Gives a null JSON value when no state has been posted yet; otherwise the newest state message,
  // parsed.
  const auto last_state = [] {
    const std::vector<std::string> states = PostedOfType("state");
    return states.empty() ? nlohmann::json() : nlohmann::json::parse(states.back());
  };
  // Reads the first row, which is enough because the library holds one sequence in this test.
  const auto row = [&](const nlohmann::json& state) {
    const nlohmann::json& s = state["seqs"][0];
    return std::make_pair(s["running"].get<bool>(), s["paused"].get<bool>());
  };
  // The idle baseline: neither running nor paused, and a seqStep of -1 for no step being played.
  StateMessage::Send(true);
  EXPECT_EQ(row(last_state()), std::make_pair(false, false));
  EXPECT_EQ(last_state()["seqStep"], -1);

  struct Start {
    const char* how;
    std::function<void()> start;
  };
  // The same checks run for both ways of starting, so a run begun by its trigger key must reach
  // the page just like one begun from the page.
  const Start starts[] = {
      {"page", [] { Send(R"({"action":"seqRun","id":"s1"})"); }},
      {"trigger key",
       [] {
         platform::fake::AdvanceNanos(1'000'000'000);
         KeyState::SetPhys(kF6, true);  // the user's own press, as the physical-key hook records it
         // The poll has to come between press and release, because it reads the recorded key
         // state. The release afterwards leaves the key up for what follows.
         SeqHotkeys::Poll();
         KeyState::SetPhys(kF6, false);
       }},
  };
  for (const Start& s : starts) {
    s.start();
    // The run plays on its own thread. Without this wait, the state could be sent before the first
    // step begins and still carry -1.
    ASSERT_TRUE(WaitFor([] { return SeqPlay::current_step.load() >= 0; })) << s.how;
    // The window is behind others and the last message went out a moment ago: a run that starts,
    // pauses or stops is sent all the same.
    const size_t before = PostedOfType("state").size();
    StateMessage::Send(false);
    ASSERT_EQ(PostedOfType("state").size(), before + 1) << s.how;
    EXPECT_EQ(row(last_state()), std::make_pair(true, false)) << s.how;
    // Which of the two steps is playing at this instant depends on timing, so either index is
    // accepted.
    const int step = last_state()["seqStep"].get<int>();
    EXPECT_TRUE(step == 0 || step == 1) << s.how << " step " << step;

    Send(R"({"action":"seqPause","id":"s1"})");
    StateMessage::Send(false);
    EXPECT_EQ(row(last_state()), std::make_pair(true, true)) << s.how;

    Send(R"({"action":"seqStop","id":"s1"})");
    // Waits for the thread itself to end, not just for the stop request, so that the state sent
    // next describes a finished run.
    ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 0; })) << s.how;
    StateMessage::Send(false);
    // Start, pause and stop have each added one message since the count was taken.
    EXPECT_EQ(PostedOfType("state").size(), before + 3) << s.how;
    EXPECT_EQ(row(last_state()), std::make_pair(false, false)) << s.how;
    EXPECT_EQ(last_state()["seqStep"], -1) << s.how;
  }
}

// The id is stored without a look at the library, a missing id clears the selection, and the page
// is not asked to refresh.
TEST_F(SeqRunCommandsTest, SetSelectedRemembersTheIdAsSent) {
  const auto selected = [] { return SeqHotkeys::SelectedSequence(); };
  Send(R"({"action":"seqSetSelected","id":"s1"})");
  EXPECT_EQ(selected(), "s1");
  Send(R"({"action":"seqSetSelected","id":"not in the library"})");
  EXPECT_EQ(selected(), "not in the library");
  Send(R"({"action":"seqSetSelected"})");
  EXPECT_EQ(selected(), "");
  EXPECT_EQ(pushes(), 0);
}

TEST_F(SeqRunCommandsTest, TestStepPlaysOneStepOnceEvenOfADisabledSequence) {
  ShowMainWindow();
  LiveCfg::seq_minimize_on_run = true;
  // The two steps move to different points, so a cursor at (300, 400) shows that index 1 was
  // played and not index 0, which goes to (100, 100).
  Sequence s = MakeSequence("s1", {MoveTo(100, 100), MoveTo(300, 400)}, /*enabled=*/false);
  s.loop_mode = 2;  // the single step still plays once
  AddSequence(s);
  // Compared after the test to show that playing one step of a disabled, looping sequence leaves
  // its enabled flag, loop mode and steps in the library as they were.
  const nlohmann::json library = g_seq_library.ToJson();

  Send(R"({"action":"seqTestStep","id":"s1","idx":"1"})");
  EXPECT_TRUE(LogHas("Testing step 1 of sequence: s1"));
  // The wait has no stop command before it, so it succeeds only if the run ends by itself despite
  // the loop mode.
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 0 && !SeqPlay::AnyRunning(); }));
  int32_t x = 0, y = 0;
  ASSERT_TRUE(platform::GetCursorPos(&x, &y));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 400);
  EXPECT_EQ(g_seq_library.ToJson(), library);
  EXPECT_EQ(WindowCalls(), std::vector<std::string>{});  // never minimised for a test
  EXPECT_EQ(pushes(), 1);
}

TEST_F(SeqRunCommandsTest, TestStepStopsARunningCopyFirst) {
  // The restart wait must not run out of time on the fake clock, so the loop has no sleeps.
  fake::SetSleepsAdvanceClock(false);
  Sequence endless = MakeSequence("loop", {MoveTo(7, 8)});
  endless.loop_mode = 2;
  AddSequence(endless);
  Send(R"({"action":"seqRun","id":"loop"})");
  // Taken before the step test, because afterwards a lookup of "loop" could find the new run
  // instead of this one.
  const SeqPlay::PbRef first = Running("loop");
  ASSERT_NE(first, nullptr);
  Send(R"({"action":"seqTestStep","id":"loop","idx":"0"})");
  // Checked directly after the command with no wait, so the command must itself have waited for
  // the old run to finish before returning.
  EXPECT_EQ(first->finished.load(), 1);
  // The one step ends by itself although the sequence loops forever.
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 0 && !SeqPlay::AnyRunning(); }));
}

TEST_F(SeqRunCommandsTest, TestStepOutsideTheStepsStartsNothing) {
  AddSequence(MakeSequence("s1", {MoveTo(1, 1)}));
  // With one step, 0 is the sole valid index. The messages try one past the end, a negative index,
  // a word, no index at all and an unknown sequence.
  for (const char* message :
       {R"({"action":"seqTestStep","id":"s1","idx":"1"})", R"({"action":"seqTestStep","id":"s1","idx":"-1"})",
        R"({"action":"seqTestStep","id":"s1","idx":"first"})", R"({"action":"seqTestStep","id":"s1"})",
        R"({"action":"seqTestStep","id":"nope","idx":"0"})"}) {
    Send(message);
    EXPECT_FALSE(SeqPlay::AnyRunning()) << message;
  }
  EXPECT_FALSE(LogHas("Testing step"));
  EXPECT_EQ(pushes(), 5);
}

TEST_F(SeqRunCommandsTest, ColorTestComparesThePixelWithTheStepsColour) {
  // The colour is packed as 0xRRGGBB, so this pixel must come back as r 16, g 32 and b 48.
  fake::SetScreenPixel(10, 20, 0x102030);
  struct Case {
    SeqActionType type;
    uint8_t r, g, b;
    int32_t tolerance;
    bool matched;
  };
  // The tolerance applies to each channel separately and includes its limit. In the third row all
  // three channels are 1 off and a tolerance of 1 still matches, though the differences add up to
  // 3. In the fourth, blue is 0x33 against 0x30, 3 off, which a tolerance of 2 rejects.
  const Case cases[] = {
      {SeqActionType::ColorDetect, 0x10, 0x20, 0x30, 0, true},
      {SeqActionType::ColorDetect, 0x11, 0x20, 0x30, 0, false},
      {SeqActionType::ColorDetect, 0x11, 0x1F, 0x31, 1, true},
      {SeqActionType::ColorDetect, 0x10, 0x20, 0x33, 2, false},
      {SeqActionType::ColorDetect, 0x10, 0x20, 0x30, -1, false},  // a negative tolerance never matches
      {SeqActionType::Delay, 0x10, 0x20, 0x30, 0, true},          // any step's colour fields
  };
  for (const Case& c : cases) {
    // Each case adds a sequence with the same id, so the library is emptied first.
    g_seq_library.Reset();
    posted().clear();
    SeqAction step = Step(c.type);
    step.detect_x = 10;
    step.detect_y = 20;
    step.detect_r = c.r;
    step.detect_g = c.g;
    step.detect_b = c.b;
    step.detect_tolerance = c.tolerance;
    AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay), step}));
    Send(R"({"action":"seqColorTest","id":"s1","idx":"1"})");
    // The reply carries the colour found on the screen, not the step's, so r, g and b are the same
    // in every case and only the match result changes.
    EXPECT_EQ(
        posted(),
        std::vector<std::string>{std::string(R"({"type":"colorTestResult","ok":true,"r":16,"g":32,"b":48,"matched":)") +
                                 (c.matched ? "true" : "false") + "}"})
        << int(c.r) << " " << c.tolerance;
  }

  // The last case's "s1" is still in the library with two steps, which makes index 2 the first one
  // past the end.
  for (const char* message :
       {R"({"action":"seqColorTest","id":"s1","idx":"2"})", R"({"action":"seqColorTest","id":"s1","idx":"x"})",
        R"({"action":"seqColorTest","id":"s2","idx":"0"})", R"({"action":"seqColorTest"})"}) {
    posted().clear();
    Send(message);
    EXPECT_EQ(posted(), std::vector<std::string>{kColorFailure}) << message;
  }
  // One capture per case above: the four refused messages did not read the screen.
  EXPECT_EQ(fake::CaptureCount(), static_cast<int>(std::size(cases)));
}

TEST_F(SeqRunCommandsTest, TestsHideTheWindowForTheCaptureAndAlwaysShowItAgain) {
  const platform::WindowId window = ShowMainWindow();
  SeqAction color = Step(SeqActionType::ColorDetect);
  color.detect_x = 5;
  SeqAction image = Step(SeqActionType::ImageDetect);
  image.img_w = 2;
  image.img_h = 2;
  AddSequence(MakeSequence("s1", {color, image}));

  // The window is off the screen for the capture, and stays off for a moment before it.
  bool hidden_at_capture = false;
  int64_t hidden_for_ns = 0;
  // Set just before the message is sent, so the measured time covers everything from there to the
  // capture.
  int64_t hidden_at = 0;
  // Runs at the moment of capture, the one point where the window's hidden state can be seen; by
  // the time the command returns, the window is back.
  fake::SetCaptureHook([&] {
    hidden_at_capture = !platform::GetWindowState(window).visible;
    hidden_for_ns = platform::SteadyNanos() - hidden_at;
  });
  struct Case {
    const char* message;
    const char* reply_type;
  };
  const Case cases[] = {{R"({"action":"seqColorTest","id":"s1","idx":"0"})", "colorTestResult"},
                        {R"({"action":"seqImageTest","id":"s1","idx":"1"})", "imageTestResult"},
                        {R"({"action":"seqOcrTest","x":"0","y":"0","w":"10","h":"10"})", "ocrTestResult"}};
  for (const Case& c : cases) {
    fake::UiCalls().clear();
    hidden_at_capture = false;
    hidden_at = platform::SteadyNanos();
    Send(c.message);
    EXPECT_TRUE(hidden_at_capture) << c.message;
    // At least 250 ms must pass on the platform clock between sending the message and the capture.
    EXPECT_GE(hidden_for_ns, 250'000'000) << c.message;
    EXPECT_EQ(WindowCalls(), HiddenAndShown(window)) << c.message;
    EXPECT_TRUE(platform::GetWindowState(window).visible);
  }
  // The text reply arrives through the queue from another thread, so it is awaited here before the
  // capture hook is replaced.
  ASSERT_TRUE(WaitFor([] { return g_ui_queue.Size() == 1; }));  // the text test's worker

  // A capture that fails, or throws, still brings the window back.
  fake::SetCaptureHook(nullptr);
  fake::SetCaptureFails(true);
  fake::UiCalls().clear();
  posted().clear();
  Send(R"({"action":"seqColorTest","id":"s1","idx":"0"})");
  EXPECT_EQ(posted(), std::vector<std::string>{kColorFailure});
  EXPECT_EQ(WindowCalls(), HiddenAndShown(window));
  fake::SetCaptureFails(false);

  fake::SetCaptureHook([] { throw std::runtime_error("capture failed"); });
  for (const Case& c : cases) {
    fake::UiCalls().clear();
    // An exception that got out of this call would fail the test, so the throw from the capture
    // has to be handled inside, after the window is shown again.
    WebView2Bridge::OnWebMessage(c.message);
    EXPECT_EQ(WindowCalls(), HiddenAndShown(window)) << c.message;
    EXPECT_TRUE(platform::GetWindowState(window).visible) << c.message;
  }
  fake::SetCaptureHook(nullptr);

  // A window that is not shown is left alone.
  platform::ShowWindow(window, platform::ShowCommand::kHide);
  // Hiding the window above is itself a recorded call, so the list is cleared after it and not
  // before.
  fake::UiCalls().clear();
  posted().clear();
  Send(cases[0].message);
  EXPECT_EQ(WindowCalls(), std::vector<std::string>{});
  EXPECT_EQ(PostedOfType("colorTestResult").size(), 1u);
}

class ImageTest : public SeqRunCommandsTest {
 protected:
  // A step over the w x h region at (100, 50), painted in one colour.
  static SeqAction PaintedStep(int32_t w, int32_t h, uint32_t rgb) {
    // Paints the fake screen as well as building the step, so a test that sets single pixels must
    // do so after calling this.
    fake::PaintRect(100, 50, w, h, rgb);
    SeqAction step = Step(SeqActionType::ImageDetect);
    step.img_x = 100;
    step.img_y = 50;
    step.img_w = w;
    step.img_h = h;
    return step;
  }
  // Replaces the library with this one step and returns the parsed reply. The reply must be posted
  // before Send returns, because nothing here waits for it. The raw text stays in posted() for
  // callers to compare.
  static nlohmann::json Reply(const SeqAction& step) {
    g_seq_library.Reset();
    AddSequence(MakeSequence("s1", {step}));
    posted().clear();
    Send(R"({"action":"seqImageTest","id":"s1","idx":"0"})");
    EXPECT_EQ(posted().size(), 1u);
    return posted().empty() ? nlohmann::json() : nlohmann::json::parse(posted()[0]);
  }
  // Builds a template from six-digit pixels: two repeats of "336699" give the twelve digits for
  // two pixels.
  static std::string Repeat(const std::string& pixel, int64_t n) {
    std::string out;
    for (int64_t i = 0; i < n; ++i) out += pixel;
    return out;
  }
};

TEST_F(ImageTest, ReplyCarriesTheCapturedPixelsInOrder) {
  SeqAction step = PaintedStep(2, 2, 0);
  // The pixels run left to right, then down: (100, 50), (101, 50), (100, 51), (101, 51). The third
  // is not set here and keeps the painted black, hence the 000000 in third place.
  fake::SetScreenPixel(100, 50, 0x0A0B0C);
  fake::SetScreenPixel(101, 50, 0xFFFFFF);
  fake::SetScreenPixel(101, 51, 0x123456);
  step.img_pixels_hex = "0a0b0cFFFFFF000000123456";  // either case is read
  step.img_tolerance = 0;
  AddSequence(MakeSequence("s1", {step}));
  Send(R"({"action":"seqImageTest","id":"s1","idx":"0"})");
  // The captured pixels are written in upper case, although the template above begins in lower
  // case.
  EXPECT_EQ(
      posted(),
      std::vector<std::string>{
          R"({"type":"imageTestResult","pixels":"0A0B0CFFFFFF000000123456","w":2,"h":2,"pct":100,"matched":true})"});
}

TEST_F(ImageTest, MatchPercentageSetsHowManyPixelsMayDiffer) {
  constexpr uint32_t kColor = 0x336699;
  struct Case {
    int32_t match_pct;
    int64_t differing;  // of 100 pixels
    bool matched;
  };
  // A percentage above 100 acts as 100: 150 still rejects a single differing pixel. One below 1
  // acts as 1: for 0 and -5, 99 differing pixels of 100 still match, but 100 do not. The limit
  // itself passes, as 90 does with exactly 10 differing.
  const Case cases[] = {
      {100, 0, true}, {100, 1, false}, {150, 0, true}, {150, 1, false}, {99, 1, true},  {99, 2, false},
      {90, 10, true}, {90, 11, false}, {0, 99, true},  {0, 100, false}, {-5, 99, true}, {1, 99, true},
  };
  for (const Case& c : cases) {
    SeqAction step = PaintedStep(10, 10, kColor);
    step.img_match_pct = c.match_pct;
    step.img_tolerance = 30;
    // Differing pixels are 31 off in blue: just past the tolerance.
    step.img_pixels_hex = Repeat("3366BA", c.differing) + Repeat("336699", 100 - c.differing);
    const nlohmann::json reply = Reply(step);
    EXPECT_EQ(reply["matched"], c.matched) << c.match_pct << " " << c.differing;
    // The reported percentage is the share of pixels within tolerance and does not depend on the
    // required percentage.
    EXPECT_EQ(reply["pct"], 100 - c.differing) << c.match_pct << " " << c.differing;
  }
}

TEST_F(ImageTest, TemplateEdgeCases) {
  struct Case {
    const char* name;
    std::string pattern;  // for one pixel of 0x000000
    int32_t tolerance;
    int pct;
    bool matched;
  };
  // One pixel needs six digits. A shorter template does not match even though the percentage says
  // 100, and digits beyond the sixth are ignored. An unreadable digit counts as -1: "0Z" gives 0 *
  // 16 - 1 = -1, which is 1 away from black, and "Z0" gives -1 * 16 + 0 = -16, which passes at
  // tolerance 16 and fails at 15.
  const Case cases[] = {
      {"short template", "00000", 30, 100, false},
      {"empty template", "", 30, 100, false},
      {"longer template", "000000FFFFFF", 0, 100, true},
      {"bad low digit reads -1", "0Z0000", 1, 100, true},
      {"bad low digit beyond tolerance 0", "0Z0000", 0, 0, false},
      {"bad high digit reads -16 to -1", "Z00000", 16, 100, true},
      {"bad high digit beyond tolerance 15", "Z00000", 15, 0, false},
  };
  for (const Case& c : cases) {
    SeqAction step = PaintedStep(1, 1, 0x000000);
    step.img_pixels_hex = c.pattern;
    step.img_tolerance = c.tolerance;
    const nlohmann::json reply = Reply(step);
    EXPECT_EQ(reply["pixels"], "000000") << c.name;
    EXPECT_EQ(reply["pct"], c.pct) << c.name;
    EXPECT_EQ(reply["matched"], c.matched) << c.name;
  }
}

TEST_F(ImageTest, RefusalsAnswerAtOnceWithoutTouchingWindowOrScreen) {
  // The window must be visible, otherwise the empty list of window calls at the end would prove
  // nothing: a hidden window is left alone anyway.
  const platform::WindowId window = ShowMainWindow();
  (void)window;
  struct Case {
    const char* name;
    SeqActionType type;
    int32_t w, h;
  };
  // Width and area are limited separately. 16385 x 4 is just 65,540 pixels and is refused for its
  // width, while 16384 x 4097 is refused for its 67,125,248 pixels.
  const Case cases[] = {
      {"not an image step", SeqActionType::ColorDetect, 4, 4},
      {"no width", SeqActionType::ImageDetect, 0, 4},
      {"negative height", SeqActionType::ImageDetect, 4, -1},
      {"wider than any capture", SeqActionType::ImageDetect, 16385, 4},
      {"more pixels than any capture", SeqActionType::ImageDetect, 16384, 4097},
  };
  for (const Case& c : cases) {
    SeqAction step = Step(c.type);
    step.img_w = c.w;
    step.img_h = c.h;
    EXPECT_EQ(Reply(step).dump(), nlohmann::json::parse(kImageFailure).dump()) << c.name;
    EXPECT_EQ(posted(), std::vector<std::string>{kImageFailure}) << c.name;
  }
  // "s1" now holds the single step of the last case, so index 1 is past its end; "s2" does not
  // exist.
  for (const char* message :
       {R"({"action":"seqImageTest","id":"s1","idx":"1"})", R"({"action":"seqImageTest","id":"s2","idx":"0"})"}) {
    posted().clear();
    Send(message);
    EXPECT_EQ(posted(), std::vector<std::string>{kImageFailure}) << message;
  }
  EXPECT_EQ(WindowCalls(), std::vector<std::string>{});
  EXPECT_EQ(fake::CaptureCount(), 0);
}

class OcrTest : public SeqRunCommandsTest {
 protected:
  void SetUp() override {
    SeqRunCommandsTest::SetUp();
    // The engine stands in for text recognition and records the size of the image it is given. Its
    // two words must come back joined by a space, as "hello world".
    fake::SetOcrEngine(
        [this](const std::vector<uint32_t>&, int32_t width, int32_t height, const std::function<bool()>&) {
          seen_width = width;
          seen_height = height;
          return std::vector<platform::OcrWord>{{"hello", 1, 1, 5, 5}, {"world", 10, 1, 5, 5}};
        });
  }
  // The worker's reply, which it queues for the main loop.
  static std::string WorkerReply() {
    // Waits for the worker, then empties the queue so the next request starts clean. No reply or
    // more than one gives a text that matches no expected JSON, which makes the caller's
    // comparison fail with a readable message.
    if (!WaitFor([] { return g_ui_queue.Size() > 0; })) return "no reply";
    const std::deque<std::string> texts = g_ui_queue.TakeAll();
    return texts.size() == 1 ? texts.front() : "several replies";
  }
  // Written by the engine on the worker's thread and read by the test, hence atomic. Tests read
  // them after WorkerReply, when the engine has finished with that request.
  std::atomic<int32_t> seen_width{0}, seen_height{0};
};

TEST_F(OcrTest, SizesFallBackEachOnItsOwn) {
  struct Case {
    const char* fields;
    int32_t w, h;
  };
  // A width that is missing or not a number becomes 400, and such a height becomes 100. A number
  // below 1 is raised to 1, so "0" and "-4" give 1 x 1. The last case keeps its good width of 77
  // while the height falls back.
  const Case cases[] = {
      {R"("x":"5","y":"5","w":"120","h":"30")", 120, 30},
      {R"("w":"abc")", 400, 100},
      {R"("w":"0","h":"-4")", 1, 1},
      {R"("w":"77","h":"x")", 77, 100},
  };
  for (const Case& c : cases) {
    Send(std::string(R"({"action":"seqOcrTest",)") + c.fields + "}");
    EXPECT_EQ(WorkerReply(), R"({"type":"ocrTestResult","text":"hello world"})") << c.fields;
    EXPECT_EQ(seen_width.load(), c.w) << c.fields;
    EXPECT_EQ(seen_height.load(), c.h) << c.fields;
  }
  EXPECT_TRUE(posted().empty());  // every answer came from the worker
}

// A region larger than the screen is read, the part off the screen black; one larger than any
// capture takes is answered at once.
TEST_F(OcrTest, ARegionLargerThanAnyCaptureIsAnsweredAtOnce) {
  // With the window visible, an attempt to hide it for a refused region would show up in the
  // window calls.
  ShowMainWindow();
  for (const char* fields : {R"("w":"16385")", R"("h":"16385")", R"("w":"16384","h":"4097")"}) {
    posted().clear();
    Send(std::string(R"({"action":"seqOcrTest",)") + fields + "}");
    EXPECT_EQ(posted(), std::vector<std::string>{kOcrFailure}) << fields;
    EXPECT_EQ(WindowCalls(), std::vector<std::string>{}) << fields;
  }
  // The refused regions did not reach the engine; the two requests below account for the count of
  // 2 at the end.
  EXPECT_EQ(fake::OcrCount(), 0);
  // 1921 is within the capture limit and is read as it stands. 99999999999 does not fit in 32
  // bits, so it counts as unreadable and is not refused as too large.
  for (const char* fields : {R"("w":"1921","h":"2")", R"("w":"99999999999")"}) {
    posted().clear();
    Send(std::string(R"({"action":"seqOcrTest",)") + fields + "}");
    // A width that does not read falls back to 400.
    EXPECT_EQ(WorkerReply(), R"({"type":"ocrTestResult","text":"hello world"})") << fields;
  }
  EXPECT_EQ(seen_width.load(), 400);
  EXPECT_EQ(fake::OcrCount(), 2);
}

// The answer has the same text as a refusal but takes the other route: it comes through the
// worker's queue and is not posted at once.
TEST_F(OcrTest, WithoutAnEngineTheWorkerAnswersWithNoText) {
  fake::SetOcrEngine(nullptr);
  Send(R"({"action":"seqOcrTest"})");
  EXPECT_EQ(WorkerReply(), kOcrFailure);
}

}  // namespace
