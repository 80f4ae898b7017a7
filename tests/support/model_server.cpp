#include "support/model_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace marbleton::testing {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) {
    return std::nullopt;
  }
  return it->second;
}

ModelServer::ModelServer() {
  server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    CannedResponse canned;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({request.method, request.path, request.headers, request.body});
      canned = response_;
    }
    if (canned.delay.count() > 0) {
      std::this_thread::sleep_for(canned.delay);
    }
    response.status = canned.status;
    response.set_content(canned.body, canned.content_type.c_str());
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("could not bind the model server");
  }
  // The socket already listens, so requests queue until the accept loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing before the accept loop runs; wait for it so the destructor can end it.
  for (int waited = 0; !server_.is_running(); ++waited) {
    if (waited == 5000) {
      throw std::runtime_error("the model server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ModelServer::~ModelServer() {
  server_.stop();
  thread_.join();
}

void ModelServer::respond(CannedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = std::move(response);
}

void ModelServer::respond_json(int status, const std::string& body) {
  respond({status, body, "application/json", std::chrono::milliseconds(0)});
}

std::string ModelServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> ModelServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    throw std::runtime_error("socket failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace marbleton::testing
