#include "prompt/json_reader.h"

#include <algorithm>

namespace marbleton::prompt {

namespace {

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// The words for what nlohmann reported, in the terse style of our other reader messages.
std::string syntax_error_words(std::string_view what, int id, bool at_end) {
  if (contains(what, "missing closing quote")) {
    return "EOF while parsing a string";
  }
  if (contains(what, "invalid string: control character")) {
    return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  if (contains(what, "ill-formed UTF-8") || contains(what, "surrogate")) {
    return "invalid unicode code point";
  }
  if (contains(what, "invalid string")) {
    return "invalid escape";
  }
  if (id == 406) {
    return "number out of range";
  }
  if (at_end || contains(what, "unexpected end of input")) {
    if (contains(what, "while parsing object -") || contains(what, "object separator")) {
      return "EOF while parsing an object";
    }
    if (contains(what, "while parsing array")) {
      return "EOF while parsing a list";
    }
    return "EOF while parsing a value";
  }
  if (contains(what, "invalid number")) {
    return "invalid number";
  }
  if (contains(what, "expected end of input")) {
    return "trailing characters";
  }
  if (contains(what, "while parsing object key")) {
    return "key must be a string";
  }
  if (contains(what, "while parsing object separator")) {
    return "expected `:`";
  }
  if (contains(what, "while parsing object -")) {
    return "expected `,` or `}`";
  }
  if (contains(what, "while parsing array")) {
    return "expected `,` or `]`";
  }
  return "expected value";
}

// The deepest nesting of `text`, scanning brackets outside strings; fails at the first
// container that goes past kMaxJsonDepth.
Result<void> check_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) {
        return fail("recursion limit exceeded" + position_suffix(text, i + 1));
      }
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return {};
}

// Accepts every value and keeps the first syntax error with what the parser knew about it.
struct SyntaxCheck {
  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(nlohmann::json::number_integer_t /*value*/) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t /*value*/) { return true; }
  bool number_float(nlohmann::json::number_float_t /*value*/, const std::string& /*raw*/) {
    return true;
  }
  bool string(std::string& /*value*/) { return true; }
  bool binary(nlohmann::json::binary_t& /*value*/) { return true; }
  bool start_object(std::size_t /*size*/) { return true; }
  bool key(std::string& /*name*/) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t /*size*/) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::json::exception& error) {
    message = describe_syntax_error(text, position, last_token, error);
    return false;
  }

  std::string_view text;
  std::string message;
};

}  // namespace

std::string position_suffix(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

std::string describe_syntax_error(std::string_view text, std::size_t position,
                                  const std::string& last_token,
                                  const nlohmann::json::exception& error) {
  const std::string_view what = error.what();
  const bool at_end = position > text.size();
  // A well-formed token in the wrong place has been read whole by now; point at its first byte.
  // (Lexer errors already stop at the offending byte.)
  if (!at_end && contains(what, "- unexpected ") && last_token.size() < position) {
    position = position - last_token.size() + 1;
  }
  return syntax_error_words(what, error.id, at_end) + position_suffix(text, position);
}

Result<nlohmann::json> parse_json_document(std::string_view text) {
  // A byte-order mark is not JSON, though nlohmann would skip it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail("expected value" + position_suffix(text, 1));
  }
  if (auto depth = check_depth(text); !depth) {
    return tl::unexpected(depth.error());
  }
  SyntaxCheck check{text, {}};
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &check)) {
    return fail(std::move(check.message));
  }
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) {
    return fail("expected value" + position_suffix(text, 1));
  }
  return value;
}

}  // namespace marbleton::prompt
