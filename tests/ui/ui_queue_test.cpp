/*
 * Checks how messages for the page cross threads: a post from the UI thread reaches the web view
 * at once, one from another thread waits in g_ui_queue for FlushQueue. The fixture makes the
 * test's thread the UI thread and records what arrives. Bridge state is shared by the process, so
 * it is reset around each test.
 */
#include "ui/ui_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ui/webview2_bridge.h"

namespace {

std::vector<std::string> s_posted;  // only the test's own (UI) thread posts

class UiQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    s_posted.clear();
    WebView2Bridge::Reset();
    WebView2Bridge::ui_thread = std::this_thread::get_id();
    WebView2Bridge::web_view = [](const std::string& json) { s_posted.push_back(json); };
    WebView2Bridge::ready = true;
  }
  void TearDown() override { WebView2Bridge::Reset(); }
  // Joining makes the post complete before the queue is inspected, and lets the lambda capture by
  // reference.
  static void FromWorker(const std::string& json) {
    std::thread([&] { WebView2Bridge::PostJson(json); }).join();
  }
};

TEST_F(UiQueueTest, UiThreadPostsAtOnceOthersQueueForTheFlush) {
  FromWorker("{\"type\":\"a\"}");
  WebView2Bridge::PostJson("{\"type\":\"b\"}");
  EXPECT_EQ(s_posted, std::vector<std::string>{"{\"type\":\"b\"}"});
  WebView2Bridge::FlushQueue();
  EXPECT_EQ(s_posted, (std::vector<std::string>{"{\"type\":\"b\"}", "{\"type\":\"a\"}"}));
  EXPECT_EQ(g_ui_queue.Size(), 0u);
}

// Readiness is judged when posting: an early message is dropped, not held back.
TEST_F(UiQueueTest, NothingBeforeThePageIsReadyEvenLater) {
  WebView2Bridge::ready = false;
  FromWorker("early");
  WebView2Bridge::PostJson("early too");
  WebView2Bridge::ready = true;
  WebView2Bridge::FlushQueue();
  EXPECT_TRUE(s_posted.empty());

  WebView2Bridge::web_view = nullptr;  // ready but no web view
  FromWorker("no view");
  EXPECT_EQ(g_ui_queue.Size(), 0u);
}

// Of 0 to 256 the newest, "256", is lost; waiting messages are never pushed out.
TEST_F(UiQueueTest, QueueHoldsAtMost256) {
  std::thread([] {
    for (int i = 0; i < 257; ++i) WebView2Bridge::PostJson(std::to_string(i));
  }).join();
  EXPECT_EQ(g_ui_queue.Size(), 256u);
  WebView2Bridge::FlushQueue();
  ASSERT_EQ(s_posted.size(), 256u);
  EXPECT_EQ(s_posted.front(), "0");
  EXPECT_EQ(s_posted.back(), "255");
}

TEST_F(UiQueueTest, FlushDropsWhatIsMetAfterShutdown) {
  FromWorker("x");
  WebView2Bridge::ready = false;
  WebView2Bridge::FlushQueue();
  EXPECT_TRUE(s_posted.empty());
  EXPECT_EQ(g_ui_queue.Size(), 0u);
}

}  // namespace
