#include "sql/scan.h"

#include <algorithm>

#include "text/text.h"

namespace marbleton::sql {

Tokens sql_tokens(std::string_view text) {
  return text::split_whitespace(text);
}

bool has_token(const Tokens& tokens, std::string_view word) {
  return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
}

bool has_token_pair(const Tokens& tokens, std::string_view first, std::string_view second) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] == first && tokens[i + 1] == second) {
      return true;
    }
  }
  return false;
}

std::string strip_sql_comments(std::string_view text) {
  enum class State { normal, line_comment, block_comment };
  std::string out;
  out.reserve(text.size());
  State state = State::normal;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    switch (state) {
      case State::normal:
        if (c == '-' && i + 1 < n && text[i + 1] == '-') {
          state = State::line_comment;
          i += 2;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
          state = State::block_comment;
          i += 2;
        } else {
          out.push_back(c);
          ++i;
        }
        break;
      case State::line_comment:
        if (c == '\n') {
          out.push_back(c);
          state = State::normal;
        }
        ++i;
        break;
      case State::block_comment:
        if (c == '*' && i + 1 < n && text[i + 1] == '/') {
          state = State::normal;
          i += 2;
        } else {
          ++i;
        }
        break;
    }
  }
  return out;
}

bool is_aggregate_expression(std::string_view text) {
  const std::string lower = text::lower_ascii(text);
  for (std::string_view name : {"sum(", "count(", "avg(", "min(", "max("}) {
    if (text::contains(lower, name)) {
      return true;
    }
  }
  return false;
}

}  // namespace marbleton::sql
