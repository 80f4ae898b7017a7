#pragma once

#include <curl/curl.h>

#include <string>

#include "error/error.h"

// libcurl, mapped into the process on first use. Linking it would make the dynamic loader map
// libcurl and its thirty-odd TLS, compression and name-service libraries at every start, which
// costs most of a short run's CPU time, while only a model request ever uses them.
namespace marbleton::providers {

// The shared object the build was compiled against (Debian's libcurl4 package).
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl calls the HTTP client makes, resolved from the loaded library. The header's types
// and constants still come from <curl/curl.h>, so options and codes are those of the same ABI.
struct CurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  void (*easy_reset)(CURL* handle) = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
};

// Opens the shared object `library` (a name the dynamic loader searches for, or a path) and
// resolves every call of `CurlApi`. The library stays mapped for the rest of the process. Fails
// with a message naming the library, the loader's reason and the package that provides it.
Result<CurlApi> open_curl_library(const std::string& library);

// `kCurlLibrary`, opened and globally initialised once per process (thread-safe); later calls
// return the same table, or the same error.
Result<const CurlApi*> curl_library();

}  // namespace marbleton::providers
