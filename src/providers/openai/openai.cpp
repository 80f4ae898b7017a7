#include "providers/openai/openai.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "prompt/json_reader.h"

namespace marbleton::providers::openai {

namespace {

using nlohmann::json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// "output_text" when it is a string; otherwise the first "text" string among the content parts
// of the "output" items. Items and parts of other shapes are passed over.
const json* find_answer(const json& response) {
  if (!response.is_object()) {
    return nullptr;
  }
  if (auto it = response.find("output_text"); it != response.end() && it->is_string()) {
    return &*it;
  }
  auto output = response.find("output");
  if (output == response.end() || !output->is_array()) {
    return nullptr;
  }
  for (const auto& item : *output) {
    if (!item.is_object()) {
      continue;
    }
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) {
      continue;
    }
    for (const auto& part : *content) {
      if (!part.is_object()) {
        continue;
      }
      if (auto text = part.find("text"); text != part.end() && text->is_string()) {
        return &*text;
      }
    }
  }
  return nullptr;
}

}  // namespace

OpenAIProvider::OpenAIProvider(std::string api_key, std::string model, std::string base_url,
                               HttpTimeouts timeouts)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      base_url_(without_trailing_slashes(std::move(base_url))),
      client_(timeouts) {}

std::string openai_request_body(const std::string& prompt, const std::string& model) {
  // A generic object: nlohmann's json keeps keys sorted, which is the order sent.
  json body = json::object();
  body["input"] = prompt;
  body["model"] = model;
  body["text"] = {{"format", {{"type", "json_object"}}}};
  return compact(body);
}

Result<std::string> OpenAIProvider::explain_sql_json(const std::string& prompt) {
  auto response =
      client_.post_json(base_url_ + "/responses", api_key_, openai_request_body(prompt, model_));
  if (!response) {
    return tl::unexpected(provider_error("OpenAI request failed: " + response.error().message));
  }
  auto parsed = prompt::parse_json_document(response->body);
  if (!parsed) {
    return tl::unexpected(provider_error(
        "OpenAI JSON parse failed: error decoding response body: " + parsed.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(provider_error("OpenAI error status=" + status_line(response->status) +
                                         ", body=" + compact(*parsed)));
  }
  if (const json* answer = find_answer(*parsed)) {
    return answer->get<std::string>();
  }
  return tl::unexpected(provider_error("Unexpected OpenAI response shape: " + compact(*parsed)));
}

}  // namespace marbleton::providers::openai
