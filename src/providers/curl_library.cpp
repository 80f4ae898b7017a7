#include "providers/curl_library.h"

#include <dlfcn.h>

namespace marbleton::providers {

namespace {

std::string loader_reason() {
  const char* reason = dlerror();
  return reason != nullptr ? std::string(reason) : std::string("unknown reason");
}

// Looks `name` up into `target`; the first name that cannot be found is recorded in `missing`.
template <typename Function>
void resolve(void* library, const char* name, Function& target, std::string& missing) {
  // Clear any earlier message, so that a null symbol is told apart from a failed look-up.
  (void)dlerror();
  void* symbol = dlsym(library, name);
  if (symbol != nullptr) {
    target = reinterpret_cast<Function>(symbol);
  } else if (missing.empty()) {
    missing = std::string(name) + ": " + loader_reason();
  }
}

}  // namespace

Result<CurlApi> open_curl_library(const std::string& library) {
  // RTLD_LOCAL: libcurl's own dependencies must not resolve symbols of anything loaded later.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return fail("could not load the HTTP library " + library + " (" + loader_reason() +
                "); model requests need Debian's libcurl4 package");
  }
  CurlApi api;
  std::string missing;
  resolve(handle, "curl_global_init", api.global_init, missing);
  resolve(handle, "curl_easy_init", api.easy_init, missing);
  resolve(handle, "curl_easy_cleanup", api.easy_cleanup, missing);
  resolve(handle, "curl_easy_reset", api.easy_reset, missing);
  resolve(handle, "curl_easy_setopt", api.easy_setopt, missing);
  resolve(handle, "curl_easy_perform", api.easy_perform, missing);
  resolve(handle, "curl_easy_getinfo", api.easy_getinfo, missing);
  resolve(handle, "curl_easy_strerror", api.easy_strerror, missing);
  resolve(handle, "curl_slist_append", api.slist_append, missing);
  resolve(handle, "curl_slist_free_all", api.slist_free_all, missing);
  if (!missing.empty()) {
    dlclose(handle);
    return fail("the HTTP library " + library + " is not a usable libcurl (" + missing + ")");
  }
  // The handle is never closed: the client keeps calling into the library until the process ends.
  return api;
}

Result<const CurlApi*> curl_library() {
  static const Result<CurlApi> loaded = [] {
    auto api = open_curl_library(kCurlLibrary);
    if (api) {
      api->global_init(CURL_GLOBAL_DEFAULT);
    }
    return api;
  }();
  if (!loaded) {
    return tl::unexpected(loaded.error());
  }
  return &*loaded;
}

}  // namespace marbleton::providers
