/*
 * Tests the clipboard cycle against a fake platform: expanding placeholders in a snippet, then
 * putting snippets on the clipboard in turn and optionally pasting them. ExpandTemplate is called
 * directly and answers at once. PasteNext picks a snippet and advances the caller's position,
 * while a real worker thread does the clipboard write and the key presses. The tests therefore
 * poll the fake's records of writes and input calls before checking them. Where the order of
 * events between the two threads matters, an observer set on the fake marks or holds the worker's
 * progress.
 */
#include "engine/clipboard_cycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fake/fake_platform.h"
#include "platform/timing.h"

namespace {

namespace fake = platform::fake;
using ClipboardCycle::ExpandTemplate;
using ClipboardCycle::PasteNext;

// Waits (in real time: the worker is a real thread) until the fake clipboard has been written
// `count` times.
std::vector<std::string> WaitForWrites(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> writes = fake::ClipboardWrites();
  // The loop can end with more or fewer writes than asked for. On a timeout the caller gets what
  // was written so far, so its comparison fails with the real contents instead of hanging.
  while (writes.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writes = fake::ClipboardWrites();
  }
  return writes;
}

// Returns nothing whether the condition came true or ten seconds ran out, so a timeout shows only
// in the checks that follow. The condition runs with no lock held here and takes the ones it needs
// itself.
template <typename Done>
void WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The cycle and the fake platform keep their state outside the fixture, so both are reset before
// each test; write lists and call counts could otherwise carry over.
class ClipboardCycleTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();  // local time 2026-03-14 09:05:03
    ClipboardCycle::Reset();
  }
  static ClipboardCycle::Config Cycle(std::vector<std::string> snippets, bool paste) {
    ClipboardCycle::Config config;
    config.enabled = true;
    config.snippets = std::move(snippets);
    config.paste = paste;
    return config;
  }
};

TEST_F(ClipboardCycleTest, PlaceholdersAndTheCounter) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* text;
    int32_t counter;
    const char* expected;
    int32_t counter_after;
  };
  // A counter placeholder inserts the current value, then adds its step: from 0,
  // "{counter:10}{counter}" gives "0", then "10", and leaves 11. A step that is zero, negative,
  // empty, not a number or too large for 32 bits counts as 1, while "7abc" counts as 7.
  const Case cases[] = {
      {"No. {counter}", 5, "No. 5", 6},
      {"{counter:10}{counter}", 0, "010", 11},
      {"{counter:-3}|{counter:0}|{counter:x}|{counter:}|{counter:4294967296}", 0, "0|1|2|3|4", 5},
      {"{counter:2147483648}{counter:2147483647}", 0, "01", std::numeric_limits<int32_t>::min()},
      {"{counter:7abc}{counter}", 1, "18", 9},
      {"{counter}", kMax, "2147483647", std::numeric_limits<int32_t>::min()},  // wraps, never overflows
      {"{date}{time}", 0, "2026-03-1409:05:03", 0},
      {"{Date} {} {unknown} {counterx}", 3, "{Date} {} {unknown} {counterx}", 3},
      {"a{b", 0, "a{b", 0},
      {"{{date}}", 0, "{{date}}", 0},  // the name runs to the first closing brace: "{date"
      {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    // A copy, because ExpandTemplate advances the counter it is given and the table is constant.
    int32_t counter = c.counter;
    EXPECT_EQ(ExpandTemplate(c.text, counter), c.expected) << c.text;
    EXPECT_EQ(counter, c.counter_after) << c.text;
  }
}

TEST_F(ClipboardCycleTest, TheClipboardPlaceholderInsertsTheTextOrNothing) {
  int32_t counter = 0;
  fake::SetClipboardContent("héllo");
  EXPECT_EQ(ExpandTemplate("[{clipboard}]", counter), "[héllo]");
  fake::SetClipboardBusy(true);
  EXPECT_EQ(ExpandTemplate("[{clipboard}]", counter), "[]");
  // Freed before the next two checks, which would otherwise get their empty result from the busy
  // clipboard.
  fake::SetClipboardBusy(false);
  fake::SetClipboardContent("");
  EXPECT_EQ(ExpandTemplate("[{clipboard}]", counter), "[]");
  fake::SetClipboardContent(std::nullopt);
  EXPECT_EQ(ExpandTemplate("[{clipboard}]", counter), "[]");
}

TEST_F(ClipboardCycleTest, SnippetsGoOnTheClipboardInTurnWithoutPasting) {
  ClipboardCycle::Config config = Cycle({"a", "b", "c #{counter}"}, false);
  config.counter = 5;
  uint64_t position = 0;
  for (int i = 0; i < 5; ++i) PasteNext(position, config);
  // Five calls over three snippets take indexes 0, 1, 2, 0, 1, so the next position is 2. The
  // counter snippet comes up once, which moves the counter from 5 to 6.
  EXPECT_EQ(WaitForWrites(5), (std::vector<std::string>{"a", "b", "c #5", "a", "b"}));
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(config.counter, 6);  // the engine's copy counts on
  EXPECT_TRUE(fake::SendInputCalls().empty());
}

TEST_F(ClipboardCycleTest, APositionBeyondAShortenedListStartsFromItsRemainder) {
  ClipboardCycle::Config config = Cycle({"a", "b", "c"}, false);
  // 5 modulo 3 is 2, which picks "c"; the step after it wraps to 0.
  uint64_t position = 5;
  PasteNext(position, config);
  EXPECT_EQ(WaitForWrites(1), (std::vector<std::string>{"c"}));
  EXPECT_EQ(position, 0u);
}

TEST_F(ClipboardCycleTest, NothingHappensWhenTheCycleIsOffOrEmpty) {
  ClipboardCycle::Config off = Cycle({"a"}, true);
  off.enabled = false;
  ClipboardCycle::Config empty = Cycle({}, true);
  uint64_t position = 0;
  PasteNext(position, off);
  PasteNext(position, empty);
  EXPECT_EQ(position, 0u);
  // The worker shares the job queue, so it is read under its mutex.
  std::lock_guard lock(ClipboardCycle::detail::mutex);
  EXPECT_TRUE(ClipboardCycle::detail::jobs.empty());
}

TEST_F(ClipboardCycleTest, PasteSendsCtrlVStraightToTheSystemAfterTheClipboardIsSet) {
  // The fake records a call before it runs the observers, so the worker may still be inside an
  // observer when the test has seen the call: the observers own what they touch.
  struct Times {
    std::mutex m;
    int64_t set_at = 0, sent_at = 0;
  };
  const auto times = std::make_shared<Times>();
  fake::SetClipboardObserver([times](const std::string&) {
    std::lock_guard lock(times->m);
    times->set_at = platform::SteadyNanos();
  });
  fake::SetInputObserver([times](const platform::Input&, bool) {
    std::lock_guard lock(times->m);
    // Zero means nothing sent yet, so the time of the first record stays and later ones do not
    // move it.
    if (!times->sent_at) times->sent_at = platform::SteadyNanos();
  });
  ClipboardCycle::Config config = Cycle({"text"}, true);
  uint64_t position = 0;
  PasteNext(position, config);
  WaitUntil([] { return !fake::SendInputCalls().empty(); });

  const auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 1u);  // one call of four records
  struct Expected {
    uint16_t vk;
    uint32_t flags;
  };
  // Ctrl goes down before V and comes up after it, so V is pressed and released while Ctrl is
  // held.
  const Expected expected[] = {{17, 0}, {86, 0}, {86, platform::KEYEVENTF_KEYUP}, {17, platform::KEYEVENTF_KEYUP}};
  ASSERT_EQ(calls[0].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const platform::Input& r = calls[0][i];
    EXPECT_EQ(r.type, platform::INPUT_KEYBOARD) << i;
    EXPECT_EQ(r.ki.vk, expected[i].vk) << i;
    EXPECT_EQ(r.ki.flags, expected[i].flags) << i;
    EXPECT_EQ(r.ki.scan, 0) << i;
    EXPECT_EQ(r.ki.extra_info, 0u) << i;  // not the engine's tag
  }
  EXPECT_EQ(fake::ClipboardWrites(), (std::vector<std::string>{"text"}));
  // Seeing the call does not mean its observer has run. Without this wait sent_at could still be
  // zero and the difference below negative.
  WaitUntil([&] {
    std::lock_guard lock(times->m);
    return times->sent_at != 0;
  });
  std::lock_guard lock(times->m);
  EXPECT_GE(times->sent_at - times->set_at, 20'000'000);  // the worker's sleep, on the fake clock
}

TEST_F(ClipboardCycleTest, ABusyClipboardDropsTheJobAndItsPaste) {
  const auto attempts = std::make_shared<std::atomic<int>>(0);
  fake::SetClipboardObserver([attempts](const std::string&) { ++*attempts; });
  fake::SetClipboardBusy(true);
  ClipboardCycle::Config config = Cycle({"lost", "kept"}, true);
  uint64_t position = 0;
  PasteNext(position, config);
  // The clipboard must stay busy until the worker has tried the first job; freed sooner, "lost"
  // could still be written. The position has already moved on, so the next call takes "kept".
  WaitUntil([&] { return attempts->load() == 1; });
  fake::SetClipboardBusy(false);
  PasteNext(position, config);
  EXPECT_EQ(WaitForWrites(1), (std::vector<std::string>{"kept"}));
  WaitUntil([] { return !fake::SendInputCalls().empty(); });
  EXPECT_EQ(fake::SendInputCalls().size(), 1u);
  fake::SetClipboardObserver(nullptr);
}

TEST_F(ClipboardCycleTest, AFullQueueSkipsTheSnippetButMovesOn) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  fake::SetClipboardObserver([&](const std::string& text) {
    if (text != "s0") return;
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    // Waiting gives up the mutex, so the test can take it to set the flag while the worker is held
    // here.
    cv.wait(lock, [&] { return released; });
  });
  std::vector<std::string> snippets;
  // Twelve snippets outnumber the eleven calls below, so the cycle does not wrap and each text
  // belongs to one call.
  for (int i = 0; i < 12; ++i) snippets.push_back("s" + std::to_string(i));
  ClipboardCycle::Config config = Cycle(snippets, false);
  uint64_t position = 0;
  PasteNext(position, config);
  {
    std::unique_lock lock(m);
    // Queueing before the worker has taken s0 would leave s0 in one of the eight places, and s8
    // would be skipped too.
    cv.wait(lock, [&] { return entered; });  // the worker holds s0 and waits
  }
  for (int i = 0; i < 9; ++i) PasteNext(position, config);  // s1..s8 wait, s9 is skipped
  EXPECT_EQ(position, 10u);
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  EXPECT_EQ(WaitForWrites(9), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"}));
  WaitUntil([] {
    std::lock_guard lock(ClipboardCycle::detail::mutex);
    return ClipboardCycle::detail::jobs.empty();
  });
  PasteNext(position, config);
  const auto writes = WaitForWrites(10);
  ASSERT_GE(writes.size(), 10u);
  // With s10 right after s8, the skipped s9 was dropped for good rather than written late.
  EXPECT_EQ(writes.back(), "s10");
  // This observer refers to locals of the test, so the fake must let go of it before they are
  // destroyed.
  fake::SetClipboardObserver(nullptr);
}

}  // namespace
