#include "providers/local/local.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "prompt/json_reader.h"

namespace marbleton::providers::local {

namespace {

using nlohmann::json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// choices[0].message.content: a string as it is (even empty), or the "text" strings of an
// array of parts joined by line feeds when that is not empty.
std::optional<std::string> find_answer(const json& response) {
  if (!response.is_object()) {
    return std::nullopt;
  }
  auto choices = response.find("choices");
  if (choices == response.end() || !choices->is_array() || choices->empty()) {
    return std::nullopt;
  }
  const json& first = choices->front();
  if (!first.is_object()) {
    return std::nullopt;
  }
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) {
    return std::nullopt;
  }
  auto content = message->find("content");
  if (content == message->end()) {
    return std::nullopt;
  }
  if (content->is_string()) {
    return content->get<std::string>();
  }
  if (!content->is_array()) {
    return std::nullopt;
  }
  std::string joined;
  bool first_text = true;
  for (const auto& part : *content) {
    if (!part.is_object()) {
      continue;
    }
    auto text = part.find("text");
    if (text == part.end() || !text->is_string()) {
      continue;
    }
    if (!first_text) {
      joined += "\n";
    }
    joined += text->get_ref<const std::string&>();
    first_text = false;
  }
  if (joined.empty()) {
    return std::nullopt;
  }
  return joined;
}

}  // namespace

LocalProvider::LocalProvider(std::string base_url, std::string model,
                             std::optional<std::string> api_key, HttpTimeouts timeouts)
    : base_url_(without_trailing_slashes(std::move(base_url))),
      model_(std::move(model)),
      api_key_(std::move(api_key)),
      client_(timeouts) {}

std::string local_request_body(const std::string& prompt, const std::string& model) {
  // A generic object: nlohmann's json keeps keys sorted, which is the order sent.
  json message = json::object();
  message["content"] = prompt;
  message["role"] = "user";
  json body = json::object();
  body["messages"] = json::array({message});
  body["model"] = model;
  body["response_format"] = {{"type", "json_object"}};
  body["temperature"] = 0.2;
  return compact(body);
}

Result<std::string> LocalProvider::explain_sql_json(const std::string& prompt) {
  auto response = client_.post_json(base_url_ + "/v1/chat/completions", api_key_,
                                    local_request_body(prompt, model_));
  if (!response) {
    return tl::unexpected(provider_error("Local LLM request failed: " + response.error().message));
  }
  auto parsed = prompt::parse_json_document(response->body);
  if (!parsed) {
    return tl::unexpected(provider_error(
        "Local LLM JSON parse failed: error decoding response body: " + parsed.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(provider_error("Local LLM error status=" + status_line(response->status) +
                                         ", body=" + compact(*parsed)));
  }
  if (auto answer = find_answer(*parsed)) {
    return std::move(*answer);
  }
  return tl::unexpected(provider_error("Unexpected local response shape: " + compact(*parsed)));
}

}  // namespace marbleton::providers::local
