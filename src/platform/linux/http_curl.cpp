// HTTP posts with libcurl: http and https only, certificates checked, bounded waits.
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "platform/http.h"

namespace platform {
namespace {

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The answer's body is never read: the transfer ends at the blank line after the final response's
// headers, so a server that sends a long or slow body cannot hold a webhook slot. Interim answers
// (100 Continue) are passed over. Ending here makes libcurl report a write error, which
// `headers_done` tells apart from a real one.
struct HeaderState {
  CURL* curl = nullptr;
  bool headers_done = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HeaderState*>(user);
  const size_t length = size * count;
  const bool blank = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
  if (!blank) return length;
  long status = 0;
  curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  state->headers_done = true;
  return 0;
}

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool IsHttpUrl(const std::string& url) {
  auto starts = [&](const char* prefix) {
    const std::string p = prefix;
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

bool HttpPost(const HttpPostRequest& request, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return false;
  };
  if (!IsHttpUrl(request.url)) return fail(kHttpErrorBadUrl);
  if (!GlobalInit()) return fail(kHttpErrorUnavailable);
  CURL* curl = curl_easy_init();
  if (!curl) return fail(kHttpErrorUnavailable);
  const long timeout_ms = request.timeout_ms > 0 ? request.timeout_ms : 8000;
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + request.content_type).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // other threads run; no SIGALRM for resolving
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // Sending and receiving each give up after the time-out without progress.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (timeout_ms + 999) / 1000);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  HeaderState header_state{curl};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header_state);
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && header_state.headers_done)) {
    return fail(kHttpErrorTransfer);
  }
  return true;
}

}  // namespace platform
