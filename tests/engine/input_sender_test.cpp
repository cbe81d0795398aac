#include "engine/input_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/live_cfg.h"
#include "engine/tick_clock.h"
#include "platform/fake/fake_platform.h"

namespace {

using platform::Input;
namespace fake = platform::fake;

Input Mouse(uint32_t flags, uint32_t data = 0) {
  Input in;
  in.type = platform::INPUT_MOUSE;
  in.mi.flags = flags;
  in.mi.mouse_data = data;
  return in;
}

Input Key(uint16_t scan, uint32_t flags) {
  Input in;
  in.type = platform::INPUT_KEYBOARD;
  in.ki.scan = scan;
  in.ki.flags = flags;
  return in;
}

const Input kClick[2] = {Mouse(platform::MOUSEEVENTF_LEFTDOWN), Mouse(platform::MOUSEEVENTF_LEFTUP)};
const Input kKeyPress[2] = {Key(0x1E, 0x8), Key(0x1E, 0xA)};

class InputSenderTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    InputSender::Reset();
    ClickEngine::Reset();
  }
  void TearDown() override {
    StopSender();
    ClickEngine::Reset();
    InputSender::Reset();
  }

  // Runs the sender thread on what the test queued beforehand.
  void RunSender() { sender_ = std::thread(InputSender::ThreadMain); }
  void StopSender() {
    if (!sender_.joinable()) return;
    InputSender::RequestStop();
    ClickEngine::Wake();
    sender_.join();
  }
  // Waits (a few seconds at most) until the sender has consumed everything queued.
  static bool Drained() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (InputSender::read_index.load() == InputSender::write_index.load()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Runs the sender with the clicker on until it has sent what the test queued; when each record
  // reached the system, by the fake clock.
  std::vector<int64_t> SendTimesOfQueued() {
    std::vector<int64_t> sent_at;
    fake::SetInputObserver([&](const Input&, bool) { sent_at.push_back(platform::SteadyNanos()); });
    ClickEngine::running = true;
    RunSender();
    EXPECT_TRUE(Drained());
    StopSender();
    fake::SetInputObserver(nullptr);
    return sent_at;
  }

  std::thread sender_;
};

TEST_F(InputSenderTest, HeldButtonsFollowDownAndUpRecords) {
  using namespace platform;
  struct Case {
    const char* name;
    std::vector<Input> records;
    uint8_t before, after;
  };
  const std::vector<Case> cases = {
      {"left down", {Mouse(MOUSEEVENTF_LEFTDOWN)}, 0, 1},
      {"left up", {Mouse(MOUSEEVENTF_LEFTUP)}, 1 | 2, 2},
      {"right down", {Mouse(MOUSEEVENTF_RIGHTDOWN)}, 0, 2},
      {"middle down then up", {Mouse(MOUSEEVENTF_MIDDLEDOWN), Mouse(MOUSEEVENTF_MIDDLEUP)}, 0, 0},
      {"X2 down", {Mouse(MOUSEEVENTF_XDOWN, XBUTTON2)}, 0, 16},
      {"X1 down", {Mouse(MOUSEEVENTF_XDOWN, XBUTTON1)}, 0, 8},
      {"X with other data is X1", {Mouse(MOUSEEVENTF_XDOWN, 7)}, 0, 8},
      {"wheel", {Mouse(MOUSEEVENTF_WHEEL, 120)}, 1, 1},
      {"move", {Mouse(MOUSEEVENTF_MOVE)}, 4, 4},
      {"down and up in one record counts as down", {Mouse(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP)}, 0, 1},
      {"left wins over right", {Mouse(MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTDOWN)}, 2, 2 | 1},
      {"keyboard", {Key(0x1E, 0x8)}, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InputSender::UpdatedHeldButtons(c.before, c.records.data(), static_cast<uint32_t>(c.records.size())),
              c.after)
        << c.name;
  }
}

TEST_F(InputSenderTest, DirectSendGoesToTheSystemAndTracksButtons) {
  InputSender::SetDirect(true);
  EXPECT_TRUE(InputSender::Send(kClick[0]));
  EXPECT_EQ(InputSender::HeldButtons, InputSender::kHeldLeft);
  EXPECT_TRUE(InputSender::SendPair(kKeyPress));
  fake::SetInsertLimit(1);
  // The system took only the down: false, and the mask follows the records all the same.
  EXPECT_FALSE(InputSender::SendPair(kClick));
  EXPECT_EQ(InputSender::HeldButtons, 0);
  EXPECT_EQ(fake::SendInputCalls().size(), 3u);
  EXPECT_EQ(InputSender::write_index, 0u);
}

TEST_F(InputSenderTest, FullRingRefusesAndKeepsItsContent) {
  for (uint32_t i = 0; i < InputSender::kRingSlots; ++i) {
    Input move = Mouse(platform::MOUSEEVENTF_MOVE);
    move.mi.dx = static_cast<int32_t>(i);
    ASSERT_TRUE(InputSender::Send(move)) << i;
  }
  EXPECT_FALSE(InputSender::SendTriple(kClick));
  EXPECT_EQ(InputSender::write_index, InputSender::kRingSlots);
  EXPECT_EQ(InputSender::Ring[0].count, 1u);
  EXPECT_EQ(InputSender::Ring[0].records[0].mi.dx, 0);
  EXPECT_EQ(InputSender::Ring[2047].records[0].mi.dx, 2047);
  EXPECT_TRUE(fake::SendInputCalls().empty());
}

TEST_F(InputSenderTest, SenderDrainsInBatchesOfSixteenSlots) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(InputSender::SendPair(kClick));
  ClickEngine::running = true;
  RunSender();
  ASSERT_TRUE(Drained());
  const auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].size(), 32u);
  EXPECT_EQ(calls[1].size(), 32u);
  EXPECT_EQ(calls[2].size(), 16u);
  EXPECT_EQ(InputSender::HeldButtons, 0);
}

TEST_F(InputSenderTest, RecordsQueuedWhileTheClickerIsOffNeverReachTheSystem) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(InputSender::SendPair(kClick));
  RunSender();
  ASSERT_TRUE(Drained());
  EXPECT_TRUE(fake::SendInputCalls().empty());
}

TEST_F(InputSenderTest, DiscardDuringABatchStands) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(InputSender::SendPair(kClick));
  // The engine throws the queue away while the sender is inside its system call.
  fake::SetInputObserver([](const Input&, bool) { InputSender::DropQueued(); });
  ClickEngine::running = true;
  RunSender();
  ASSERT_TRUE(Drained());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(InputSender::read_index, 40u);
  EXPECT_EQ(fake::SendInputCalls().size(), 1u);
}

// A press went out alone (a drag, a hold with a hold time) and its release was still queued when
// the queue was thrown away, or when the clicker went off: the release goes all the same, the
// presses queued with it never do.
TEST_F(InputSenderTest, APressIsNeverLeftWithoutItsReleaseWhenTheQueueGoes) {
  using namespace platform;
  struct Case {
    const char* name;
    bool clicker_off;  // else the engine drops the queue
  };
  for (const Case c : {Case{"queue dropped", false}, Case{"clicker off", true}}) {
    fake::Reset();
    InputSender::Reset();
    ClickEngine::Reset();
    // Each in a pass of its own, so that each leaves in a batch of its own.
    const auto queue = [](std::initializer_list<Input> records) {
      fake::AdvanceNanos(1'000'000);
      InputSender::BeginPass();
      for (const Input& in : records) ASSERT_TRUE(InputSender::Send(in));
    };
    queue({Mouse(MOUSEEVENTF_LEFTDOWN)});
    queue({Mouse(MOUSEEVENTF_RIGHTDOWN), Mouse(MOUSEEVENTF_RIGHTUP)});  // another output's click
    queue({Mouse(MOUSEEVENTF_LEFTUP)});
    queue({Mouse(MOUSEEVENTF_RIGHTDOWN)});
    // Right after the first press has gone, the queue behind it is thrown away.
    bool first = true;
    fake::SetInputObserver([&](const Input&, bool) {
      if (!std::exchange(first, false)) return;
      if (c.clicker_off) ClickEngine::running = false;
      else InputSender::DropQueued();
    });
    ClickEngine::running = true;
    RunSender();
    ASSERT_TRUE(Drained()) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopSender();
    fake::SetInputObserver(nullptr);
    std::vector<uint32_t> flags;
    for (const Input& in : fake::SentInputs()) flags.push_back(in.mi.flags);
    EXPECT_EQ(flags, (std::vector<uint32_t>{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP})) << c.name;
    EXPECT_EQ(InputSender::HeldButtons.load(), 0) << c.name;
  }
}

// A sequence sends each record only once the system has taken the one before: however slow the
// display server, a run is never more than one send ahead of it, so a pause or a stop is never
// followed by a backlog.
TEST_F(InputSenderTest, TheSequencePathIsNeverMoreThanOneSendAheadOfTheSystem) {
  std::vector<std::string> events;
  fake::SetSlowInputAnswer([&] { events.push_back("answer"); });
  fake::SetInputObserver([&](const Input&, bool) { events.push_back("sent"); });
  for (const bool direct : {false, true}) {
    events.clear();
    InputSender::SetDirect(direct);
    InputSender::SendOne(kClick[0]);
    InputSender::SendMany(2, kKeyPress);
    InputSender::SendStraight(1, &kClick[1]);
    EXPECT_EQ(events, (std::vector<std::string>{"sent", "answer", "sent", "sent", "answer", "sent"}))
        << "direct " << direct;
    platform::InputTaken(true);  // the last question, before the next case
  }
  fake::SetInputObserver(nullptr);
  fake::SetSlowInputAnswer(nullptr);
}

TEST_F(InputSenderTest, SenderWakesForRecordsQueuedLater) {
  ClickEngine::running = true;
  RunSender();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // long enough to fall asleep
    ASSERT_TRUE(InputSender::SendPair(kClick));
    ASSERT_TRUE(Drained());
  }
  EXPECT_EQ(fake::SentInputs().size(), 10u);
}

// How far after the last slots sent those of a later pass may leave (microseconds here), by the
// time between the two passes and the interval of their clicks.
TEST(LeastSpacing, ABacklogDrainsAtMostAThirdFasterAndANewStartWaitsLessThanAnInterval) {
  struct Case {
    const char* name;
    int64_t pass_distance, interval, spacing;
  };
  constexpr Case kCases[] = {
      {"on schedule", 1000, 1000, 750},
      {"a backlog of passes 1 ms apart", 1000, 1000, 750},
      {"after a click the engine sent most of an interval late", 500, 1000, 375},
      {"switched off for half a second and on again", 500'000, 1000, 750},
      {"after a stall, at 20/s", 3'000'000, 50'000, 37'500},
      {"the clicks' interval not known", 10'000, 0, 7500},
  };
  for (const Case& c : kCases) EXPECT_EQ(InputSender::LeastSpacing(c.pass_distance, c.interval), c.spacing) << c.name;
}

// A sender that fell behind finds two passes queued 10 ms apart: each pass leaves as its own
// batch, the second three quarters of the passes' distance after the first, never a moment after
// it: a backlog drains no more than a third faster than the clicks were asked for.
TEST_F(InputSenderTest, ABacklogLeavesPassByPassKeepingThreeQuartersOfItsSpacing) {
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  ASSERT_TRUE(InputSender::SendPair(kKeyPress));
  fake::AdvanceNanos(10'000'000);
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  const std::vector<int64_t> sent_at = SendTimesOfQueued();
  const auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(calls[1].size(), 2u);
  ASSERT_EQ(sent_at.size(), 6u);
  EXPECT_GE(sent_at[4] - sent_at[0], 7'500'000);
}

// A sender that fell behind finds eight passes queued, where it wakes 100 us late: passes 50 us
// apart (an output at its highest rate), which it could not keep apart anyway, leave in one
// write; passes a millisecond apart each leave in their own.
// So do the clicks that the engine sends as a group (over 4,000 a second), however fine the
// sender's own wake-ups: keeping them half an interval apart would cost a wake-up a click.
TEST_F(InputSenderTest, PassesCloserThanTheSenderCanKeepApartLeaveTogether) {
  struct Case {
    const char* name;
    int64_t pass_distance, interval, wake_lateness;
    size_t writes;
  };
  constexpr Case kCases[] = {
      {"50 us apart", 50'000, 50'000, 100'000, 1},
      {"1 ms apart", 1'000'000, 1'000'000, 100'000, 8},
      {"a group at 5,000 a second, fine wake-ups", 2'000, 200'000, 20'000, 1},
      {"4,000 a second, not grouped, fine wake-ups", 2'000, 250'000, 20'000, 8},
  };
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    fake::SetFineWakeLateness(c.wake_lateness);
    const InputSender::Click click{0, true, true, c.interval};
    for (int i = 0; i < 8; ++i) {
      if (i > 0) fake::AdvanceNanos(c.pass_distance);
      InputSender::BeginPass();
      ASSERT_TRUE(InputSender::SendPair(kClick, &click)) << c.name;
    }
    ASSERT_EQ(SendTimesOfQueued().size(), 16u) << c.name;
    EXPECT_EQ(fake::SendInputCalls().size(), c.writes) << c.name;
  }
}

// The sender is behind and the system answers 100 us after each question: the backlog drains
// at three quarters of its spacing, each answer counting from the last look that did not find
// it. Looked for only once the spacing was over and counted from then, the answer started the
// spacing again and kept a sender a click behind at 20/s; counted from a look when the question
// fell due (a millisecond), it held clicks of a 1000/s backlog back by a part of a millisecond.
TEST_F(InputSenderTest, ABacklogCatchesUpWhileTheSystemAnswersPromptly) {
  struct Case {
    const char* name;
    int64_t pass_distance;
    int clicks;
    int64_t most_mean_gap;
  };
  const Case kCases[] = {
      {"20/s", 50'000'000, 4, 38'000'000},
      {"1000/s", 1'000'000, 9, 850'000},
  };
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    fake::SetInputAnswerDelay(100'000);
    for (int i = 0; i < c.clicks; ++i) {
      if (i > 0) fake::AdvanceNanos(c.pass_distance);
      InputSender::BeginPass();
      ASSERT_TRUE(InputSender::SendPair(kClick)) << c.name;
    }
    const std::vector<int64_t> sent_at = SendTimesOfQueued();
    ASSERT_EQ(sent_at.size(), 2u * c.clicks) << c.name;
    for (size_t i = 2; i < sent_at.size(); i += 2) {
      EXPECT_GE(sent_at[i] - sent_at[i - 2], c.pass_distance * 3 / 4) << c.name << ", click " << i / 2;
    }
    EXPECT_LE((sent_at.back() - sent_at.front()) / (c.clicks - 1), c.most_mean_gap) << c.name;
  }
}

// A sender that fell behind at 1000/s drains its backlog while each of its sleeps wakes late. Its
// pass spacing counts from when the last click was due, not from when the late wake-up let it
// leave: counted from the send, every lateness was carried into every later click, and one of
// 400 us (an ordinary user's thread beside other work) left the sender a click per 1.15 ms,
// never catching up. Whatever the lateness, each click still leaves at least half an interval
// after the one before it, and the backlog drains no more than a third faster than it was asked.
TEST_F(InputSenderTest, ABacklogCatchesUpWhateverItsSleepsWakeLate) {
  struct Case {
    const char* name;
    int64_t lateness, most_mean_gap;
  };
  constexpr Case kCases[] = {
      {"on time", 0, 750'000},
      {"200 us late", 200'000, 770'000},
      {"400 us late", 400'000, 920'000},
  };
  constexpr int kClicks = 20;
  constexpr int64_t kInterval = 1'000'000;
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    fake::SetWakeLateness(c.lateness);
    const InputSender::Click click{0, true, true, kInterval};
    for (int i = 0; i < kClicks; ++i) {
      if (i > 0) fake::AdvanceNanos(kInterval);
      InputSender::BeginPass();
      ASSERT_TRUE(InputSender::SendPair(kClick, &click)) << c.name;
    }
    const std::vector<int64_t> sent_at = SendTimesOfQueued();
    ASSERT_EQ(sent_at.size(), 2u * kClicks) << c.name;
    for (size_t i = 2; i < sent_at.size(); i += 2) {
      EXPECT_GE(sent_at[i] - sent_at[i - 2], kInterval / 2) << c.name << ", click " << i / 2;
    }
    const int64_t mean_gap = (sent_at.back() - sent_at.front()) / (kClicks - 1);
    EXPECT_GE(mean_gap, kInterval * 3 / 4) << c.name;
    EXPECT_LE(mean_gap, c.most_mean_gap) << c.name;
  }
}

// The sender looks for the system's answer a millisecond after each question until the system
// has answered promptly four times in a row; then it looks with the next click, but for every
// 16th question. A look that misses the answer brings the millisecond looks back. Each case gives
// how the system answers each of 22 clicks queued 50 ms apart, one at a time, the sender idle in
// between ('p' within 100 us, 'l' 5 ms on), and which clicks had their answer looked for a
// millisecond after they left ('L').
TEST_F(InputSenderTest, APromptSystemsAnswerIsLookedForWithTheNextClick) {
  struct Case {
    const char* name;
    std::string answers;
    std::string looks;
  };
  const Case kCases[] = {
      {"prompt", "pppppppppppppppppppppp", "LLLL...........L......"},
      {"late", "llllllllllllllllllllll", "LLLLLLLLLLLLLLLLLLLLLL"},
      {"prompt, a late sample", "ppppppppppppppplpppppp", "LLLL...........LLLLL.."},
  };
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    ClickEngine::Reset();
    fake::AdvanceNanos(10'000'000);
    std::vector<int64_t> sent_at;
    std::mutex sent_mutex;
    fake::SetInputObserver([&](const Input& in, bool) {
      std::lock_guard lock(sent_mutex);
      if (in.mi.flags == platform::MOUSEEVENTF_LEFTDOWN) sent_at.push_back(platform::SteadyNanos());
    });
    ClickEngine::running = true;
    RunSender();
    for (const char answer : c.answers) {
      fake::SetInputAnswerDelay(answer == 'l' ? 5'000'000 : 100'000);
      fake::AdvanceNanos(50'000'000);
      InputSender::BeginPass();
      ASSERT_TRUE(InputSender::SendPair(kClick)) << c.name;
      ASSERT_TRUE(Drained()) << c.name;
      // Until the sender's first sleep after the click is over.
      while (InputSender::IdleRounds() < 2) std::this_thread::yield();
    }
    StopSender();
    fake::SetInputObserver(nullptr);
    const std::vector<int64_t> deadlines = fake::SleepDeadlines();
    std::string looks;
    for (const int64_t sent : sent_at) {
      const bool soon = std::any_of(deadlines.begin(), deadlines.end(),
                                    [sent](int64_t d) { return d > sent && d <= sent + 1'500'000; });
      looks += soon ? 'L' : '.';
    }
    EXPECT_EQ(looks, c.looks) << c.name;
  }
}

// A backlog's spacing waits, where the system wakes a sleeper 100 us late: a longer one sleeps.
// A shorter one would spin, at the sender's real-time priority, but the display server has not
// yet said it took the click before (and, in one case, other work fills the program's
// processors): the spin would keep the server or that work from a processor, so the batch leaves
// at once instead, never waiting as long as a sleep would take.
TEST_F(InputSenderTest, ABacklogsSpacingNeverSpinsWhileTheServerIsBehindOrTheProcessorsBusy) {
  struct Case {
    const char* name;
    int64_t pass_distance;
    bool busy;
    bool sleeps;
    int64_t least_gap, most_gap;
  };
  const Case kCases[] = {
      {"short, the server's answer not in", 120'000, false, false, 0, 10'000},
      {"short, other work on the processors", 120'000, true, false, 0, 10'000},
      {"long, other work on the processors", 2'000'000, true, true, 1'500'000, 2'000'000},
      {"long", 2'000'000, false, true, 1'500'000, 2'000'000},
  };
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    fake::SetFineWakeLateness(100'000);
    fake::SetProcessorsBusy(c.busy);
    InputSender::BeginPass();
    ASSERT_TRUE(InputSender::SendPair(kClick));
    fake::AdvanceNanos(c.pass_distance);
    InputSender::BeginPass();
    ASSERT_TRUE(InputSender::SendPair(kClick));
    const std::vector<int64_t> sent_at = SendTimesOfQueued();
    ASSERT_EQ(sent_at.size(), 4u) << c.name;
    EXPECT_GE(sent_at[2] - sent_at[0], c.least_gap) << c.name;
    EXPECT_LE(sent_at[2] - sent_at[0], c.most_gap) << c.name;
    bool slept = false;
    for (int64_t deadline : fake::SleepDeadlines()) slept = slept || (deadline > sent_at[0] && deadline <= sent_at[2]);
    EXPECT_EQ(slept, c.sleeps) << c.name;
  }
}

// The sender waits for a busy display server to take the last click; the key is released
// meanwhile and the engine drops what is queued. The dropped click is never sent.
TEST_F(InputSenderTest, WhatIsDroppedWhileTheServerIsSlowStaysUnsent) {
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  fake::AdvanceNanos(10'000'000);
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  fake::SetSlowInputAnswer([] {
    fake::AdvanceNanos(30'000'000);
    InputSender::DropQueued();
  });
  ClickEngine::running = true;
  RunSender();
  ASSERT_TRUE(Drained());
  StopSender();
  EXPECT_EQ(fake::SendInputCalls().size(), 1u);
}

// The sender goes on sending while its question to the system is open, and waits for the answer
// only once a second span has passed without it: two milliseconds after it asked, or 512 records
// on. Each case queues its passes (fake-clock offsets from the first, clicks in each), then lets
// the sender run; 's' is a click sent, 'w' a wait for the answer (the last two as the sender
// stops: the question still open, then the one that covers everything it sent).
TEST_F(InputSenderTest, TheSenderWaitsForTheSystemOnlyOnceItsQuestionIsTwoSpansOld) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int>> passes;
    std::string events;
  };
  const Case kCases[] = {
      {"a millisecond and a half on", {{0, 1}, {100'000, 1}, {200'000, 1}, {2'000'000, 1}}, "ssssww"},
      {"two milliseconds on", {{0, 1}, {100'000, 1}, {200'000, 1}, {3'000'000, 1}}, "ssswsww"},
      {"512 records on", {{0, 300}}, std::string(272, 's') + "w" + std::string(28, 's') + "ww"},
  };
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    ClickEngine::Reset();
    fake::AdvanceNanos(10'000'000);
    int64_t at = 0;
    for (const auto& [offset, clicks] : c.passes) {
      fake::AdvanceNanos(offset - at);
      at = offset;
      InputSender::BeginPass();
      for (int i = 0; i < clicks; ++i) ASSERT_TRUE(InputSender::SendPair(kClick)) << c.name;
    }
    std::string events;
    std::mutex events_mutex;
    fake::SetSlowInputAnswer([&] {
      std::lock_guard lock(events_mutex);
      events += 'w';
    });
    fake::SetInputObserver([&](const Input& in, bool) {
      std::lock_guard lock(events_mutex);
      if (in.mi.flags == platform::MOUSEEVENTF_LEFTDOWN) events += 's';
    });
    ClickEngine::running = true;
    RunSender();
    ASSERT_TRUE(Drained()) << c.name;
    StopSender();
    EXPECT_EQ(events, c.events) << c.name;
    fake::SetInputObserver(nullptr);
    fake::SetSlowInputAnswer(nullptr);
  }
}

// The clicker went off before the system answered for its last clicks; back on ten seconds
// later, its first click leaves at once, not half the time it was off later.
TEST_F(InputSenderTest, TheFirstClickAfterTheClickerWasOffLeavesAtOnce) {
  fake::SetSlowInputAnswer([] {});
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  ClickEngine::running = true;
  RunSender();
  ASSERT_TRUE(Drained());
  ClickEngine::running = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the sender waits while off
  fake::AdvanceNanos(10'000'000'000);
  std::vector<int64_t> sent_at;
  fake::SetInputObserver([&](const Input&, bool) { sent_at.push_back(platform::SteadyNanos()); });
  InputSender::BeginPass();
  const int64_t queued_at = platform::SteadyNanos();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  ClickEngine::running = true;
  ClickEngine::Wake();
  ASSERT_TRUE(Drained());
  StopSender();
  ASSERT_EQ(sent_at.size(), 2u);
  EXPECT_LT(sent_at[0] - queued_at, 1'000'000);
}

// An output clicking 1000 times a second is switched off and, half a second later, on again; the
// clicker stays on. The display server answers for the last click only once the sender waits
// for it, as the new click is queued (it was busy meanwhile). The new click leaves within a
// millisecond: spaced from the pass half a second before, it waited a quarter of a second, while
// the engine queued the clicks after it, which then left in a hurry.
TEST_F(InputSenderTest, AnOutputSwitchedOnAgainStartsAtOnceAfterALateAnswer) {
  constexpr int64_t kIntervalNs = 1'000'000, kOffNs = 500'000'000;
  const InputSender::Click click{0, true, true, kIntervalNs};
  fake::AdvanceNanos(10'000'000);
  fake::SetSlowInputAnswer([] {});
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick, &click));
  std::vector<int64_t> sent_at;
  std::mutex sent_mutex;
  fake::SetInputObserver([&](const Input& in, bool) {
    std::lock_guard lock(sent_mutex);
    if (in.mi.flags == platform::MOUSEEVENTF_LEFTDOWN) sent_at.push_back(platform::SteadyNanos());
  });
  ClickEngine::running = true;
  RunSender();
  ASSERT_TRUE(Drained());
  // The sender has looked for the answer and not found it.
  while (InputSender::IdleRounds() < 2) std::this_thread::yield();
  fake::AdvanceNanos(kOffNs);
  InputSender::BeginPass();
  const int64_t queued_at = platform::SteadyNanos();
  ASSERT_TRUE(InputSender::SendPair(kClick, &click));
  ClickEngine::Wake();
  ASSERT_TRUE(Drained());
  StopSender();
  fake::SetInputObserver(nullptr);
  fake::SetSlowInputAnswer(nullptr);
  std::lock_guard lock(sent_mutex);
  ASSERT_EQ(sent_at.size(), 2u);
  EXPECT_LT(sent_at[1] - queued_at, kIntervalNs);
}

// A full ring refused the engine's clicks for 10 ms while the sender worked through its backlog.
// The click queued after that is one pass (50 us) after the last one queued as far as the
// engine's schedule goes, and leaves right behind the backlog, not 5 ms after it.
TEST_F(InputSenderTest, ClicksAFullRingRefusedDoNotStretchTheSpacing) {
  InputSender::BeginPass();
  for (uint32_t i = 0; i < InputSender::kRingSlots; ++i) ASSERT_TRUE(InputSender::SendPair(kClick));
  fake::AdvanceNanos(50'000);
  InputSender::BeginPass();
  EXPECT_FALSE(InputSender::SendPair(kClick));
  InputSender::read_index = 1;  // the sender has taken one slot
  fake::AdvanceNanos(10'000'000);
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  const std::vector<int64_t> sent_at = SendTimesOfQueued();
  ASSERT_EQ(sent_at.size(), 2u * InputSender::kRingSlots);
  EXPECT_LT(sent_at.back() - sent_at[sent_at.size() - 3], 1'000'000);
}

TEST_F(InputSenderTest, KeyboardRecordsStayOutOfOurOwnWindow) {
  struct Case {
    const char* name;
    platform::WindowId own, front;
    bool pad_focus;
    size_t sent;
  };
  constexpr Case kCases[] = {
      {"our window in front", 42, 42, false, 2},
      {"statistics pad focused", 42, 42, true, 4},
      {"another window in front", 42, 7, false, 4},
      {"no window of ours yet", 0, 0, false, 4},
  };
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    InputSender::SetOwnWindow(c.own);
    InputSender::SetStatsPadFocus(c.pad_focus);
    fake::SetForegroundWindow(c.front);
    ASSERT_TRUE(InputSender::SendPair(kKeyPress));
    ASSERT_TRUE(InputSender::SendPair(kClick));
    ClickEngine::running = true;
    RunSender();
    ASSERT_TRUE(Drained()) << c.name;
    StopSender();
    const auto sent = fake::SentInputs();
    ASSERT_EQ(sent.size(), c.sent) << c.name;
    EXPECT_EQ(sent.back().type, platform::INPUT_MOUSE) << c.name;
  }
}

// A keyboard output clicks slowly; between two of its presses the user brings our own window to
// the front, or the game back in front of it. Each press follows the window in front when it
// leaves, and the sender never asks the display server which window that is.
TEST_F(InputSenderTest, EachKeyPressFollowsTheWindowInFrontWhenItLeaves) {
  struct Case {
    const char* name;
    platform::WindowId first, second;  // in front for the first press, then for the second
    size_t after_first, after_second;  // records sent
  };
  constexpr Case kCases[] = {
      {"our window brought to the front", 7, 42, 2, 2},
      {"the game brought back to the front", 42, 7, 0, 2},
  };
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    ClickEngine::Reset();
    InputSender::SetOwnWindow(42);
    fake::SetForegroundWindow(c.first);
    ClickEngine::running = true;
    RunSender();
    InputSender::BeginPass();
    ASSERT_TRUE(InputSender::SendPair(kKeyPress));
    ASSERT_TRUE(Drained()) << c.name;
    EXPECT_EQ(fake::SentInputs().size(), c.after_first) << c.name;
    // A second's pause, and the window in front changes during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fake::AdvanceNanos(1'000'000'000);
    fake::SetForegroundWindow(c.second);
    InputSender::BeginPass();
    ASSERT_TRUE(InputSender::SendPair(kKeyPress));
    ASSERT_TRUE(Drained()) << c.name;
    StopSender();
    EXPECT_EQ(fake::SentInputs().size(), c.after_second) << c.name;
    EXPECT_EQ(fake::ForegroundWindowCalls(), 0) << c.name;
  }
}

// The sender follows the window in front while it runs, and only then.
TEST_F(InputSenderTest, TheSenderWatchesTheWindowInFrontWhileItRuns) {
  EXPECT_FALSE(fake::ForegroundWatched());
  ClickEngine::running = true;
  RunSender();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  ASSERT_TRUE(Drained());
  EXPECT_TRUE(fake::ForegroundWatched());
  StopSender();
  EXPECT_FALSE(fake::ForegroundWatched());
}

// At the highest rates the sender's spacing waits last tens of microseconds: it sleeps with fine
// timers while it runs, as its wake-up lateness was measured with (the coarse timer slack would
// end each wait later than the wait is long), and gives them back when it ends.
TEST_F(InputSenderTest, TheSenderHoldsFineTimersWhileItRuns) {
  const auto held = [] {
    int n = 0;
    for (const fake::TimerCall& call : fake::TimerCalls()) n += call.on ? 1 : -1;
    return n;
  };
  const int before = held();
  ClickEngine::running = true;
  RunSender();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(held(), before + 1);
  StopSender();
  EXPECT_EQ(held(), before);
}

// Without a window manager nothing announces the window in front: a batch with keys asks the
// system first (again once 30 ms have passed since it last asked); mouse input never asks.
TEST_F(InputSenderTest, WithoutAnnouncementsOnlyBatchesWithKeysAskForTheWindowInFront) {
  fake::SetForegroundAnnounced(false);
  InputSender::SetOwnWindow(42);
  fake::SetForegroundWindow(42);
  ClickEngine::running = true;
  ASSERT_TRUE(InputSender::SendPair(kClick));
  RunSender();
  ASSERT_TRUE(Drained());
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(fake::ForegroundWindowCalls(), 0);
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kKeyPress));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(fake::ForegroundWindowCalls(), 1);
  // The keys were held back from our own window; both clicks went.
  EXPECT_EQ(fake::SentInputs().size(), 4u);
  // The game comes to the front: the next press, more than 30 ms on, asks again and goes.
  fake::AdvanceNanos(31'000'000);
  fake::SetForegroundWindow(7);
  InputSender::BeginPass();
  ASSERT_TRUE(InputSender::SendPair(kKeyPress));
  ASSERT_TRUE(Drained());
  StopSender();
  EXPECT_EQ(fake::ForegroundWindowCalls(), 2);
  EXPECT_EQ(fake::SentInputs().size(), 6u);
}

// A click counts once its records reach the system: queued, when the sender sends them; never
// when they are dropped from the queue, thrown away as the clicker goes off, or held back from our
// own window (keys while it is in front, clicks while the pointer rests on it). Each counted click
// adds its trace entry.
TEST_F(InputSenderTest, QueuedClicksCountWhenTheSenderSendsThem) {
  struct Case {
    const char* name;
    std::function<void()> after_first;  // runs once the first click has gone
    bool keys;                          // the clicks are key presses, our window in front
    uint64_t counted;
  };
  const Case kCases[] = {
      {"all sent", [] {}, false, 3},
      {"queue dropped", [] { InputSender::DropQueued(); }, false, 1},
      {"clicker off", [] { ClickEngine::running = false; }, false, 1},
      {"keys held back from our window", [] {}, true, 0},
      {"clicks held back from our window",
       [] {
         fake::SetOwnInputHold({true, false});
       },
       false, 1},
  };
  g_tick_clock.tsc_hz = 1'000'000'000;
  for (const Case& c : kCases) {
    fake::Reset();
    InputSender::Reset();
    ClickEngine::Reset();
    g_click_stats.output_count = 2;
    g_click_stats.Reset();
    fake::SetTsc(10'000'000'000);
    if (c.keys) {
      InputSender::SetOwnWindow(42);
      fake::SetForegroundWindow(42);
    }
    for (int i = 0; i < 3; ++i) {
      fake::AdvanceNanos(1'000'000);
      InputSender::BeginPass();
      const InputSender::Click click{1, i != 1};
      ASSERT_TRUE(InputSender::SendPair(c.keys ? kKeyPress : kClick, &click)) << c.name;
    }
    EXPECT_EQ(InputSender::QueuedClicks(), 3u) << c.name;
    EXPECT_EQ(g_click_stats.total_clicks.load(), 0u) << c.name;
    bool first = true;
    fake::SetInputObserver([&](const Input&, bool) {
      if (std::exchange(first, false)) c.after_first();
    });
    ClickEngine::running = true;
    RunSender();
    ASSERT_TRUE(Drained()) << c.name;
    StopSender();
    fake::SetInputObserver(nullptr);
    EXPECT_EQ(g_click_stats.total_clicks.load(), c.counted) << c.name;
    EXPECT_EQ(g_click_stats.rings[1].clicks.load(), c.counted) << c.name;
    EXPECT_EQ(g_click_stats.trace_index.load(), c.counted) << c.name;
    EXPECT_EQ(g_click_stats.CurrentCps(), static_cast<float>(c.counted)) << c.name;
    EXPECT_EQ(InputSender::QueuedClicks(), 0u) << c.name;
    // The second click was late: its trace entry says so.
    std::string bits;
    for (uint64_t i = 0; i < c.counted; ++i) bits += (g_click_stats.trace[i].load() & 1u) ? '1' : '0';
    EXPECT_EQ(bits, std::string("101").substr(0, c.counted)) << c.name;
  }
  g_tick_clock.Reset();
  g_click_stats.Reset();
}

// On the direct path a click counts when the system took all of its records.
TEST_F(InputSenderTest, DirectClicksCountWhenTheSystemTookThem) {
  g_click_stats.Reset();
  InputSender::SetDirect(true);
  const InputSender::Click click{0, true};
  EXPECT_TRUE(InputSender::SendPair(kClick, &click));
  EXPECT_TRUE(InputSender::SendPair(kClick));  // no click of an output: counts nowhere
  fake::SetInsertLimit(1);
  EXPECT_FALSE(InputSender::SendPair(kClick, &click));
  EXPECT_EQ(g_click_stats.total_clicks.load(), 1u);
  EXPECT_EQ(g_click_stats.trace_index.load(), 1u);
  g_click_stats.Reset();
}

// Where the pointer rests on our own window the direct path sends no press and counts no click,
// and a release still goes, so that nothing stays down.
TEST_F(InputSenderTest, DirectClicksHeldBackFromOurWindowAreNeitherSentNorCounted) {
  g_click_stats.Reset();
  InputSender::SetDirect(true);
  fake::SetOwnInputHold({true, false});
  const InputSender::Click click{0, true};
  // The press is held back; its release goes, as every release does, and counts as no click.
  EXPECT_TRUE(InputSender::SendPair(kClick, &click));
  const std::vector<Input> sent = fake::SentInputs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mi.flags, platform::MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(g_click_stats.total_clicks.load(), 0u);
  g_click_stats.Reset();
}

TEST_F(InputSenderTest, DirectSendIgnoresOurWindowInFront) {
  InputSender::SetOwnWindow(42);
  fake::SetForegroundWindow(42);
  InputSender::SetDirect(true);
  EXPECT_TRUE(InputSender::SendPair(kKeyPress));
  EXPECT_EQ(fake::SentInputs().size(), 2u);
}

TEST_F(InputSenderTest, StartAndStopRunTheSenderThread) {
  LiveCfg::injection_method = 1;
  InputSender::Start();
  EXPECT_TRUE(InputSender::Direct());
  InputSender::SetDirect(false);
  ClickEngine::running = true;
  ClickEngine::Wake();
  ASSERT_TRUE(InputSender::SendPair(kClick));
  ASSERT_TRUE(Drained());
  InputSender::Stop();
  EXPECT_FALSE(InputSender::Running());
  EXPECT_EQ(fake::SentInputs().size(), 2u);
  LiveCfg::injection_method = 0;
}

TEST_F(InputSenderTest, CacheKeyCodeTable) {
  struct Case {
    uint32_t vk;
    bool valid;
    uint16_t scan;
    uint32_t down, up;
  };
  constexpr Case kCases[] = {
      {37, true, 0x4B, 0x0009, 0x000B},   // left arrow: extended
      {65, true, 0x1E, 0x0008, 0x000A},   // A
      {164, true, 0x38, 0x0008, 0x000A},  // left Alt
      {165, true, 0x38, 0x0009, 0x000B},  // right Alt
      {163, true, 0x1D, 0x0009, 0x000B},  // right control
      {111, true, 0x35, 0x0009, 0x000B},  // numeric divide
      {144, true, 0x45, 0x0009, 0x000B},  // num lock
      {13, true, 0x1C, 0x0008, 0x000A},   // enter
      {1, false, 0, 0, 0},                // left mouse button: no scan code
      {255, false, 0, 0, 0},
  };
  InputSender::InitTemplates();
  for (const Case& c : kCases) {
    InputSender::CacheKeyCode(c.vk);
    const InputSender::KeyCode& e = InputSender::KeyCodes[c.vk];
    EXPECT_EQ(e.valid, c.valid) << c.vk;
    if (!c.valid) continue;
    EXPECT_EQ(e.scan, c.scan) << c.vk;
    EXPECT_EQ(e.down_flags, c.down) << c.vk;
    EXPECT_EQ(e.up_flags, c.up) << c.vk;
  }
  EXPECT_TRUE(InputSender::templates_ready);
  EXPECT_EQ(InputSender::Templates.right_up.mi.flags, 0x0010u);
  EXPECT_EQ(InputSender::Templates.left_down.type, platform::INPUT_MOUSE);
}

TEST_F(InputSenderTest, TagsKeepTheirBaseAndVaryAbove) {
  std::mt19937 rng(7);
  std::set<uint64_t> high;
  uint64_t base = 0;
  for (int i = 0; i < 200; ++i) {
    Input pair[2] = {kClick[0], Key(0x1E, 0x8)};
    InputSender::StampPair(pair, rng);
    EXPECT_EQ(pair[0].mi.extra_info, pair[1].ki.extra_info);
    const uint64_t tag = pair[0].mi.extra_info;
    if (i == 0) base = tag & 0xFFFF;
    EXPECT_EQ(tag & 0xFFFF, base);
    EXPECT_EQ(tag >> 24, 0u);
    high.insert(tag >> 16);
  }
  EXPECT_GE(base, 1u);
  EXPECT_LE(base, 0xFFFEu);
  EXPECT_GT(high.size(), 50u);

  // Sequence tags: their own base, the same on every thread.
  uint64_t other_thread = 0;
  std::thread([&] { other_thread = InputSender::ExtraInfo(); }).join();
  const uint64_t here = InputSender::ExtraInfo();
  EXPECT_EQ(here & 0xFFFF, other_thread & 0xFFFF);
  EXPECT_EQ(here & 0xFFFF, InputSender::seq_tag_base);
  EXPECT_GE(InputSender::seq_tag_base, 1u);
  EXPECT_EQ(here >> 24, 0u);
}

TEST_F(InputSenderTest, SequencePathSendsSynchronouslyWithoutTouchingTheRing) {
  EXPECT_EQ(InputSender::SendOne(kClick[0]), 1u);
  InputSender::SendMany(2, kKeyPress);
  EXPECT_EQ(fake::SendInputCalls().size(), 2u);
  EXPECT_EQ(InputSender::HeldButtons, 0);
  EXPECT_EQ(InputSender::write_index, 0u);
}

}  // namespace
