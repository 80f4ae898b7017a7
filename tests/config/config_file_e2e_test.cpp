#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace marbleton::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "sk-marbleton-test-secret";

// A checkout whose marbleton.toml is whatever a test makes it, with a secret in the environment.
struct Checkout {
  TempDir dir;
  fs::path root = dir.path() / "checkout";

  Checkout() { fs::create_directories(root); }

  RunResult run(const std::vector<std::string>& args) const {
    RunOptions options;
    options.cwd = root;
    options.env["MARBLETON_TEST_API_KEY"] = kSecret;
    return run_marbleton(args, options);
  }
};

// A committed marbleton.toml may be a link or a special file. The configuration found in the
// working directory must resolve to a regular file inside that directory's tree, of at most
// 1 MiB, or the run stops with an error that names the file and never quotes its content.
TEST(ConfigFileEndToEnd, TheDefaultFileMustBeASmallRegularFileInTheTree) {
  struct Case {
    std::string name;
    void (*make)(const Checkout&);
    std::string err;  // "" when the error's text depends on the machine (checked by prefix)
    std::string err_prefix;
  };
  const Case cases[] = {
      {"link to the process environment",
       [](const Checkout& c) {
         fs::create_symlink("/proc/self/environ", c.root / "marbleton.toml");
       },
       "", "Error: marbleton.toml resolves to /proc/"},
      {"link to a credentials file next to the checkout",
       [](const Checkout& c) {
         c.dir.write("credentials", std::string("key = \"") + kSecret + "\"\nnot toml\n");
         fs::create_symlink("../credentials", c.root / "marbleton.toml");
       },
       "", "Error: marbleton.toml resolves to "},
      {"link to /dev/zero",
       [](const Checkout& c) { fs::create_symlink("/dev/zero", c.root / "marbleton.toml"); },
       "Error: marbleton.toml resolves to /dev/zero, which is outside the working directory\n", ""},
      {"named pipe",
       [](const Checkout& c) { ASSERT_EQ(::mkfifo((c.root / "marbleton.toml").c_str(), 0600), 0); },
       "Error: marbleton.toml is a named pipe, not a regular file\n", ""},
      {"over 1 MiB",
       [](const Checkout& c) {
         c.dir.write("checkout/marbleton.toml", "# " + std::string(1024 * 1024, 'x') + "\n");
       },
       "Error: marbleton.toml is larger than 1048576 bytes\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checkout checkout;
    c.make(checkout);
    const RunResult result = checkout.run({"--static-only", "--sql", "select 1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    if (c.err.empty()) {
      EXPECT_EQ(result.err.rfind(c.err_prefix, 0), 0u) << result.err;
      EXPECT_NE(result.err.find(", which is outside the working directory\n"), std::string::npos)
          << result.err;
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(result.err.find(kSecret), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("TOML"), std::string::npos) << result.err;
  }
}

TEST(ConfigFileEndToEnd, ALinkInsideTheTreeIsFollowed) {
  Checkout checkout;
  checkout.dir.write("checkout/config/shared.toml", "fail_on = \"low\"\n");
  fs::create_symlink("config/shared.toml", checkout.root / "marbleton.toml");
  const RunResult result = checkout.run({"--static-only", "--sql", "select * from t"});
  EXPECT_EQ(result.status, 1);  // the linked file's fail_on took effect
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("SELECT_STAR"), std::string::npos) << result.out;
}

// A file named with --config may live anywhere, but it must still be a regular file of at most
// 1 MiB; a pipe would hang the run and a device would fill memory.
TEST(ConfigFileEndToEnd, AnExplicitFileMustBeASmallRegularFile) {
  Checkout checkout;
  ASSERT_EQ(::mkfifo((checkout.dir.path() / "pipe.toml").c_str(), 0600), 0);
  checkout.dir.write("big.toml", "# " + std::string(1024 * 1024, 'x') + "\n");
  checkout.dir.write("elsewhere.toml", "fail_on = \"low\"\n");
  const std::string pipe = (checkout.dir.path() / "pipe.toml").string();
  const std::string big = (checkout.dir.path() / "big.toml").string();
  struct Case {
    std::string config;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {pipe, 1, "Error: " + pipe + " is a named pipe, not a regular file\n"},
      {"/dev/zero", 1, "Error: /dev/zero is a character device, not a regular file\n"},
      {big, 1, "Error: " + big + " is larger than 1048576 bytes\n"},
      {(checkout.dir.path() / "elsewhere.toml").string(), 1, ""},  // fail_on low trips
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    const RunResult result =
        checkout.run({"--config", c.config, "--static-only", "--sql", "select * from t"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace marbleton::testing
