#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "error/error.h"

// The HTTP client of the model providers: one libcurl easy handle, one JSON POST. libcurl is
// loaded at the first request (providers/curl_library.h), so creating a client costs nothing.
namespace marbleton::providers {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A server that never accepts or never answers must not hold a CI job forever.
struct HttpTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds total{std::chrono::minutes(10)};
};

// The most of a response body that is kept; a longer body fails the request.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{32} << 20;

class HttpClient {
 public:
  explicit HttpClient(HttpTimeouts timeouts = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs `body` to `url` with Content-Type "application/json" and, when `bearer_token` is
  // given, Authorization "Bearer {token}". TLS certificates and host names are always verified;
  // redirects are not followed; a URL without a scheme means https. Any HTTP status is a
  // response. Fails with curl's description when no response arrives (refused, unreachable,
  // timed out, bad URL), with "response body larger than 32 MiB" when the server sends more
  // than kMaxResponseBodyBytes, or when libcurl itself cannot be loaded. The token never appears
  // in a message.
  Result<HttpResponse> post_json(const std::string& url,
                                 const std::optional<std::string>& bearer_token,
                                 const std::string& body);

 private:
  void* handle_;  // CURL*, kept out of this header; created by the first request
  HttpTimeouts timeouts_;
};

// The status as "{code} {standard reason phrase}", for example "401 Unauthorized"; a code
// without a standard phrase reads "{code} <unknown status code>".
std::string status_line(long status);

// The value with every trailing "/" removed.
std::string without_trailing_slashes(std::string url);

}  // namespace marbleton::providers
