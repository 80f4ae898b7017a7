#include "providers/http.h"

#include <array>
#include <memory>
#include <new>
#include <utility>

#include "providers/curl_library.h"
#include "sys/process.h"

namespace marbleton::providers {

namespace {

// Where the response body goes. An answer is a few kilobytes; a server that sends more than
// kMaxResponseBodyBytes, or never stops, must not fill the machine's memory.
struct BodySink {
  std::string* body;
  bool too_large = false;
  bool out_of_memory = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  const std::size_t length = size * count;
  if (length > kMaxResponseBodyBytes - sink->body->size()) {
    sink->too_large = true;
    return 0;  // any count other than `length` makes curl stop with a write error
  }
  // No exception may cross curl's C frames; it is raised again once curl has returned.
  try {
    sink->body->append(data, length);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 0;
  }
  return length;
}

// Header values may not carry control characters (a line break would start a new header).
bool valid_header_value(const std::string& value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* list) const { api->slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append_header(const CurlApi& api, HeaderList& list, const std::string& header) {
  curl_slist* grown = api.slist_append(list.get(), header.c_str());
  if (grown == nullptr) {
    return false;
  }
  (void)list.release();
  list.reset(grown);
  return true;
}

struct Reason {
  long status;
  const char* phrase;
};

constexpr std::array<Reason, 63> kReasons = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {0, nullptr},
}};

}  // namespace

HttpClient::HttpClient(HttpTimeouts timeouts) : handle_(nullptr), timeouts_(timeouts) {}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) {
    // A handle exists only once the library has loaded, so this finds it loaded.
    if (auto api = curl_library()) {
      (*api)->easy_cleanup(static_cast<CURL*>(handle_));
    }
  }
}

Result<HttpResponse> HttpClient::post_json(const std::string& url,
                                           const std::optional<std::string>& bearer_token,
                                           const std::string& body) {
  auto loaded = curl_library();
  if (!loaded) {
    return tl::unexpected(loaded.error());
  }
  const CurlApi& api = **loaded;
  if (handle_ == nullptr) {
    handle_ = api.easy_init();
  }
  CURL* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr) {
    return fail("could not create an HTTP client");
  }
  api.easy_reset(curl);

  HeaderList headers(nullptr, SlistDeleter{&api});
  bool headers_ok = append_header(api, headers, "Content-Type: application/json") &&
                    // Send the body at once instead of waiting for a "100 Continue".
                    append_header(api, headers, "Expect:");
  if (bearer_token) {
    if (!valid_header_value(*bearer_token)) {
      return fail("invalid Authorization header value (control characters in the API key)");
    }
    headers_ok =
        headers_ok && append_header(api, headers, "Authorization: Bearer " + *bearer_token);
  }
  if (!headers_ok) {
    return fail("out of memory building request headers");
  }

  std::array<char, CURL_ERROR_SIZE> error_text{};
  HttpResponse response;
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
  api.easy_setopt(curl, CURLOPT_URL, url.c_str());
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A base address typed without a scheme must not send the key in clear text.
  api.easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(curl, CURLOPT_POST, 1L);
  api.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  BodySink sink{&response.body};
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = api.easy_perform(curl);
  // The handle must not keep pointers into this frame.
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  if (sink.out_of_memory) {
    throw std::bad_alloc();
  }
  if (sink.too_large) {
    return fail("response body larger than " + sys::describe_size(kMaxResponseBodyBytes));
  }
  if (code != CURLE_OK) {
    std::string message = error_text[0] != '\0' ? std::string(error_text.data())
                                                : std::string(api.easy_strerror(code));
    return fail(std::move(message));
  }
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string status_line(long status) {
  for (const auto& reason : kReasons) {
    if (reason.phrase != nullptr && reason.status == status) {
      return std::to_string(status) + " " + reason.phrase;
    }
  }
  return std::to_string(status) + " <unknown status code>";
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace marbleton::providers
