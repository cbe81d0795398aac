// Webhook posts: a short JSON message to an address the user entered, on a detached thread,
// at most four at once.
#include <thread>

#include "model/shared_helpers.h"
#include "platform/http.h"
#include "sequence/seq_play.h"

namespace SeqPlay {

std::atomic<int32_t> webhook_count{0};

namespace {

constexpr int32_t kMaxWebhooks = 4;
constexpr int32_t kTimeoutMs = 8000;

void PostWebhook(const std::u16string& url, const std::string& body) {
  platform::HttpPostRequest request;
  request.url = WideToUtf8(url);
  request.body = body;
  request.content_type = "application/json";
  request.user_agent = "Tavrin/4.8";
  request.timeout_ms = kTimeoutMs;
  // Failures end quietly: the address may carry a token, so it is never written anywhere.
  int error = 0;
  platform::HttpPost(request, &error);
}

}  // namespace

std::string WebhookBody(const std::string& text) {
  // The short escapes for CR, LF, tab, quote and backslash; every other control byte as
  // \u00XX, since a raw one would make the body invalid JSON; all other bytes as they are.
  return "{\"content\":\"" + JsonEscape(text) + "\"}";
}

void SpawnWebhookThread(std::u16string url, std::string body) {
  if (webhook_count.fetch_add(1) >= kMaxWebhooks) {
    --webhook_count;
    return;
  }
  try {
    std::thread([url = std::move(url), body = std::move(body)] {
      PostWebhook(url, body);
      --webhook_count;
    }).detach();
  } catch (const std::system_error&) {
    --webhook_count;
  }
}

}  // namespace SeqPlay
