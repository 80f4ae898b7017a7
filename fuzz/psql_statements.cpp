// pg-explain-run's one-statement check, which reads SQL as the PostgreSQL server does. Wherever
// the server's reading and the lexer's common one cannot differ (ASCII only, and none of the
// quotes, comment ends and escapes the two read differently), it must refuse exactly what the
// lexer's statement split sees as more than one statement.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pg/psql.h"
#include "sql/lexer.h"

namespace {

using namespace marbleton;

constexpr std::string_view kMultiple =
    "pg-explain-run runs exactly one statement, and the SQL holds more than one (a ';' followed "
    "by more SQL); give the statements one at a time";
constexpr std::string_view kSettingStart =
    "pg-explain-run cannot tell where the string literal at line ";

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Bytes the two readings treat alike: no carriage return (ends a comment for the server only),
// backslash (E'' and standard_conforming_strings), '&' (U&''), backquote, '[' and '{' (quotes
// and template blocks of other dialects), and nothing from 0x80 (Unicode white space,
// non-ASCII dollar-quote tags). Nor a quote touching a name's letter or digit: there the
// common reading tries other dialects' strings (triple quotes, "it\"s").
bool both_readings_apply(std::string_view sql) {
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\r' || c == '\\' || c == '&' || c == '`' || c == '[' || c == '{' ||
        static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
    const char next = i + 1 < sql.size() ? sql[i + 1] : ' ';
    const bool word_char = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                           (next >= '0' && next <= '9') || next == '_' || next == '$';
    if ((c == '\'' || c == '"') && word_char) {
      return false;
    }
  }
  return true;
}

// More than one statement by the lexer's split: a ';' before the last statement with content.
bool split_finds_more_than_one(std::string_view sql) {
  const std::vector<sql::Token> tokens = sql::lex(sql);
  const std::vector<sql::TokenRange> statements = sql::split_statements(tokens);
  if (statements.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < statements.back().begin; ++i) {
    if (tokens[i].kind == sql::TokenKind::punct && tokens[i].text == ";") {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);

  // The server's reading keeps every byte but ASCII white space (and a leading byte order mark,
  // which psql skips) in exactly one token, in order.
  std::size_t covered = sql.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (const sql::Token& token : sql::lex(sql, sql::Quoting::postgres)) {
    fuzz::require(token.offset >= covered && !token.text.empty() &&
                      token.offset + token.text.size() <= sql.size(),
                  "tokens are non-empty, in order and inside the text");
    for (std::size_t i = covered; i < token.offset; ++i) {
      fuzz::require(is_ascii_space(sql[i]), "only ASCII white space lies between tokens");
    }
    covered = token.offset + token.text.size();
  }
  for (std::size_t i = covered; i < sql.size(); ++i) {
    fuzz::require(is_ascii_space(sql[i]), "only ASCII white space follows the last token");
  }

  const auto checked = pg::reject_multiple_statements(sql);
  if (!checked) {
    const std::string& message = checked.error().message;
    fuzz::require(message == kMultiple || message.rfind(kSettingStart, 0) == 0,
                  "a refusal is one of the two messages");
  }
  if (both_readings_apply(sql)) {
    fuzz::require(checked || checked.error().message == kMultiple,
                  "without backslashes no literal depends on a setting");
    fuzz::require(!checked == split_finds_more_than_one(sql),
                  "the check refuses what the lexer's split sees as several statements");
  }
  return 0;
}
