#pragma once
// Outgoing HTTP requests.
#include <cstdint>
#include <string>

namespace platform {

// Why a request failed.
inline constexpr int kHttpErrorUnavailable = 1;  // the HTTP facility could not be started
inline constexpr int kHttpErrorBadUrl = 2;       // not an http:// or https:// address
inline constexpr int kHttpErrorTransfer = 3;     // connection, certificate, time-out or transfer

struct HttpPostRequest {
  std::string url;           // http:// or https://, with optional port, path and query
  std::string body;          // sent as it is
  std::string content_type;  // the Content-Type header's value
  std::string user_agent;
  int32_t timeout_ms = 8000;  // for connecting, and for each stall of sending or receiving
};

// Posts the body on the calling thread and waits for the response, which is not read.
// Certificates are checked against the system's store; redirects are not followed. Returns
// true when a response arrived (whatever its status); false with *error set otherwise.
bool HttpPost(const HttpPostRequest& request, int* error);

}  // namespace platform
