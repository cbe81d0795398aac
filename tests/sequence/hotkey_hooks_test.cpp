// The hotkey tick wired to real playback, the physical-key table and the screen.
#include <mutex>

#include "engine/click_engine.h"
#include "engine/engine_loop.h"
#include "engine/fire_output.h"
#include "engine/hotkeys.h"
#include "engine/live_cfg.h"
#include "platform/async_key_state.h"
#include "platform/timing.h"
#include "seq_fixture.h"
#include "sequence/hotkey_hooks.h"

namespace {

using namespace testing_support;
namespace fake = platform::fake;

// Each test starts from reset hotkey and config state with the playback hooks installed, because
// these are globals that would otherwise carry over between tests.
class HotkeyHooksTest : public SeqTest {
 protected:
  void SetUp() override {
    SeqTest::SetUp();
    Hotkeys::Reset();
    LiveCfg::Reset();
    fake::AdvanceNanos(3600'000'000'000);
    SeqPlay::InstallHotkeyHooks();
    // Assigned after InstallHotkeyHooks so that this recorder is the one in place when a test
    // polls.
    HotkeyHooks::post_json = [this](const std::string& json) { posted.push_back(json); };
  }
  void TearDown() override {
    // The recorder captures this fixture, so the hooks go before the fixture is destroyed.
    HotkeyHooks::Clear();
    Hotkeys::Reset();
    ClickEngine::Reset();
    SeqTest::TearDown();
  }
  // Registers a run by its flags alone, with no playback thread behind it, so nothing but the code
  // under test changes them. The returned pointer shares the Pb in the map, letting a test read
  // the flags afterwards.
  static SeqPlay::PbRef AddRun(const std::string& id, bool paused, bool stopping) {
    auto pb = std::make_shared<SeqPlay::Pb>();
    pb->paused = paused ? 1 : 0;
    pb->stop = stopping ? 1 : 0;
    std::lock_guard lock(SeqPlay::mutex);
    SeqPlay::running[id] = pb;
    return pb;
  }

  std::vector<std::string> posted;
};

TEST_F(HotkeyHooksTest, PauseResumesPausedRunsFirstAndOtherwisePausesAll) {
  const auto paused = AddRun("paused", true, false);
  const auto going = AddRun("going", false, false);
  const auto ending = AddRun("ending", true, true);  // asked to stop: left out

  // One paused run that is not stopping is enough to choose resume, reported as true.
  EXPECT_TRUE(SeqPlay::PauseOrResumeAll());
  EXPECT_EQ(paused->paused.load(), 0);
  EXPECT_EQ(going->paused.load(), 0);
  EXPECT_EQ(ending->paused.load(), 1);

  EXPECT_FALSE(SeqPlay::PauseOrResumeAll()) << "only the stopping run is paused: that is no reason to resume";
  EXPECT_EQ(paused->paused.load(), 1);
  EXPECT_EQ(going->paused.load(), 1);

  EXPECT_TRUE(SeqPlay::PauseOrResumeAll());
  EXPECT_EQ(paused->paused.load(), 0);
  EXPECT_EQ(going->paused.load(), 0);
}

TEST_F(HotkeyHooksTest, PickColourReportsThePixelUnderThePointer) {
  LiveCfg::color_pick_color_hotkey = 0x70;
  fake::SetScreenPixel(300, 200, 0xFF0000);
  fake::SetCursor(300, 200);
  // 17 is Ctrl; it is held together with the configured key when Poll runs.
  fake::SetAsyncKeyDown(17, true);
  fake::SetAsyncKeyDown(0x70, true);
  Hotkeys::Poll();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], R"({"type":"pickColorCommit","x":300,"y":200,"hex":"#FF0000","r":255,"g":0,"b":0})");
}

TEST_F(HotkeyHooksTest, TriggerKeysFollowThePhysicalKeysOnly) {
  Sequence s = MakeSequence("t", {Incr("n")});
  s.trigger_key = 0x41;
  AddToLibrary(s);
  fake::SetAsyncKeyDown(0x41, true);  // as injected input would show it
  Hotkeys::Poll();
  EXPECT_FALSE(LogHas("Sequence started by trigger"));
  {
    // Playback threads share this map, so it is read under its mutex.
    std::lock_guard lock(SeqPlay::mutex);
    EXPECT_TRUE(SeqPlay::running.empty());
  }
  fake::SetAsyncKeyDown(0x41, false);
  KeyState::phys[0x41] = 0x80;  // what the physical-key hook stores for the user's own press
  fake::AdvanceNanos(100'000'000);
  Hotkeys::Poll();
  EXPECT_TRUE(LogHas("Sequence started by trigger: t"));
  // The table is global, so the key is let go here for later tests.
  KeyState::phys[0x41] = 0;
}

TEST_F(HotkeyHooksTest, EmergencyStopLeavesNoButtonOrKeyHeld) {
  InputSender::direct = true;
  ClickEngine::running = true;
  ASSERT_TRUE(ClickEngine::PressButton(2));  // an output holding the right button
  SeqAction hold = Step(SeqActionType::KeyDown);
  hold.vk = 66;
  // With no duration the key stays down after its step, so the stop has something to release.
  hold.delay_ms = 0;
  SeqAction wait = Step(SeqActionType::Delay);
  wait.delay_ms = 5;
  AddToLibrary(MakeSequence("holder", {hold, wait}, 2));
  SeqPlay::Start("holder");
  // The run presses the key on its own thread; without this wait the stop could come first and the
  // test would prove nothing.
  ASSERT_TRUE(WaitFor([] { return (platform::GetAsyncKeyState(66) & 0x8000) != 0; }));
  ASSERT_TRUE((platform::GetAsyncKeyState(2) & 0x8000) != 0);

  LiveCfg::emergency_stop_key = 0x7B;
  fake::SetAsyncKeyDown(0x7B, true);
  Hotkeys::Tick();
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_TRUE(LogHas("Emergency stop activated"));

  // The engine thread's next pass sees the clicker off; the run ends at its next step.
  ClickEngine::EngineThread engine;
  ClickEngine::EnginePass(engine);
  // Waiting for the thread count as well ensures that the run has finished its releases before the
  // key states are read.
  ASSERT_TRUE(WaitFor([] { return !SeqPlay::AnyRunning() && SeqPlay::thread_count.load() == 0; }));
  // Compares the whole state with zero, not just the 0x8000 down bit.
  EXPECT_EQ(platform::GetAsyncKeyState(2), 0);
  EXPECT_EQ(platform::GetAsyncKeyState(66), 0);
  EXPECT_EQ(InputSender::HeldButtons.load(), 0);
}

}  // namespace
