#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP server standing in for a model provider: it answers every POST with a canned
// response and records each request it received.
namespace marbleton::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

struct CannedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
};

class ModelServer {
 public:
  // Listens on 127.0.0.1 at a free port.
  ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;
  ~ModelServer();

  // The answer to every request from now on.
  void respond(CannedResponse response);
  void respond_json(int status, const std::string& body);

  // "http://127.0.0.1:{port}".
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  CannedResponse response_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port on which nothing listens (bound for a moment, then released).
int closed_port();

}  // namespace marbleton::testing
