#include "providers/curl_library.h"

#include <gtest/gtest.h>

namespace marbleton::providers {
namespace {

TEST(CurlLibrary, OpensTheSystemLibcurl) {
  auto api = open_curl_library(kCurlLibrary);
  ASSERT_TRUE(api) << api.error().message;
  EXPECT_STREQ(api->easy_strerror(CURLE_OK), "No error");

  auto shared = curl_library();
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_EQ(*curl_library(), *shared);  // loaded once
}

TEST(CurlLibrary, FailuresNameTheLibraryAndTheReason) {
  auto missing = open_curl_library("libmarbleton-no-such-curl.so.4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "could not load the HTTP library libmarbleton-no-such-curl.so.4 "
            "(libmarbleton-no-such-curl.so.4: cannot open shared object file: No such file or "
            "directory); model requests need Debian's libcurl4 package");

  // A library that loads but is not libcurl.
  auto wrong = open_curl_library("libm.so.6");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with(
      "the HTTP library libm.so.6 is not a usable libcurl (curl_global_init: "))
      << wrong.error().message;
}

}  // namespace
}  // namespace marbleton::providers
