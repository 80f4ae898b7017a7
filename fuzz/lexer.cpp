// The lexer's readings of one text must agree with each other and with positions counted the
// slow way: one token at a time, a chunk at a time (of any size) and classified as read give the
// same tokens; every token's line and column are those of its offset; a classified token's
// keyword and punctuation byte are those of its text.
#include "sql/lexer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "sql/keywords.h"

namespace {

using namespace marbleton;

bool same(const sql::Token& a, const sql::Token& b) {
  return a.kind == b.kind && a.text.data() == b.text.data() && a.text.size() == b.text.size() &&
         a.offset == b.offset && a.line == b.line && a.column == b.column;
}

// Line and column of `offset` counted from the start: lines end at a line feed; columns count
// UTF-8 lead bytes (and stray bytes), and a byte order mark leading the text is no column.
std::pair<std::size_t, std::size_t> place_of(std::string_view sql, std::size_t offset, bool bom) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (sql[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  if (bom && line == 1) {
    --column;
  }
  return {line, column};
}

// Every token of `sql`, read `chunk` at a time.
template <typename Out>
std::vector<Out> read_in_chunks(const std::string& sql, sql::Quoting quoting, std::size_t chunk) {
  std::vector<Out> tokens;
  sql::TokenStream stream(sql, quoting);
  std::vector<Out> buffer(chunk);
  while (true) {
    const std::size_t got = stream.read(buffer.data(), chunk);
    tokens.insert(tokens.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < chunk) {
      return tokens;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto quoting = input.ConsumeBool() ? sql::Quoting::postgres : sql::Quoting::common;
  const std::size_t chunk = input.ConsumeIntegralInRange<std::size_t>(1, 300);
  const std::string sql = input.ConsumeRemainingBytesAsString();

  std::vector<sql::Token> single;
  {
    sql::TokenStream stream(sql, quoting);
    sql::Token token{};
    while (stream.next(token)) {
      single.push_back(token);
    }
  }
  const auto chunked = read_in_chunks<sql::Token>(sql, quoting, chunk);
  const auto classified = read_in_chunks<sql::ClassifiedToken>(sql, quoting, chunk);
  fuzz::require(single.size() == chunked.size() && single.size() == classified.size(),
                "every reading finds as many tokens");
  const bool bom = sql.starts_with("\xEF\xBB\xBF");
  for (std::size_t i = 0; i < single.size(); ++i) {
    const sql::Token& token = single[i];
    fuzz::require(same(token, chunked[i]) && same(token, classified[i].token),
                  "a token read alone, in a chunk and classified is the same token");
    fuzz::require(!token.text.empty() && token.text.data() == sql.data() + token.offset,
                  "a token's text starts at its offset");
    const auto [line, column] = place_of(sql, token.offset, bom);
    fuzz::require(token.line == line && token.column == column,
                  "a token's line and column are those of its offset");
    const sql::Keyword keyword =
        token.kind == sql::TokenKind::word ? sql::keyword_of(token.text) : sql::Keyword::none;
    fuzz::require(classified[i].keyword == keyword, "a classified token's keyword is its text's");
    const char punct = token.kind == sql::TokenKind::punct ? token.text[0] : '\0';
    fuzz::require(classified[i].punct == punct, "a classified token's punctuation is its byte");
  }
  return 0;
}
