#pragma once

#include <string>
#include <string_view>

// prompt/: the model's prompt and the reader of its answer. Includes analyzer/, report/ and
// the floors below.
namespace marbleton::prompt {

// The instructions sent to a language model for `sql`: the answer schema, then the SQL inside a
// fence, exactly as given (not trimmed, not escaped). Ends with one line feed.
std::string build_prompt(std::string_view sql);

}  // namespace marbleton::prompt
