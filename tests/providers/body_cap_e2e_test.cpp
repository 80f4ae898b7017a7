#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/support.h"

namespace marbleton::testing {
namespace {

// A loopback provider whose answer never ends: the body is streamed in chunks for as long as
// the client reads.
class EndlessServer {
 public:
  EndlessServer() {
    server_.Post(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/json",
                                            [](std::size_t offset, httplib::DataSink& sink) {
                                              static const std::string chunk(64 * 1024, ' ');
                                              if (offset == 0) {
                                                const std::string start = "{\"output_text\": \"";
                                                return sink.write(start.data(), start.size());
                                              }
                                              return sink.write(chunk.data(), chunk.size());
                                            });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EndlessServer(const EndlessServer&) = delete;
  EndlessServer& operator=(const EndlessServer&) = delete;
  ~EndlessServer() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

// A provider that never stops sending fails the run once 32 MiB have come, instead of filling
// memory until the machine gives out.
TEST(ProviderBodyCapEndToEnd, AnEndlessAnswerFailsTheRun) {
  EndlessServer server;
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.env["LOCAL_LLM_MODEL"] = "m";
  options.env["LOCAL_LLM_BASE_URL"] = server.base_url();
  options.env["LOCAL_LLM_API_KEY"] = std::nullopt;
  options.env["OPENAI_API_KEY"] = "k";
  options.env["OPENAI_BASE_URL"] = server.base_url() + "/v1";
  struct Case {
    std::string provider;
    std::string err;
  };
  const Case cases[] = {
      {"local",
       "Error: provider error: Local LLM request failed: response body larger than 32 MiB\n"},
      {"openai",
       "Error: provider error: OpenAI request failed: response body larger than 32 MiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    const RunResult result =
        run_marbleton({"--provider", c.provider, "--sql", "select 1"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace marbleton::testing
