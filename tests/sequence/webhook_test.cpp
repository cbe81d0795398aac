// The webhook body and the limit of posts in flight.
#include <condition_variable>

#include <nlohmann/json.hpp>

#include "seq_fixture.h"

namespace {

using namespace testing_support;

// Compares webhook bodies with exact JSON and a parser's reading, then blocks fake posts inside
// their handler to count how many run together.
class WebhookTest : public SeqTest {};

TEST_F(WebhookTest, BodyEscapesWhatJsonNeedsAndCopiesTheRest) {
  struct Case {
    std::string text, body;
  };
  // The explicit length 4 keeps the final NUL, which conversion from a plain literal would drop.
  const Case cases[] = {
      {"", "{\"content\":\"\"}"},
      {"say \"hi\"\\\t\r\n", "{\"content\":\"say \\\"hi\\\"\\\\\\t\\r\\n\"}"},
      {"feed\f bell\x07", "{\"content\":\"feed\\u000c bell\\u0007\"}"},
      {"caf\xC3\xA9 \xFF", "{\"content\":\"caf\xC3\xA9 \xFF\"}"},  // invalid UTF-8 copied as it is
      {std::string("nul\0", 4), "{\"content\":\"nul\\u0000\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(SeqPlay::WebhookBody(c.text), c.body);
  // This text has no invalid UTF-8, because the parser would reject it.
  const auto parsed = nlohmann::json::parse(SeqPlay::WebhookBody("a\"b\\c\td\ne\fg\x01"));
  EXPECT_EQ(parsed["content"], "a\"b\\c\td\ne\fg\x01");
}

TEST_F(WebhookTest, AtMostFourPostsAreInFlight) {
  // Static, so the captureless handler can reach them from the posting threads.
  static std::mutex gate_mutex;
  static std::condition_variable gate_cv;
  static bool open = false;
  static int entered = 0;
  open = false;
  entered = 0;
  platform::fake::SetHttpHandler([](const platform::HttpPostRequest&) {
    std::unique_lock lock(gate_mutex);
    ++entered;
    gate_cv.notify_all();
    gate_cv.wait(lock, [] { return open; });
    return true;
  });
  // Four posts block in the handler and the fifth is dropped, not queued: the later single post
  // brings the total to 5, not 6.
  for (int i = 0; i < 5; ++i)
    SeqPlay::SpawnWebhookThread(u"https://example.test:8443/hook?wait=1",
                                SeqPlay::WebhookBody("m" + std::to_string(i)));
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_cv.wait_for(lock, std::chrono::seconds(5), [] { return entered == 4; }));
  }
  EXPECT_EQ(SeqPlay::webhook_count.load(), 4);
  {
    std::lock_guard lock(gate_mutex);
    // The gate stays open, so the later post passes straight through.
    open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(WaitFor([] { return SeqPlay::webhook_count.load() == 0; }));
  SeqPlay::SpawnWebhookThread(u"http://127.0.0.1/x", "{}");
  ASSERT_TRUE(WaitFor([] { return platform::fake::HttpPosts().size() == 5; }));
  // The count must reach zero before the handler is cleared below.
  ASSERT_TRUE(WaitFor([] { return SeqPlay::webhook_count.load() == 0; }));
  const auto posts = platform::fake::HttpPosts();
  // The first four share one URL, so their arrival order does not matter.
  EXPECT_EQ(posts[0].url, "https://example.test:8443/hook?wait=1");
  EXPECT_EQ(posts[0].content_type, "application/json");
  EXPECT_EQ(posts[0].user_agent, "Tavrin/4.8");
  EXPECT_EQ(posts[0].timeout_ms, 8000);
  EXPECT_EQ(posts[4].url, "http://127.0.0.1/x");
  platform::fake::SetHttpHandler(nullptr);
}

}  // namespace
