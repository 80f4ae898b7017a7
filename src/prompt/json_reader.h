#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "error/error.h"

// Shared pieces of the strict JSON readers: positions and syntax errors worded the same way
// everywhere ("expected value at line 1 column 1"), and reading a whole document into a
// generic value.
namespace marbleton::prompt {

// " at line L column C" for the point after the first `consumed` bytes of `text`: lines count
// from 1, columns count the bytes since the last line feed (0 right after one).
std::string position_suffix(std::string_view text, std::size_t consumed);

// The message for a syntax error that nlohmann's SAX parser reported (its count of bytes read,
// the token it read last, its exception), with the position of the offending byte appended.
std::string describe_syntax_error(std::string_view text, std::size_t position,
                                  const std::string& last_token,
                                  const nlohmann::json::exception& error);

// Containers nested deeper than this fail to read: the generic value is written back (in error
// messages) by a recursive writer, which must never run out of stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads `text` as one JSON document (white space around it allowed). Fails with a positioned
// message on a syntax error, on trailing text and on nesting deeper than kMaxJsonDepth. A key
// given twice keeps its last value.
Result<nlohmann::json> parse_json_document(std::string_view text);

}  // namespace marbleton::prompt
