/*
 * Drives the global toast queue through its entry points and reads it back with Size or with
 * DrainToJson, which also empties it. Two outside inputs steer the result: the fake clock, which
 * ages the entries, and the notifications_on hook, which decides whether chatter gets in. The
 * fixture therefore resets the fake platform, connects the hook and clears the queue before a test
 * runs.
 */
#include "model/toast_queue.h"

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "model/model_services.h"
#include "model/shared_helpers.h"
#include "platform/fake/fake_platform.h"

namespace {

namespace fake = platform::fake;
std::atomic<bool> s_notifications{true};

class ToastQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    s_notifications = true;
    // The hook reads the flag when called, so a test can flip it later without connecting again.
    g_model_services.notifications_on = [] { return s_notifications.load(); };
    g_toast_manager.Clear();
  }
  void TearDown() override { g_model_services.notifications_on = nullptr; }
};

TEST_F(ToastQueueTest, KeepsTheNewestFiveInOrder) {
  for (int i = 1; i <= 6; ++i) g_toast_manager.Push("t" + std::to_string(i), 0);
  const auto toasts = nlohmann::json::parse(DrainToJson(g_toast_manager));
  ASSERT_EQ(toasts.size(), 5u);
  EXPECT_EQ(toasts[0]["msg"], "t2");
  EXPECT_EQ(toasts[4]["msg"], "t6");
  EXPECT_EQ(DrainToJson(g_toast_manager), "[]");
}

TEST_F(ToastQueueTest, KindsAndTheExactEntryForm) {
  ToastQueue::Success("a");
  ToastQueue::Warning("b");
  ToastQueue::Error("c");
  g_toast_manager.Push("d", 0);
  // A kind outside the known ones falls back to info, the same as 0.
  g_toast_manager.Push("e", 9);
  EXPECT_EQ(DrainToJson(g_toast_manager),
            "[{\"msg\":\"a\",\"type\":\"success\",\"alpha\":1.00},{\"msg\":\"b\",\"type\":\"warning\",\"alpha\":1.00},"
            "{\"msg\":\"c\",\"type\":\"error\",\"alpha\":1.00},{\"msg\":\"d\",\"type\":\"info\",\"alpha\":1.00},"
            "{\"msg\":\"e\",\"type\":\"info\",\"alpha\":1.00}]");
}

// The switch holds back only the program's own chatter: what concerns the user's files and what
// answers the user's own action is shown whatever it says.
TEST_F(ToastQueueTest, OnlyChatterWaitsForNotifications) {
  s_notifications = false;
  ToastQueue::Warning("shown");
  ToastQueue::Success("shown too");
  g_toast_manager.Push("and this", 0);
  g_toast_manager.PushChatter("hidden", 0);
  g_toast_manager.PushChatter("hidden too", 2);
  g_toast_manager.PushChatter("an error is never hidden", 3);
  // The three ordinary toasts and the error make 4. The other two were dropped, not kept for
  // later: switching notifications on again below does not bring them back.
  EXPECT_EQ(g_toast_manager.Size(), 4u);
  g_model_services.notifications_on = nullptr;  // before start-up connects the switch
  g_toast_manager.PushChatter("hidden", 1);
  EXPECT_EQ(g_toast_manager.Size(), 4u);
  s_notifications = true;
  g_model_services.notifications_on = [] { return s_notifications.load(); };
  g_toast_manager.PushChatter("wanted", 0);
  EXPECT_EQ(g_toast_manager.Size(), 5u);
}

TEST_F(ToastQueueTest, FadesOverTheLastFifthAndExpires) {
  g_toast_manager.Push("old", 0);
  fake::AdvanceNanos(800'000'000);
  g_toast_manager.Push("fading", 0);
  // "old" is now 3.5 s old and gone. "fading" is 2.7 s old: with a life of 3 s the last fifth is
  // 0.6 s, of which 0.3 s is left, hence 0.50.
  fake::AdvanceNanos(2'700'000'000);
  g_toast_manager.Push("fresh", 0);
  EXPECT_EQ(
      DrainToJson(g_toast_manager),
      "[{\"msg\":\"fading\",\"type\":\"info\",\"alpha\":0.50},{\"msg\":\"fresh\",\"type\":\"info\",\"alpha\":1.00}]");
  EXPECT_EQ(g_toast_manager.Size(), 0u);
}

TEST_F(ToastQueueTest, AnyTextSurvivesTheTripToThePage) {
  const std::string text = "say \"hi\"\\ now\nnext\tcol\rret\x01 caf\xC3\xA9";
  ToastQueue::Error(text);
  const auto toasts = nlohmann::json::parse(DrainToJson(g_toast_manager));
  EXPECT_EQ(toasts[0]["msg"], text);
}

TEST(JsonEscape, EscapesEveryControlByte) {
  // The zero byte is added as a char, since inside the literal it would end the string early.
  const std::string in = std::string("\"\\\r\n\t\x01/\x08\x0c\x7f") + '\0' + "\xC3\xA9";
  EXPECT_EQ(JsonEscape(in), "\\\"\\\\\\r\\n\\t\\u0001/\\u0008\\u000c\x7f\\u0000\xC3\xA9");
}

}  // namespace
