#include "sql/statements.h"

#include <algorithm>

#include "sql/lexer.h"
#include "text/text.h"

namespace marbleton::sql {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

void mix(std::uint64_t& hash, char c) {
  hash ^= static_cast<unsigned char>(c);
  hash *= kFnvPrime;
}

}  // namespace

std::vector<StatementSpan> statement_spans(std::string_view sql) {
  std::vector<StatementSpan> spans;
  StatementSpan current;
  bool open = false;
  TokenStream stream(sql);
  Token token{};
  const auto close = [&] {
    if (open) {
      spans.push_back(current);
    }
    open = false;
    current = StatementSpan{};
  };
  while (stream.next(token)) {
    if (token.kind == TokenKind::comment) {
      continue;
    }
    const bool terminator = token.kind == TokenKind::punct && token.text == ";";
    if (terminator && !open) {
      continue;
    }
    if (!open) {
      open = true;
      current.start = {token.line, token.column};
      current.start_offset = token.offset;
      current.hash = kFnvOffset;
    } else if (!terminator) {
      mix(current.hash, ' ');
    }
    current.end = {token.line, token.column};
    current.end_offset = token.offset + token.text.size();
    // The ';' is not hashed: the last statement of a file may lack it.
    if (terminator) {
      close();
      continue;
    }
    const bool fold = token.kind == TokenKind::word;
    for (const char c : token.text) {
      mix(current.hash, fold ? text::lower_ascii_char(c) : c);
    }
  }
  close();
  return spans;
}

std::size_t statement_at(const std::vector<StatementSpan>& spans, TextPoint point) {
  const auto it = std::lower_bound(
      spans.begin(), spans.end(), point,
      [](const StatementSpan& span, const TextPoint& at) { return span.end < at; });
  if (it == spans.end()) {
    return spans.empty() ? 0 : spans.size() - 1;
  }
  return static_cast<std::size_t>(it - spans.begin());
}

}  // namespace marbleton::sql
