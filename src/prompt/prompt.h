#pragma once

#include <string>
#include <string_view>

namespace marbleton::prompt {

// The instructions sent to a language model for `sql`: the answer schema, then the SQL inside a
// fence, exactly as given (not trimmed, not escaped). Ends with one line feed.
std::string build_prompt(std::string_view sql);

}  // namespace marbleton::prompt
