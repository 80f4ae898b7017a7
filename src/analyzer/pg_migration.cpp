#include "analyzer/pg_migration.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analyzer/pg_bodies.h"
#include "pgparse/pgparse.h"
#include "sql/lexer.h"
#include "text/text.h"

namespace marbleton::analyzer {

namespace {

using sql::Token;
using sql::TokenKind;

bool is_punct(const Token* token, char c) {
  return token != nullptr && token->kind == TokenKind::punct && token->text.size() == 1 &&
         token->text[0] == c;
}

bool is_identifier(const Token* token) {
  return token != nullptr &&
         (token->kind == TokenKind::word || token->kind == TokenKind::quoted_identifier);
}

bool is_word(const Token* token, std::string_view keyword) {
  return token != nullptr && sql::is_keyword(*token, keyword);
}

template <std::size_t N>
bool is_any(const Token* token, const std::array<std::string_view, N>& words) {
  return token != nullptr && token->kind == TokenKind::word &&
         std::any_of(words.begin(), words.end(), [&](std::string_view word) {
           return text::equals_ascii_ignoring_case(token->text, word);
         });
}

// PostgreSQL keeps the first 63 bytes of a name (NAMEDATALEN - 1), cut at a character's start.
constexpr std::size_t kMaxNameBytes = 63;

std::string truncated(std::string name) {
  if (name.size() <= kMaxNameBytes) {
    return name;
  }
  std::size_t end = kMaxNameBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
    --end;
  }
  name.resize(end);
  return name;
}

// The text between the quotes of a quoted name or a standard string, doubled quotes undone.
std::string unquoted(std::string_view quoted) {
  std::string out;
  if (quoted.size() < 2) {
    return out;
  }
  const char quote = quoted.front();
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) {
      ++i;
    }
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The body of a U&"..." name with its escapes decoded: `escape` followed by four hex digits, or
// by '+' and six, is that code point (a surrogate pair of two such escapes is one); the escape
// doubled is itself. Nothing when an escape is malformed, which the server refuses.
std::optional<std::string> unicode_unescaped(std::string_view body, char escape) {
  auto hex = [&](std::size_t from, std::size_t digits) -> std::optional<std::uint32_t> {
    if (from + digits > body.size()) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = from; i < from + digits; ++i) {
      const auto c = static_cast<unsigned char>(body[i]);
      if (std::isxdigit(c) == 0) {
        return std::nullopt;
      }
      value = value * 16 +
              static_cast<std::uint32_t>(std::isdigit(c) != 0 ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  };
  std::string out;
  std::uint32_t high_surrogate = 0;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != escape) {
      if (high_surrogate != 0) {
        return std::nullopt;
      }
      out += body[i++];
      continue;
    }
    if (i + 1 < body.size() && body[i + 1] == escape) {
      out += escape;
      i += 2;
      continue;
    }
    const bool wide = i + 1 < body.size() && body[i + 1] == '+';
    const auto code = hex(i + (wide ? 2 : 1), wide ? 6 : 4);
    if (!code || *code == 0 || *code > 0x10FFFF) {
      return std::nullopt;
    }
    i += wide ? 8 : 5;
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (high_surrogate != 0) {
        return std::nullopt;
      }
      high_surrogate = *code;
      continue;
    }
    if (*code >= 0xDC00 && *code <= 0xDFFF) {
      if (high_surrogate == 0) {
        return std::nullopt;
      }
      append_utf8(out, 0x10000 + ((high_surrogate - 0xD800) << 10) + (*code - 0xDC00));
      high_surrogate = 0;
      continue;
    }
    if (high_surrogate != 0) {
      return std::nullopt;
    }
    append_utf8(out, *code);
  }
  if (high_surrogate != 0) {
    return std::nullopt;
  }
  return out;
}

// A name as PostgreSQL resolves it: unquoted words fold to lower case (ASCII letters only, as
// in a UTF-8 database), quoted ones keep their case with doubled quotes undone; both are cut to
// 63 bytes.
std::string normalized(const Token& token) {
  if (token.kind != TokenKind::quoted_identifier || token.text.size() < 2) {
    return truncated(text::lower_ascii(token.text));
  }
  return truncated(unquoted(token.text));
}

// The value of a string literal when it can be read without knowing the session's settings:
// '...' and E'...' without backslashes (standard_conforming_strings moves what a backslash
// means), $tag$...$tag$, and U&'...' without escapes. Nothing otherwise.
std::optional<std::string> string_value(const Token& token) {
  if (token.kind != TokenKind::string) {
    return std::nullopt;
  }
  std::string_view text = token.text;
  if (text.starts_with('$')) {
    const std::size_t tag = text.find('$', 1);
    if (tag == std::string_view::npos || text.size() < 2 * (tag + 1)) {
      return std::nullopt;
    }
    return std::string(text.substr(tag + 1, text.size() - 2 * (tag + 1)));
  }
  if (text.size() > 2 && (text[0] == 'U' || text[0] == 'u') && text[1] == '&') {
    text.remove_prefix(2);
  } else if (!text.starts_with('\'')) {
    text.remove_prefix(1);  // E, N
  }
  if (!text.starts_with('\'') || !text.ends_with('\'') || text.size() < 2 ||
      text.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  return unquoted(text);
}

// The name at tokens[at]: a word, a quoted name, or U&"..." [UESCAPE 'c'] (one name to the
// server, its escapes decoded), with the number of tokens it takes. Nothing when no name is
// there.
struct Identifier {
  std::string name;
  std::size_t tokens = 0;
};

std::optional<Identifier> identifier_at(std::span<const Token> tokens, std::size_t at) {
  if (at >= tokens.size()) {
    return std::nullopt;
  }
  const Token& first = tokens[at];
  // U&"x": the three tokens touch; U & "x" with a space between is an operator expression.
  if (first.kind == TokenKind::word && (first.text == "U" || first.text == "u") &&
      at + 2 < tokens.size() && tokens[at + 1].kind == TokenKind::op &&
      tokens[at + 1].text == "&" && tokens[at + 1].offset == first.offset + 1 &&
      tokens[at + 2].kind == TokenKind::quoted_identifier && tokens[at + 2].text.starts_with('"') &&
      tokens[at + 2].offset == first.offset + 2) {
    char escape = '\\';
    std::size_t used = 3;
    if (at + 4 < tokens.size() && is_word(&tokens[at + 3], "uescape")) {
      const auto value = string_value(tokens[at + 4]);
      if (!value || value->size() != 1) {
        return std::nullopt;
      }
      escape = (*value)[0];
      used = 5;
    }
    auto name = unicode_unescaped(unquoted(tokens[at + 2].text), escape);
    if (!name) {
      return std::nullopt;
    }
    return Identifier{truncated(std::move(*name)), used};
  }
  if (!is_identifier(&first)) {
    return std::nullopt;
  }
  return Identifier{normalized(first), 1};
}

// True when the name at tokens[at] (as identifier_at reads it) is one of `names`, quoted or
// not; `length` receives the tokens it takes.
template <std::size_t N>
bool is_name_any(std::span<const Token> tokens, std::size_t at,
                 const std::array<std::string_view, N>& names, std::size_t* length = nullptr) {
  const auto id = identifier_at(tokens, at);
  if (!id) {
    return false;
  }
  if (length != nullptr) {
    *length = id->tokens;
  }
  return std::find(names.begin(), names.end(), id->name) != names.end();
}

// A relation named in the migration, as written: the schema is empty when the name is not
// qualified (the search path then decides).
struct Name {
  std::string schema;
  std::string name;
};

// A cursor over the tokens of one statement or one ALTER TABLE action (comments left out).
class Reader {
 public:
  explicit Reader(std::span<const Token> tokens) : tokens_(tokens) {}

  bool done() const { return pos_ >= tokens_.size(); }
  const Token* peek(std::size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  bool at(std::string_view keyword, std::size_t ahead = 0) const {
    return is_word(peek(ahead), keyword);
  }
  bool accept(std::string_view keyword) {
    if (!at(keyword)) {
      return false;
    }
    ++pos_;
    return true;
  }
  // Consumes the words only when all of them follow in order.
  bool accept_all(std::initializer_list<std::string_view> keywords) {
    std::size_t ahead = 0;
    for (const std::string_view keyword : keywords) {
      if (!at(keyword, ahead++)) {
        return false;
      }
    }
    pos_ += keywords.size();
    return true;
  }
  bool accept_punct(char c) {
    if (!is_punct(peek(), c)) {
      return false;
    }
    ++pos_;
    return true;
  }
  bool accept_op(std::string_view op) {
    const Token* token = peek();
    if (token == nullptr || token->kind != TokenKind::op || token->text != op) {
      return false;
    }
    ++pos_;
    return true;
  }
  void skip() { ++pos_; }
  // Skips a parenthesised group at the cursor, nested groups included.
  void skip_group() {
    if (!is_punct(peek(), '(')) {
      return;
    }
    std::size_t depth = 0;
    for (; !done(); ++pos_) {
      if (is_punct(peek(), '(')) {
        ++depth;
      } else if (is_punct(peek(), ')') && --depth == 0) {
        ++pos_;
        return;
      }
    }
  }
  // A possibly qualified name: database.schema.relation keeps the last two parts.
  std::optional<Name> name() {
    auto part = identifier_at(tokens_, pos_);
    if (!part) {
      return std::nullopt;
    }
    Name out{"", std::move(part->name)};
    pos_ += part->tokens;
    while (is_punct(peek(), '.')) {
      auto next = identifier_at(tokens_, pos_ + 1);
      if (!next) {
        break;
      }
      out.schema = std::move(out.name);
      out.name = std::move(next->name);
      pos_ += 1 + next->tokens;
    }
    return out;
  }
  // One name, unqualified, as identifier_at reads it.
  std::optional<std::string> identifier() {
    auto id = identifier_at(tokens_, pos_);
    if (!id) {
      return std::nullopt;
    }
    pos_ += id->tokens;
    return std::move(id->name);
  }
  std::size_t position() const { return pos_; }
  std::span<const Token> tokens() const { return tokens_; }
  // Names separated by commas, each optionally after ONLY and before *, as TRUNCATE, LOCK and
  // DROP list them.
  std::vector<Name> name_list() {
    std::vector<Name> names;
    do {
      accept("only");
      if (auto next = name()) {
        names.push_back(std::move(*next));
      }
      accept_op("*");
    } while (accept_punct(','));
    return names;
  }
  std::span<const Token> rest() const {
    return done() ? std::span<const Token>{} : tokens_.subspan(pos_);
  }
  // True when `first` followed by `second` occurs from the cursor on, at any depth.
  bool contains_pair(std::string_view first, std::string_view second) const {
    for (std::size_t i = pos_; i + 1 < tokens_.size(); ++i) {
      if (is_word(&tokens_[i], first) && is_word(&tokens_[i + 1], second)) {
        return true;
      }
    }
    return false;
  }
  bool contains(std::string_view keyword) const {
    for (std::size_t i = pos_; i < tokens_.size(); ++i) {
      if (is_word(&tokens_[i], keyword)) {
        return true;
      }
    }
    return false;
  }

 private:
  std::span<const Token> tokens_;
  std::size_t pos_ = 0;
};

// The parts of `tokens` between commas outside parentheses: the actions of one ALTER TABLE.
std::vector<std::span<const Token>> top_level_parts(std::span<const Token> tokens) {
  std::vector<std::span<const Token>> parts;
  std::size_t depth = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token* token = &tokens[i];
    if (is_punct(token, '(') || is_punct(token, '[')) {
      ++depth;
    } else if ((is_punct(token, ')') || is_punct(token, ']')) && depth > 0) {
      --depth;
    } else if (depth == 0 && is_punct(token, ',')) {
      if (i > begin) {
        parts.push_back(tokens.subspan(begin, i - begin));
      }
      begin = i + 1;
    }
  }
  if (tokens.size() > begin) {
    parts.push_back(tokens.subspan(begin));
  }
  return parts;
}

// Functions whose value differs per row, so a default calling them is computed for every row.
// now(), current_timestamp and the like are stable: evaluated once for the whole statement.
constexpr std::array<std::string_view, 11> kVolatileFunctions = {
    "random",           "gen_random_uuid", "uuid_generate_v1", "uuid_generate_v1mc",
    "uuid_generate_v4", "clock_timestamp", "timeofday",        "nextval",
    "uuidv4",           "uuidv7",          "random_normal",
};

constexpr std::array<std::string_view, 6> kSerialTypes = {
    "serial", "bigserial", "smallserial", "serial2", "serial4", "serial8",
};

constexpr std::array<std::string_view, 1> kText = {"text"};

constexpr std::array<std::string_view, 3> kOnCommitDrop = {"on", "commit", "drop"};

// The words that end a column's type or its default expression: the column constraints.
constexpr std::array<std::string_view, 12> kColumnConstraintWords = {
    "constraint", "not",        "null",      "default", "check",      "unique",
    "primary",    "references", "generated", "collate", "deferrable", "initially",
};

// The milliseconds the server reads from the text of a lock_timeout value: an integer (decimal,
// or with 0x or 0 hex and octal) or a real, then an optional unit of time after optional white
// space (us, ms, s, min, h, d, case sensitive; ms without one). A value with a unit is first
// rounded to a whole number of the next smaller unit, then to whole milliseconds, ties to even:
// '1us', '0.4' and '0.00001min' all come to 0. Nothing when the server refuses the value, as
// outside the range of a 32-bit integer (the SET then fails and changes nothing).
std::optional<double> timeout_milliseconds(const std::string& value) {
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  double number = static_cast<double>(std::strtol(begin, &end, 0));
  if (*end == '.' || *end == 'e' || *end == 'E' || errno == ERANGE) {
    errno = 0;
    number = std::strtod(begin, &end);
  }
  if (end == begin || errno == ERANGE || std::isnan(number)) {
    return std::nullopt;
  }
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::string_view rest(end);
  while (!rest.empty() && is_space(rest.front())) {
    rest.remove_prefix(1);
  }
  if (!rest.empty()) {
    std::size_t unit_length = 0;
    while (unit_length < rest.size() && unit_length < 3 && !is_space(rest[unit_length])) {
      ++unit_length;
    }
    const std::string_view unit = rest.substr(0, unit_length);
    rest.remove_prefix(unit_length);
    while (!rest.empty() && is_space(rest.front())) {
      rest.remove_prefix(1);
    }
    struct Unit {
      std::string_view name;
      double multiplier;
    };
    static constexpr std::array<Unit, 6> kUnits = {{
        {"d", 1000.0 * 60 * 60 * 24},
        {"h", 1000.0 * 60 * 60},
        {"min", 1000.0 * 60},
        {"s", 1000.0},
        {"ms", 1.0},
        {"us", 1.0 / 1000},
    }};
    const auto* found =
        std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.name == unit; });
    if (!rest.empty() || found == kUnits.end()) {
      return std::nullopt;
    }
    number *= found->multiplier;
    if (found + 1 != kUnits.end()) {
      const double smaller = (found + 1)->multiplier;
      number = std::rint(number / smaller) * smaller;
    }
  }
  number = std::rint(number);
  if (number > static_cast<double>(std::numeric_limits<std::int32_t>::max()) ||
      number < static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::nullopt;
  }
  return number;
}

// True when the text of a lock_timeout value sets a timeout: the server reads it as more than
// zero milliseconds (zero turns the timeout off; a negative or unreadable value is refused).
bool sets_timeout(const std::optional<std::string>& value) {
  if (!value) {
    return false;
  }
  const auto milliseconds = timeout_milliseconds(*value);
  return milliseconds && *milliseconds > 0;
}

// The text the server hands to a setting for the value tokens of a SET: a string's value, a
// name (quoted or not) as it resolves, a number with its sign as written (an integer in
// decimal). Nothing for anything else, such as a list or an expression.
std::optional<std::string> set_value(std::span<const Token> tokens) {
  if (tokens.size() == 1) {
    if (const auto value = string_value(tokens[0])) {
      return value;
    }
    if (is_identifier(&tokens[0])) {
      return normalized(tokens[0]);
    }
  }
  std::string sign;
  if (tokens.size() == 2 && tokens[0].kind == TokenKind::op &&
      (tokens[0].text == "-" || tokens[0].text == "+")) {
    sign = tokens[0].text == "-" ? "-" : "";
    tokens = tokens.subspan(1);
  }
  if (tokens.size() != 1 || tokens[0].kind != TokenKind::number) {
    return std::nullopt;
  }
  const std::string_view number = tokens[0].text;
  if (std::all_of(number.begin(), number.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    // An integer constant reaches the setting as its decimal value: 010 is ten, not octal.
    const std::size_t digits = number.find_first_not_of('0');
    return sign + std::string(digits == std::string_view::npos ? "0" : number.substr(digits));
  }
  // A real constant reaches it as written: digits, at most one point, an exponent.
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])) != 0) {
      ++i;
    }
    return i - from;
  };
  std::size_t mantissa = digits();
  if (i < number.size() && number[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) {
    return std::nullopt;
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return std::nullopt;
    }
  }
  if (i != number.size()) {
    return std::nullopt;
  }
  return sign + std::string(number);
}

// The schemas of a search_path given as one text (set_config's form): names separated by
// commas, unquoted ones folded to lower case, "quoted" ones as written, white space around
// each. Nothing when the server would refuse the list.
std::optional<std::vector<std::string>> search_path_list(std::string_view list) {
  std::vector<std::string> schemas;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < list.size() && is_space(list[i])) {
      ++i;
    }
  };
  skip_space();
  if (i == list.size()) {
    return schemas;
  }
  while (true) {
    std::string name;
    if (list[i] == '"') {
      ++i;
      while (true) {
        const std::size_t close = list.find('"', i);
        if (close == std::string_view::npos) {
          return std::nullopt;
        }
        name.append(list.substr(i, close - i));
        i = close + 1;
        if (i < list.size() && list[i] == '"') {
          name += '"';
          ++i;
          continue;
        }
        break;
      }
    } else {
      const std::size_t from = i;
      while (i < list.size() && list[i] != ',' && !is_space(list[i])) {
        ++i;
      }
      if (i == from) {
        return std::nullopt;
      }
      name = text::lower_ascii(list.substr(from, i - from));
    }
    schemas.push_back(truncated(std::move(name)));
    skip_space();
    if (i == list.size()) {
      return schemas;
    }
    if (list[i] != ',') {
      return std::nullopt;
    }
    ++i;
    skip_space();
  }
}

// A boolean argument as the server reads it: true or false, or a string holding (any case, white
// space around) 1 or 0, on, of or off, or a prefix of true, false, yes or no. Nothing when it is
// not such a constant.
std::optional<bool> boolean_value(const Token& token) {
  if (is_word(&token, "true") || is_word(&token, "false")) {
    return is_word(&token, "true");
  }
  const auto text = string_value(token);
  if (!text) {
    return std::nullopt;
  }
  const std::string value = text::lower_ascii(text::trim_chars(*text, " \t\n\r\v\f"));
  if (value.empty()) {
    return std::nullopt;
  }
  if (value == "1" || value == "on") {
    return true;
  }
  if (value == "0" || value == "of" || value == "off") {
    return false;
  }
  for (const std::string_view word : {"true", "yes"}) {
    if (word.starts_with(value)) {
      return true;
    }
  }
  for (const std::string_view word : {"false", "no"}) {
    if (word.starts_with(value)) {
      return false;
    }
  }
  return std::nullopt;
}

std::string relation_key(std::string_view schema, std::string_view name) {
  std::string key;
  key.reserve(schema.size() + 1 + name.size());
  key.append(schema);
  key += '\0';  // no name holds a NUL byte
  key.append(name);
  return key;
}

// What the rules need of a search path, worked out once when it is set. "$user" is assumed to
// name no schema and pg_catalog to hold none of the file's names.
struct SearchPath {
  // Whether an unqualified name looks in the session's temporary schema before `lookup`: unless
  // the path places pg_temp after it, the temporary schema comes first.
  bool temp_first = true;
  // The first other schema an unqualified name looks in; nothing when the path has none.
  std::optional<std::string> lookup;
  // The schema an unqualified CREATE puts a relation in (pg_temp for "pg_temp"); nothing when
  // creating fails: no schema in the path, or pg_catalog first.
  std::optional<std::string> creation;

  static SearchPath of(const std::vector<std::string>& schemas) {
    SearchPath path;
    bool first = true;
    bool temp_placed = false;
    bool temp_before = false;
    for (const std::string& schema : schemas) {
      if (schema == "$user") {
        continue;
      }
      if (first && schema != "pg_catalog") {
        path.creation = schema;
      }
      first = false;
      if (schema == "pg_temp") {
        temp_placed = true;
        temp_before = temp_before || !path.lookup;
      } else if (schema != "pg_catalog" && !path.lookup) {
        path.lookup = schema;
      }
    }
    path.temp_first = !temp_placed || temp_before;
    return path;
  }
  static SearchPath standard() { return of({"$user", "public"}); }
};

// The settings that the rules read, as the server keeps them while the file runs.
struct Settings {
  // A lock_timeout above zero is in force.
  bool lock_timeout = false;
  // The search path; nothing once the file set a value this reading cannot follow, and then no
  // unqualified name is known to name a relation the file made.
  std::optional<SearchPath> search_path = SearchPath::standard();
};

// A routine called by a name without a schema may be one of any schema on the search path, so
// the call matches a routine of that name whatever its schema.
bool same_routine(const Name& a, const Name& b) {
  return a.name == b.name && (a.schema.empty() || b.schema.empty() || a.schema == b.schema);
}

class Detector {
 public:
  void statement(std::span<const Token> tokens) {
    if (tokens.empty()) {
      return;
    }
    if (!routines_.empty() && !defines_routine(tokens)) {
      calls(tokens);
    }
    Reader r(tokens);
    const Token& first = tokens.front();
    if (r.accept("do")) {
      do_block(tokens);
    } else if (r.accept("set")) {
      set(r);
    } else if (r.accept("reset")) {
      reset(r);
    } else if (r.accept("create")) {
      create(r, first, tokens);
    } else if (r.accept("alter")) {
      if (r.accept("table")) {
        alter_table(r, first);
      }
    } else if (r.accept("drop")) {
      drop(r, first);
    } else if (r.accept("truncate")) {
      r.accept("table");
      if (any_existing(r.name_list())) {
        hit(RuleId::pg_drop_table, first);
        takes_lock(first);
      }
    } else if (r.accept("lock")) {
      lock(r, first);
    } else if (!transaction_control(r)) {
      maintenance(r, first);
    }
    set_config(tokens);
    flush();
  }

  // Whether every statement must reach `statement`, not only those starting with a command the
  // rules fire on: once the file defines a routine, any statement may call it.
  bool wants_every_statement() const { return !routines_.empty(); }

  // The file has ended: the bodies of routines it defines and never calls do not run with it,
  // but they run whenever something calls them, so what they would fire is reported at LOW.
  void finish() {
    uncalled_ = true;
    for (Routine& routine : routines_) {
      if (!routine.judged) {
        routine.judged = true;
        judge(routine.body);
      }
    }
    flush();
    if (read_bodies_) {
      std::stable_sort(hits_.begin(), hits_.end(), [](const auto& a, const auto& b) {
        if (a.position.line != b.position.line) {
          return a.position.line < b.position.line;
        }
        if (a.position.column != b.position.column) {
          return a.position.column < b.position.column;
        }
        return a.rule < b.rule;
      });
      // Only the rule for uncalled routines repeats a place: each place judged once.
      hits_.erase(std::unique(hits_.begin(), hits_.end()), hits_.end());
    }
  }

  MigrationResult take() {
    return MigrationResult{std::move(hits_), std::move(embedded_), std::move(warnings_)};
  }

 private:
  using Keys = std::unordered_set<std::string>;

  void flush() {
    std::stable_sort(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
      if (a.position.line != b.position.line) {
        return a.position.line < b.position.line;
      }
      if (a.position.column != b.position.column) {
        return a.position.column < b.position.column;
      }
      return a.rule < b.rule;
    });
    hits_.insert(hits_.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }

  void hit(RuleId rule, const Token& at) { hit(rule, report::Position{at.line, at.column}); }
  void hit(RuleId rule, report::Position at) {
    // What a routine nobody calls here would do is no hazard of this migration's own. (Several
    // rules at one place become one place of that rule in `finish`.)
    pending_.push_back(RuleHit{uncalled_ ? RuleId::pg_uncalled_routine_hazard : rule, at});
  }

  // DO [LANGUAGE name] body: the statements of the body run here, as if written in its place.
  void do_block(std::span<const Token> tokens) {
    if (auto body = bodies::do_block(tokens, do_depth_)) {
      ++do_depth_;
      judge(*body);
      --do_depth_;
    }
  }

  // CREATE [OR REPLACE] {FUNCTION | PROCEDURE} name (...) ...: the body runs when called.
  void define_routine(Reader& r, std::span<const Token> tokens) {
    r.skip();  // FUNCTION or PROCEDURE
    auto name = r.name();
    if (!name) {
      return;
    }
    auto body = bodies::routine_body(tokens);
    if (!body) {
      return;
    }
    read_bodies_ = true;
    if (body->warning) {
      warnings_.push_back(BodyWarning{body->warning_at, std::move(*body->warning)});
      body->warning.reset();
    }
    routine_index_[name->name].push_back(routines_.size());
    routines_.push_back(Routine{std::move(*name), std::move(*body), false});
  }

  // CREATE [OR REPLACE] {FUNCTION | PROCEDURE}: what its body or defaults call runs only when it
  // does. CREATE [CONSTRAINT | EVENT] TRIGGER ... EXECUTE FUNCTION f(): f runs on later changes
  // to the table, not now.
  static bool defines_routine(std::span<const Token> tokens) {
    Reader r(tokens);
    if (!r.accept("create")) {
      return false;
    }
    r.accept_all({"or", "replace"});
    if (r.accept("constraint") || r.accept("event")) {
      return r.at("trigger");
    }
    return r.at("function") || r.at("procedure") || r.at("trigger");
  }

  // Judges the body of every routine of the file that `tokens` call (name followed by a
  // parenthesis: SELECT f(), CALL p(), PERFORM f()), the first time it is called.
  void calls(std::span<const Token> tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (!is_identifier(&tokens[i]) || !is_punct(&tokens[i + 1], '(')) {
        continue;
      }
      const auto found = routine_index_.find(normalized(tokens[i]));
      if (found == routine_index_.end()) {
        continue;
      }
      Name called{"", found->first};
      if (i >= 2 && is_punct(&tokens[i - 1], '.') && is_identifier(&tokens[i - 2])) {
        called.schema = normalized(tokens[i - 2]);
      }
      // Indexes, not references: judging a body may define more routines.
      const std::vector<std::size_t> candidates = found->second;
      for (const std::size_t index : candidates) {
        if (routines_[index].judged || !same_routine(called, routines_[index].name) ||
            judge_depth_ >= kMaxCallDepth) {
          continue;
        }
        routines_[index].judged = true;
        ++judge_depth_;
        judge(routines_[index].body);
        --judge_depth_;
      }
    }
  }

  // The pieces of a body, judged as statements run at their places in the file.
  void judge(const bodies::Body& body) {
    read_bodies_ = true;
    if (body.warning) {
      warnings_.push_back(BodyWarning{body.warning_at, *body.warning});
    }
    for (const bodies::Piece& piece : body.pieces) {
      if (piece.dynamic) {
        hit(RuleId::pg_dynamic_sql, piece.at);
        continue;
      }
      embedded_.push_back(EmbeddedStatement{piece.text, piece.at, !uncalled_});
      bodies::for_each_statement(
          piece, [&](std::span<const Token> statement_tokens) { statement(statement_tokens); });
    }
  }

  // The statement starting at `first` takes a SHARE or stronger lock on an existing relation.
  void takes_lock(const Token& first) {
    if (!current_.lock_timeout && !lock_reported_) {
      hit(RuleId::pg_missing_lock_timeout, first);
      lock_reported_ = true;
    }
  }

  // --- Names. The file's own relations are kept by schema and name. An unqualified name is
  // resolved as the server does with the search path in force: the session's temporary schema
  // first (unless the path places it), then the path's schemas; "$user" is assumed to name no
  // schema and pg_catalog to hold none of the file's names. Without a catalog, a name counts as
  // the file's own only when the first schema it could be found in holds the one the file made.

  // The schema and name `name` refers to; nothing when the search path is unknown or empty.
  std::optional<Name> resolve(const Name& name, const Keys& made) const {
    if (!name.schema.empty()) {
      return name;
    }
    if (!current_.search_path) {
      return std::nullopt;
    }
    const SearchPath& path = *current_.search_path;
    // The temporary schema holds only what the file made there.
    if (path.temp_first && made.contains(relation_key("pg_temp", name.name))) {
      return Name{"pg_temp", name.name};
    }
    // A schema that may not exist is skipped by the server, and the name may find a later one.
    if (!path.lookup || !schema_exists(*path.lookup)) {
      return std::nullopt;
    }
    return Name{*path.lookup, name.name};
  }

  // Whether the schema is known to exist: public (unless the file drops it) or one the file
  // creates.
  bool schema_exists(const std::string& schema) const {
    return schemas_.contains(schema) || (schema == "public" && !dropped_schemas_.contains(schema));
  }

  bool made(const Name& name, const Keys& keys) const {
    const auto resolved = resolve(name, keys);
    return resolved && keys.contains(relation_key(resolved->schema, resolved->name));
  }

  bool known(const Name& name) const { return made(name, tables_); }

  bool any_existing(const std::vector<Name>& names) const {
    return std::any_of(names.begin(), names.end(), [&](const Name& name) { return !known(name); });
  }

  // Where CREATE puts a relation: the named schema, else the first schema of the search path
  // (pg_temp for a temporary one); nothing where creating fails (pg_catalog, a temporary
  // relation in another schema, no schema in the path) or the path is unknown.
  std::optional<Name> creation(const Name& name, bool temporary) const {
    Name out = name;
    if (out.schema.empty()) {
      if (temporary) {
        out.schema = "pg_temp";
      } else if (current_.search_path && current_.search_path->creation &&
                 (*current_.search_path->creation == "pg_temp" ||
                  schema_exists(*current_.search_path->creation))) {
        // The server creates in the first schema of the path that exists: one that may not is
        // no place to be sure of.
        out.schema = *current_.search_path->creation;
      }
    }
    if (out.schema.empty() || out.schema == "pg_catalog" ||
        (temporary && out.schema != "pg_temp")) {
      return std::nullopt;
    }
    return out;
  }

  // Changes to the file's relations inside a transaction block are journaled, so that ROLLBACK
  // (to a savepoint) undoes them as the server does.
  void add(Keys& keys, const Name& name) {
    std::string key = relation_key(name.schema, name.name);
    if (!keys.insert(key).second) {
      return;
    }
    by_schema_[name.schema].push_back(key);
    if (in_transaction_) {
      journal_.push_back(Change{&keys, std::move(key), true});
    }
  }
  void remove(Keys& keys, const Name& name) {
    remove_key(keys, relation_key(name.schema, name.name));
  }
  void remove_key(Keys& keys, std::string key) {
    if (keys.erase(key) > 0 && in_transaction_) {
      journal_.push_back(Change{&keys, std::move(key), false});
    }
  }
  void undo_to(std::size_t mark) {
    while (journal_.size() > mark) {
      Change& change = journal_.back();
      if (change.inserted) {
        change.keys->erase(change.key);
      } else {
        if (change.keys != &schemas_ && change.keys != &dropped_schemas_) {
          by_schema_[change.key.substr(0, change.key.find('\0'))].push_back(change.key);
        }
        change.keys->insert(std::move(change.key));
      }
      journal_.pop_back();
    }
  }
  void add_schema_key(Keys& keys, const std::string& schema) {
    if (keys.insert(schema).second && in_transaction_) {
      journal_.push_back(Change{&keys, schema, true});
    }
  }

  // Forgets every relation the file made in `schema`: it was dropped, or made anew (so what an
  // earlier statement seemed to create there was not).
  void forget_schema(const std::string& schema) {
    const auto found = by_schema_.find(schema);
    if (found == by_schema_.end()) {
      return;
    }
    std::vector<std::string> keys = std::move(found->second);
    by_schema_.erase(found);
    for (const std::string& key : keys) {
      remove_key(tables_, key);
      remove_key(partitioned_, key);
      remove_key(indexes_, key);
    }
  }

  // CREATE SCHEMA [IF NOT EXISTS] name ...: the schema exists from here on.
  void create_schema(Reader& r) {
    r.accept_all({"if", "not", "exists"});
    if (r.at("authorization")) {
      return;  // named after a role
    }
    if (const auto schema = r.identifier()) {
      forget_schema(*schema);
      remove_key(dropped_schemas_, *schema);
      add_schema_key(schemas_, *schema);
    }
  }

  // DROP SCHEMA [IF EXISTS] name [, ...]: gone, with what the file made in it.
  void drop_schema(Reader& r) {
    r.accept_all({"if", "exists"});
    do {
      if (const auto schema = r.identifier()) {
        forget_schema(*schema);
        remove_key(schemas_, *schema);
        add_schema_key(dropped_schemas_, *schema);
      }
    } while (r.accept_punct(','));
  }

  // A relation of the file's own, renamed or moved to another schema: the old name no longer
  // refers to it.
  void moved(const Name& from, const Name& to) {
    const bool partitioned = partitioned_.contains(relation_key(from.schema, from.name));
    remove(tables_, from);
    remove(partitioned_, from);
    add(tables_, to);
    if (partitioned) {
      add(partitioned_, to);
    }
  }

  // --- Settings and transaction blocks. Outside a block a SET lasts for the session and SET
  // LOCAL does nothing (the server warns); inside one a SET lasts past COMMIT, a SET LOCAL to the
  // block's end, and ROLLBACK, or ROLLBACK TO a savepoint, undoes both.

  template <typename Change>
  void assign(bool local, const Change& change) {
    if (local && !in_transaction_) {
      return;
    }
    change(current_);
    if (!local) {
      change(committed_);
    }
  }

  void begin() {
    if (in_transaction_) {
      return;  // a warning; the block goes on
    }
    in_transaction_ = true;
    at_begin_ = committed_ = current_;
    journal_.clear();
    drop_savepoints(0);
  }

  void end_transaction(bool commit, bool chain) {
    if (!in_transaction_) {
      return;
    }
    if (commit) {
      current_ = committed_;
      for (const Name& table : dropped_at_commit_) {
        remove(tables_, table);
        remove(partitioned_, table);
      }
    } else {
      undo_to(0);
      current_ = committed_ = at_begin_;
    }
    journal_.clear();
    dropped_at_commit_.clear();
    drop_savepoints(0);
    in_transaction_ = chain;
    at_begin_ = current_;
  }

  // BEGIN, START TRANSACTION, COMMIT, END, ROLLBACK, ABORT, SAVEPOINT, RELEASE, PREPARE
  // TRANSACTION, DISCARD; false for any other statement.
  bool transaction_control(Reader& r) {
    auto chained = [&] {
      if (!r.accept("work")) {
        r.accept("transaction");
      }
      return r.accept("and") && !r.accept("no") && r.accept("chain");
    };
    if (r.accept("begin") || r.accept_all({"start", "transaction"})) {
      begin();
    } else if (r.accept("commit") || r.accept("end")) {
      if (!r.accept("prepared")) {
        end_transaction(true, chained());
      }
    } else if (r.accept("rollback") || r.accept("abort")) {
      if (r.accept("prepared")) {
        return true;
      }
      if (r.at("to") || r.at("to", 1)) {
        if (!r.accept("work")) {
          r.accept("transaction");
        }
        r.accept("to");
        r.accept("savepoint");
        if (const auto name = r.identifier()) {
          rollback_to(*name);
        }
        return true;
      }
      end_transaction(false, chained());
    } else if (r.accept("savepoint")) {
      if (const auto name = r.identifier(); name && in_transaction_) {
        savepoint_index_[*name].push_back(savepoints_.size());
        savepoints_.push_back(Savepoint{*name, current_, committed_, journal_.size()});
      }
    } else if (r.accept("release")) {
      r.accept("savepoint");
      if (const auto name = r.identifier()) {
        if (const auto at = savepoint(*name)) {
          drop_savepoints(*at);
        }
      }
    } else if (r.accept_all({"prepare", "transaction"})) {
      // Read as a rollback: with prepared transactions disabled, as they are by default, the
      // server refuses and rolls the block back; when they are enabled, what the block created
      // stays invisible until a COMMIT PREPARED, perhaps in another session.
      end_transaction(false, false);
    } else if (r.accept("discard")) {
      // DISCARD ALL resets every setting and, like DISCARD TEMP, drops the temporary tables.
      // Refused inside a transaction block.
      const bool all = r.accept("all");
      if (in_transaction_ || !(all || r.accept("temp") || r.accept("temporary"))) {
        return true;
      }
      if (all) {
        current_ = committed_ = Settings{};
      }
      forget_schema("pg_temp");
    } else {
      return false;
    }
    return true;
  }

  // The latest savepoint of that name.
  std::optional<std::size_t> savepoint(const std::string& name) const {
    const auto found = savepoint_index_.find(name);
    if (found == savepoint_index_.end() || found->second.empty()) {
      return std::nullopt;
    }
    return found->second.back();
  }

  // Forgets the savepoints from `from` on.
  void drop_savepoints(std::size_t from) {
    while (savepoints_.size() > from) {
      const auto found = savepoint_index_.find(savepoints_.back().name);
      found->second.pop_back();
      if (found->second.empty()) {
        savepoint_index_.erase(found);
      }
      savepoints_.pop_back();
    }
  }

  void rollback_to(const std::string& name) {
    const auto at = savepoint(name);
    if (!at) {
      return;
    }
    const Savepoint& saved = savepoints_[*at];
    current_ = saved.current;
    committed_ = saved.committed;
    undo_to(saved.journal);
    drop_savepoints(*at + 1);
  }

  // SET [SESSION | LOCAL] { name { TO | = } value | SCHEMA 'schema' }
  void set(Reader& r) {
    bool local = false;
    if (!r.accept("session")) {
      local = r.accept("local");
    }
    if (r.accept("schema")) {
      // An alias of SET search_path TO 'schema'.
      const auto schema = set_value(r.rest());
      set_search_path(local, r.rest().size() == 1 && schema
                                 ? std::optional{std::vector<std::string>{truncated(*schema)}}
                                 : std::nullopt);
      return;
    }
    const auto variable = setting_name(r);
    if (!variable || !(r.accept("to") || r.accept_op("="))) {
      return;
    }
    const std::span<const Token> value = r.rest();
    const bool to_default = value.size() == 1 && is_word(&value[0], "default");
    if (*variable == "lock_timeout") {
      // DEFAULT is 0 unless the server's configuration says otherwise (assumed not).
      const bool on = !to_default && sets_timeout(set_value(value));
      assign(local, [&](Settings& s) { s.lock_timeout = on; });
    } else if (*variable == "search_path") {
      set_search_path(local, to_default ? std::optional{std::vector<std::string>{"$user", "public"}}
                                        : search_path_values(value));
    }
  }

  // The name of a setting at the cursor, in lower case (the server ignores its case); nothing
  // for a qualified (custom) one.
  static std::optional<std::string> setting_name(Reader& r) {
    auto name = r.identifier();
    if (!name || is_punct(r.peek(), '.')) {
      return std::nullopt;
    }
    return text::lower_ascii(*name);
  }

  // The schemas of SET search_path's values: names, or strings each taken whole as one name.
  static std::optional<std::vector<std::string>> search_path_values(std::span<const Token> value) {
    std::vector<std::string> schemas;
    for (const auto part : top_level_parts(value)) {
      auto schema = set_value(part);
      if (!schema || part[0].kind == TokenKind::number ||
          (part.size() == 2 && part[1].kind == TokenKind::number)) {
        return std::nullopt;
      }
      schemas.push_back(truncated(std::move(*schema)));
    }
    if (schemas.empty()) {
      return std::nullopt;
    }
    return schemas;
  }

  void set_search_path(bool local, const std::optional<std::vector<std::string>>& schemas) {
    const auto path = schemas ? std::optional{SearchPath::of(*schemas)} : std::nullopt;
    assign(local, [&](Settings& s) { s.search_path = path; });
  }

  // RESET name | RESET ALL: the session's default, as SET name TO DEFAULT.
  void reset(Reader& r) {
    if (r.accept("all")) {
      assign(false, [](Settings& s) { s = Settings{}; });
      return;
    }
    const auto variable = setting_name(r);
    if (variable == "lock_timeout") {
      assign(false, [](Settings& s) { s.lock_timeout = false; });
    } else if (variable == "search_path") {
      assign(false, [](Settings& s) { s.search_path = SearchPath::standard(); });
    }
  }

  // set_config('lock_timeout' | 'search_path', value, is_local) anywhere in a statement, usually
  // a SELECT. Its effect is known only for constants in a SELECT of nothing but such calls (a
  // FROM or WHERE may run it any number of times, or never); otherwise, and when the setting's
  // name is not a constant, the settings it may change are unknown: no timeout, no known search
  // path.
  void set_config(std::span<const Token> tokens) {
    std::optional<bool> plain;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (!is_word(&tokens[i], "set_config") || !is_punct(&tokens[i + 1], '(')) {
        continue;
      }
      if (!plain) {
        plain = only_set_config_calls(tokens);
      }
      const auto variable = i + 3 < tokens.size() && is_punct(&tokens[i + 3], ',')
                                ? string_value(tokens[i + 2])
                                : std::nullopt;
      const std::string name = variable ? text::lower_ascii(*variable) : std::string{};
      if (variable && name != "lock_timeout" && name != "search_path") {
        continue;
      }
      const bool complete = *plain && i + 7 < tokens.size() && is_punct(&tokens[i + 3], ',') &&
                            is_punct(&tokens[i + 5], ',') && is_punct(&tokens[i + 7], ')');
      const auto value = complete ? string_value(tokens[i + 4]) : std::nullopt;
      bool flag_known = false;
      bool local = false;
      if (const auto flag = complete ? boolean_value(tokens[i + 6]) : std::nullopt) {
        flag_known = true;
        local = *flag;
      }
      if (name != "search_path") {
        const bool on = name == "lock_timeout" && flag_known && sets_timeout(value);
        assign(local, [&](Settings& s) { s.lock_timeout = on; });
      }
      if (name != "lock_timeout") {
        const auto path =
            name == "search_path" && value && flag_known ? search_path_list(*value) : std::nullopt;
        set_search_path(local, path);
      }
    }
  }

  // True for SELECT [pg_catalog.]set_config(...) [, ...] and nothing more.
  static bool only_set_config_calls(std::span<const Token> tokens) {
    if (tokens.empty() || !is_word(&tokens[0], "select")) {
      return false;
    }
    for (const auto part : top_level_parts(tokens.subspan(1))) {
      std::size_t at = 0;
      if (part.size() > 2 && is_word(&part[0], "pg_catalog") && is_punct(&part[1], '.')) {
        at = 2;
      }
      if (at + 2 >= part.size() || !is_word(&part[at], "set_config") ||
          !is_punct(&part[at + 1], '(') || !is_punct(&part.back(), ')')) {
        return false;
      }
      std::size_t depth = 0;
      for (std::size_t i = at + 1; i < part.size(); ++i) {
        if (is_punct(&part[i], '(')) {
          ++depth;
        } else if (is_punct(&part[i], ')') && --depth == 0 && i + 1 != part.size()) {
          return false;
        }
      }
    }
    return true;
  }

  void create(Reader& r, const Token& first, std::span<const Token> tokens) {
    if (r.accept("schema")) {
      create_schema(r);
      return;
    }
    r.accept_all({"or", "replace"});
    if (r.at("function") || r.at("procedure")) {
      define_routine(r, tokens);
      return;
    }
    const bool unique = r.accept("unique");
    if (r.accept("index")) {
      create_index(r, first);
      return;
    }
    if (unique) {
      return;
    }
    bool temporary = false;
    while (r.accept("global") || r.accept("local") || r.accept("unlogged")) {
    }
    while (r.accept("temporary") || r.accept("temp")) {
      temporary = true;
    }
    if (r.accept("table")) {
      // With IF NOT EXISTS the table may be one that was there before: nothing is new.
      const bool if_not_exists = r.accept_all({"if", "not", "exists"});
      auto name = r.name();
      // A temporary table ON COMMIT DROP is gone at the end of its transaction: at once
      // outside a block.
      const bool dropped_at_commit = temporary && top_level_sequence(r.rest(), kOnCommitDrop);
      if (name && !if_not_exists && (!dropped_at_commit || in_transaction_)) {
        if (const auto made = creation(*name, temporary)) {
          add(tables_, *made);
          if (partitioned(r.rest())) {
            add(partitioned_, *made);
          }
          if (dropped_at_commit) {
            dropped_at_commit_.push_back(*made);
          }
        }
      }
      // PARTITION OF takes ACCESS EXCLUSIVE on the parent.
      if (r.accept_all({"partition", "of"})) {
        if (const auto parent = r.name(); parent && !known(*parent)) {
          takes_lock(first);
        }
      }
      references_existing(r.rest(), first);
      return;
    }
    r.accept("constraint");
    if (r.accept("trigger")) {
      // CREATE TRIGGER takes SHARE ROW EXCLUSIVE on its table, named after the events' ON.
      while (!r.done() && !r.at("on")) {
        r.skip();
      }
      if (r.accept("on")) {
        if (auto table = r.name(); table && !known(*table)) {
          takes_lock(first);
        }
      }
    }
  }

  // True when the words follow one another in `tokens` outside parentheses.
  template <std::size_t N>
  static bool top_level_sequence(std::span<const Token> tokens,
                                 const std::array<std::string_view, N>& words) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i + N <= tokens.size(); ++i) {
      if (is_punct(&tokens[i], '(')) {
        ++depth;
      } else if (is_punct(&tokens[i], ')')) {
        depth -= depth > 0 ? 1 : 0;
      } else if (depth == 0) {
        std::size_t matched = 0;
        while (matched < N && is_word(&tokens[i + matched], words[matched])) {
          ++matched;
        }
        if (matched == N) {
          return true;
        }
      }
    }
    return false;
  }

  // True when the rest of a CREATE TABLE ends in PARTITION BY (after its column list), which
  // makes a partitioned table: it holds no rows of its own.
  static bool partitioned(std::span<const Token> rest) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
      if (is_punct(&rest[i], '(')) {
        ++depth;
      } else if (is_punct(&rest[i], ')')) {
        depth -= depth > 0 ? 1 : 0;
      } else if (depth == 0 && is_word(&rest[i], "partition") && is_word(&rest[i + 1], "by")) {
        return true;
      }
    }
    return false;
  }

  // CREATE [UNIQUE] INDEX [CONCURRENTLY] [[IF NOT EXISTS] name] ON [ONLY] table ...
  void create_index(Reader& r, const Token& first) {
    const bool concurrently = r.accept("concurrently");
    std::optional<Name> index;
    // With IF NOT EXISTS the index may be one that was there before: it is not the file's own.
    const bool if_not_exists = r.accept_all({"if", "not", "exists"});
    if (if_not_exists || !r.at("on")) {
      index = r.name();
    }
    if (!r.accept("on")) {
      return;
    }
    // ON ONLY a partitioned table only records the index on the parent: no build, no scan. On
    // any other table ONLY changes nothing.
    const bool only = r.accept("only");
    const auto table = r.name();
    if (!table) {
      return;
    }
    const auto resolved = resolve(*table, tables_);
    if (index && resolved && !if_not_exists) {
      // An index lives in its table's schema.
      add(indexes_, Name{resolved->schema, index->name});
    }
    const std::string key =
        resolved ? relation_key(resolved->schema, resolved->name) : std::string{};
    if (concurrently ||
        (resolved && (tables_.contains(key) || (only && partitioned_.contains(key))))) {
      return;
    }
    hit(RuleId::pg_index_without_concurrently, first);
    takes_lock(first);
  }

  void drop(Reader& r, const Token& first) {
    if (r.accept("schema")) {
      drop_schema(r);
      return;
    }
    if (r.accept("index")) {
      const bool concurrently = r.accept("concurrently");
      r.accept_all({"if", "exists"});
      bool existing = false;
      for (const Name& name : r.name_list()) {
        if (const auto resolved = resolve(name, indexes_); resolved && made(name, indexes_)) {
          remove(indexes_, *resolved);
        } else {
          existing = true;
        }
      }
      if (!existing || concurrently) {
        return;
      }
      hit(RuleId::pg_drop_index_without_concurrently, first);
      takes_lock(first);
      return;
    }
    if (r.accept("table")) {
      r.accept_all({"if", "exists"});
      bool existing = false;
      for (const Name& name : r.name_list()) {
        // Once dropped, the name may find another schema's table.
        if (const auto resolved = resolve(name, tables_); resolved && known(name)) {
          remove(tables_, *resolved);
          remove(partitioned_, *resolved);
        } else {
          existing = true;
        }
      }
      if (existing) {
        hit(RuleId::pg_drop_table, first);
        takes_lock(first);
      }
    }
  }

  // LOCK [TABLE] [ONLY] name [*], ... [IN mode MODE] [NOWAIT]: ACCESS EXCLUSIVE by default.
  void lock(Reader& r, const Token& first) {
    r.accept("table");
    const bool existing = any_existing(r.name_list());
    std::string mode = "access exclusive";
    if (r.accept("in")) {
      mode.clear();
      while (!r.done() && !r.at("mode")) {
        if (!mode.empty()) {
          mode += ' ';
        }
        mode += text::lower_ascii(r.peek()->text);
        r.skip();
      }
      r.accept("mode");
    }
    // NOWAIT fails at once instead of queueing, which is what a lock timeout is for.
    const bool nowait = r.accept("nowait");
    const bool strong = mode == "share" || mode == "share row exclusive" || mode == "exclusive" ||
                        mode == "access exclusive";
    if (existing && strong && !nowait) {
      takes_lock(first);
    }
  }

  // Maintenance commands that take ACCESS EXCLUSIVE (or SHARE, REINDEX on its table).
  void maintenance(Reader& r, const Token& first) {
    if (r.accept("reindex")) {
      if (!r.contains("concurrently")) {
        takes_lock(first);
      }
    } else if (r.accept("vacuum")) {
      if (r.contains("full")) {
        takes_lock(first);
      }
    } else if (r.accept("cluster")) {
      takes_lock(first);
    } else if (r.accept_all({"refresh", "materialized", "view"})) {
      if (!r.accept("concurrently")) {
        takes_lock(first);
      }
    }
  }

  // ALTER TABLE [IF EXISTS] [ONLY] name [*] action [, ...], and its single-action forms.
  void alter_table(Reader& r, const Token& first) {
    r.accept_all({"if", "exists"});
    if (r.at("all")) {
      return;  // ALTER TABLE ALL IN TABLESPACE moves tables, it names none
    }
    r.accept("only");
    const auto table = r.name();
    if (!table) {
      return;
    }
    r.accept_op("*");
    const bool fresh = known(*table);
    bool locks = false;
    bool locks_other = false;  // a strong lock on another relation that existed
    for (const auto part : top_level_parts(r.rest())) {
      locks = action(part, *table, fresh, locks_other) || locks;
    }
    if ((locks && !fresh) || locks_other) {
      takes_lock(first);
    } else if (fresh) {
      references_existing(r.rest(), first);
    }
  }

  // Judges one ALTER TABLE action; returns whether it takes a SHARE or stronger lock. ACCESS
  // EXCLUSIVE is PostgreSQL's default for ALTER TABLE; the weaker ones are listed.
  // `locks_other` is set when it takes one on another relation that existed.
  bool action(std::span<const Token> tokens, const Name& table, bool fresh, bool& locks_other) {
    Reader a(tokens);
    const Token& at = tokens.front();
    auto fire = [&](RuleId rule) {
      if (!fresh) {
        hit(rule, at);
      }
    };
    if (a.accept("add")) {
      if (a.accept("column")) {
        add_column(a, fire);
      } else if (a.at("constraint") || a.at("check") || a.at("foreign") || a.at("unique") ||
                 a.at("primary") || a.at("exclude")) {
        add_constraint(a, table, fire);
      } else {
        add_column(a, fire);
      }
      return true;
    }
    if (a.accept("alter")) {
      if (a.accept("constraint")) {
        return true;
      }
      a.accept("column");
      const auto column = a.identifier();
      if (a.accept("type") || a.accept_all({"set", "data", "type"})) {
        if (!widens_to_text(a)) {
          fire(RuleId::pg_column_type_change);
        }
        return true;
      }
      if (a.accept_all({"set", "not", "null"})) {
        if (!proven_not_null(table, column)) {
          fire(RuleId::pg_set_not_null);
        }
        return true;
      }
      // SET STATISTICS, SET (...) and RESET (...) take SHARE UPDATE EXCLUSIVE.
      if (a.accept("set")) {
        return !(a.at("statistics") || is_punct(a.peek(), '('));
      }
      return !a.at("reset");
    }
    if (a.accept("drop")) {
      if (a.accept("constraint")) {
        a.accept_all({"if", "exists"});
        if (const auto name = a.identifier()) {
          dropped_check(table, *name);
        }
      } else {
        fire(RuleId::pg_drop_column);
      }
      return true;
    }
    if (a.accept("rename")) {
      if (a.accept("constraint")) {
        return true;
      }
      if (a.accept("to") && fresh) {
        if (auto renamed = a.identifier()) {
          if (const auto from = resolve(table, tables_)) {
            moved(*from, Name{from->schema, std::move(*renamed)});
          }
        }
      }
      fire(RuleId::pg_rename);
      return true;
    }
    if (a.accept_all({"validate", "constraint"})) {
      if (const auto name = a.identifier()) {
        validated_check(table, *name);
      }
      return false;
    }
    if (a.accept_all({"attach", "partition"})) {
      // A partition that existed brings its rows: the parent is no longer an empty table of the
      // file's own (an index built on it is built on them).
      // The partition itself is locked ACCESS EXCLUSIVE and scanned; the parent only SHARE
      // UPDATE EXCLUSIVE.
      const auto partition = a.name();
      const bool existing = !partition || !known(*partition);
      locks_other = locks_other || existing;
      if (fresh && existing) {
        if (const auto parent = resolve(table, tables_)) {
          remove(tables_, *parent);
        }
      }
      return false;
    }
    if (a.at("reset") || a.at("cluster")) {
      return false;
    }
    if (a.at("set") && a.at("schema", 1)) {
      Reader moved_to(tokens.subspan(2));
      if (auto schema = moved_to.identifier(); schema && fresh) {
        if (const auto from = resolve(table, tables_)) {
          moved(*from, Name{std::move(*schema), from->name});
        }
      }
      return true;
    }
    if (a.accept("set")) {
      return !(a.at("without") && a.at("cluster", 1)) && !is_punct(a.peek(), '(');
    }
    if (a.accept("detach")) {
      return !a.contains("concurrently");
    }
    return true;
  }

  // ADD [COLUMN] [IF NOT EXISTS] name type [constraints]
  template <typename Fire>
  static void add_column(Reader& a, const Fire& fire) {
    a.accept_all({"if", "not", "exists"});
    a.identifier();  // the column's name
    // The type, as the server recognises serial types: by name, quoted or not, alone or in
    // pg_catalog.
    std::size_t type_at = a.position();
    if (const auto schema = identifier_at(a.tokens(), type_at);
        schema && schema->name == "pg_catalog" && is_punct(a.peek(schema->tokens), '.')) {
      type_at += schema->tokens + 1;
    }
    const bool serial = is_name_any(a.tokens(), type_at, kSerialTypes);
    bool has_default = false;
    bool in_default = false;
    bool volatile_default = false;
    bool not_null = false;
    bool generated = false;
    bool identity = false;
    bool stored = false;
    bool references = false;
    bool unique = false;
    std::size_t depth = 0;
    for (const Token* token = a.peek(); token != nullptr; a.skip(), token = a.peek()) {
      if (is_punct(token, '(')) {
        ++depth;
        continue;
      }
      if (is_punct(token, ')')) {
        depth -= depth > 0 ? 1 : 0;
        continue;
      }
      std::size_t name_length = 0;
      if (in_default && is_name_any(a.tokens(), a.position(), kVolatileFunctions, &name_length) &&
          is_punct(a.peek(name_length), '(')) {
        volatile_default = true;
      }
      if (depth > 0 || token->kind != TokenKind::word) {
        continue;
      }
      if (is_any(token, kColumnConstraintWords)) {
        in_default = false;
      }
      if (is_word(token, "default")) {
        has_default = in_default = true;
      } else if (is_word(token, "not") && a.at("null", 1)) {
        not_null = true;
      } else if (is_word(token, "generated")) {
        generated = true;
      } else if (generated && is_word(token, "identity")) {
        identity = true;
      } else if (generated && is_word(token, "stored")) {
        stored = true;
      } else if (is_word(token, "references")) {
        references = true;
      } else if (is_word(token, "unique") || is_word(token, "primary")) {
        unique = true;
      }
    }
    if (volatile_default || serial || identity || stored) {
      fire(RuleId::pg_add_column_volatile_default);
    }
    if (not_null && !has_default && !serial && !generated) {
      fire(RuleId::pg_add_column_not_null_no_default);
    }
    if (references) {
      fire(RuleId::pg_constraint_without_not_valid);
    }
    if (unique) {
      fire(RuleId::pg_unique_without_index);
    }
  }

  // ADD [CONSTRAINT name] { CHECK (...) | FOREIGN KEY ... | UNIQUE ... | PRIMARY KEY ... }
  template <typename Fire>
  void add_constraint(Reader& a, const Name& table, const Fire& fire) {
    std::string name;
    if (a.accept("constraint")) {
      name = a.identifier().value_or("");
    }
    // CHECK (column IS NOT NULL): once valid, SET NOT NULL on the column needs no scan.
    if (is_word(a.peek(), "check") && is_punct(a.peek(1), '(')) {
      const auto column = identifier_at(a.tokens(), a.position() + 2);
      const std::size_t after = column ? column->tokens : 0;
      if (column && a.at("is", 2 + after) && a.at("not", 3 + after) && a.at("null", 4 + after) &&
          is_punct(a.peek(5 + after), ')')) {
        added_check(table, std::move(name), column->name, !a.contains_pair("not", "valid"));
      }
    }
    if (a.at("check") || a.at("foreign")) {
      if (!a.contains_pair("not", "valid")) {
        fire(RuleId::pg_constraint_without_not_valid);
      }
      return;
    }
    if (a.accept("unique")) {
      if (!a.accept_all({"nulls", "not", "distinct"})) {
        a.accept_all({"nulls", "distinct"});
      }
    } else if (!a.accept_all({"primary", "key"})) {
      return;
    }
    // USING INDEX right after the kind adopts a built index; USING INDEX TABLESPACE after the
    // column list only places the one it builds.
    if (!(a.at("using") && a.at("index", 1) && !a.at("tablespace", 2))) {
      fire(RuleId::pg_unique_without_index);
    }
  }

  // After TYPE: true for text, varchar and character varying, with or without a length, and
  // nothing after them. The old type is not known here; the exemption assumes the change widens
  // a varchar (or makes it text), the one common change PostgreSQL makes without a rewrite.
  static bool widens_to_text(Reader& a) {
    if (a.accept("pg_catalog")) {
      a.accept_punct('.');
    }
    if (is_name_any(a.tokens(), a.position(), kText)) {
      a.identifier();
      return a.done();
    }
    if (!a.accept("varchar") && !a.accept_all({"character", "varying"})) {
      return false;
    }
    a.skip_group();
    return a.done();
  }

  // Writing a foreign key takes SHARE ROW EXCLUSIVE on the table it references, even when the
  // referencing table is new.
  void references_existing(std::span<const Token> tokens, const Token& first) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (!is_word(&tokens[i], "references")) {
        continue;
      }
      Reader target(tokens.subspan(i + 1));
      if (auto name = target.name(); name && !known(*name)) {
        takes_lock(first);
        return;
      }
    }
  }

  // --- CHECK (column IS NOT NULL) constraints the file adds, by table and name; each valid one
  // proves its column, so that SET NOT NULL needs no scan, until it is dropped.

  std::optional<std::string> table_key(const Name& table) const {
    const auto resolved = resolve(table, tables_);
    if (!resolved) {
      return std::nullopt;
    }
    return relation_key(resolved->schema, resolved->name);
  }

  static std::string member_key(const std::string& table, std::string_view member) {
    return table + '\0' + std::string(member);
  }

  void added_check(const Name& table, std::string constraint, const std::string& column,
                   bool valid) {
    const auto key = table_key(table);
    if (!key) {
      return;
    }
    if (valid) {
      ++proven_[member_key(*key, column)];
      valid_checks_[member_key(*key, constraint)].push_back(column);
    } else {
      unvalidated_checks_[member_key(*key, constraint)].push_back(column);
    }
  }

  void validated_check(const Name& table, const std::string& constraint) {
    const auto key = table_key(table);
    if (!key) {
      return;
    }
    const auto found = unvalidated_checks_.find(member_key(*key, constraint));
    if (found == unvalidated_checks_.end()) {
      return;
    }
    auto& valid = valid_checks_[found->first];
    for (const std::string& column : found->second) {
      ++proven_[member_key(*key, column)];
      valid.push_back(column);
    }
    unvalidated_checks_.erase(found);
  }

  void dropped_check(const Name& table, const std::string& constraint) {
    const auto key = table_key(table);
    if (!key) {
      return;
    }
    const std::string check = member_key(*key, constraint);
    unvalidated_checks_.erase(check);
    const auto found = valid_checks_.find(check);
    if (found == valid_checks_.end()) {
      return;
    }
    for (const std::string& column : found->second) {
      const auto proof = proven_.find(member_key(*key, column));
      if (proof != proven_.end() && --proof->second == 0) {
        proven_.erase(proof);
      }
    }
    valid_checks_.erase(found);
  }

  bool proven_not_null(const Name& table, const std::optional<std::string>& column) const {
    const auto key = table_key(table);
    return key && column && proven_.contains(member_key(*key, *column));
  }

  struct Change {
    Keys* keys;
    std::string key;
    bool inserted;
  };

  struct Savepoint {
    std::string name;
    Settings current;
    Settings committed;
    std::size_t journal;
  };

  // The file's own relations: tables it created (by schema and name), those of them that are
  // partitioned, and the indexes it built.
  Keys tables_;
  Keys partitioned_;
  Keys indexes_;
  // The keys added to the three sets above, by schema (some may be gone again).
  std::unordered_map<std::string, std::vector<std::string>> by_schema_;
  // Schemas the file creates, and those it drops.
  Keys schemas_;
  Keys dropped_schemas_;
  std::unordered_map<std::string, std::vector<std::string>> unvalidated_checks_;
  std::unordered_map<std::string, std::vector<std::string>> valid_checks_;
  std::unordered_map<std::string, std::size_t> proven_;
  // The settings in force, and those COMMIT will leave (the same outside a block).
  Settings current_;
  Settings committed_;
  bool in_transaction_ = false;
  Settings at_begin_;
  std::vector<Savepoint> savepoints_;
  // Temporary tables of the open block that COMMIT drops.
  std::vector<Name> dropped_at_commit_;
  std::unordered_map<std::string, std::vector<std::size_t>> savepoint_index_;
  std::vector<Change> journal_;
  // A function or procedure the file defines, with what its body runs.
  struct Routine {
    Name name;
    bodies::Body body;
    bool judged = false;  // judged at its first call, or at the end as never called
  };
  // Routines calling routines are judged one inside the other; a chain deeper than this is
  // judged as never called.
  static constexpr std::size_t kMaxCallDepth = 16;

  std::deque<Routine> routines_;
  std::unordered_map<std::string, std::vector<std::size_t>> routine_index_;  // by name
  std::size_t judge_depth_ = 0;
  std::size_t do_depth_ = 0;
  bool uncalled_ = false;
  bool read_bodies_ = false;
  std::vector<EmbeddedStatement> embedded_;
  std::vector<BodyWarning> warnings_;
  bool lock_reported_ = false;
  std::vector<RuleHit> pending_;
  std::vector<RuleHit> hits_;
};

// The commands the detector reads; other statements are skipped without keeping their tokens.
bool read_statement(const Token& first) {
  // SELECT for set_config(...), whose effect is known only in a SELECT of nothing else.
  static constexpr std::array<std::string_view, 23> kCommands = {
      "create",   "alter",     "drop",    "truncate", "set",     "reset",  "lock", "reindex",
      "vacuum",   "cluster",   "refresh", "begin",    "start",   "commit", "end",  "abort",
      "rollback", "savepoint", "release", "prepare",  "discard", "select", "do",
  };
  return is_any(&first, kCommands);
}

// Returned by skip_to_first_token when the bytes do not tell where the next token starts.
constexpr std::size_t kUnclear = static_cast<std::size_t>(-1);

// True when a meta-command line [from, to) holds a byte that may open a token running past the
// line's end (a quote, a block comment, a template block): the statement loop skips the tokens
// that start on the line, so the next statement may start on a later line than the next one.
bool may_open_long_token(std::string_view sql, std::size_t from, std::size_t to) {
  const std::string_view line = sql.substr(from, to - from);
  return line.find_first_of("'\"`$[{") != std::string_view::npos ||
         line.find("/*") != std::string_view::npos;
}

// The byte after the white space, comments and psql meta-command lines from `i` on, as the
// lexer and the statement loop below skip them; the end of `sql` when nothing follows, kUnclear
// when a meta-command line leaves it open.
std::size_t skip_to_first_token(std::string_view sql, std::size_t i) {
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      i = sql::line_comment_end(sql, i);
    } else if (c == '\\') {
      // A meta-command line: psql reads its input a line at a time, so only a line feed ends it.
      const std::size_t end = std::min(sql.find('\n', i), sql.size());
      if (may_open_long_token(sql, i, end)) {
        return kUnclear;
      }
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      // Nested, as PostgreSQL nests them.
      std::size_t depth = 0;
      while (i < sql.size()) {
        if (sql[i] == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (sql[i] == '*' && i + 1 < sql.size() && sql[i + 1] == '/') {
          i += 2;
          if (--depth == 0) {
            break;
          }
        } else {
          ++i;
        }
      }
    } else {
      return i;
    }
  }
  return sql.size();
}

// True unless no statement of `sql` can start with a command some rule fires on: the text's
// start and every ';' byte are looked at, a superset of the places statements start. Most
// queries hold no such command and are answered without lexing.
bool may_hold_hazard(std::string_view sql) {
  static constexpr std::array<std::string_view, 10> kStarts = {
      "alter",   "create", "drop",    "truncate", "lock",
      "reindex", "vacuum", "cluster", "refresh",  "do",
  };
  std::size_t from = 0;
  while (from <= sql.size()) {
    const std::size_t at = skip_to_first_token(sql, from);
    if (at == kUnclear) {
      return true;
    }
    if (at < sql.size()) {
      // Multi-byte white space is the lexer's to judge.
      if (static_cast<unsigned char>(sql[at]) >= 0x80) {
        return true;
      }
      std::size_t end = at;
      while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])) != 0) {
        ++end;
      }
      const std::string_view word = sql.substr(at, end - at);
      for (const std::string_view start : kStarts) {
        if (text::equals_ascii_ignoring_case(word, start)) {
          return true;
        }
      }
    }
    const std::size_t semicolon = sql.find(';', from);
    if (semicolon == std::string_view::npos) {
      return false;
    }
    from = semicolon + 1;
  }
  return false;
}

}  // namespace

bool may_hold_migration_hazard(std::string_view sql) {
  return may_hold_hazard(sql);
}

std::vector<RuleHit> detect_migration_hazards(std::string_view sql,
                                              const MigrationReading& reading) {
  return read_migration(sql, reading).hits;
}

MigrationResult read_migration(std::string_view sql, const MigrationReading& reading) {
  if (reading.prefilter && !may_hold_hazard(sql)) {
    return {};
  }
  Detector detector;
  sql::TokenStream stream(sql, reading.quoting);
  std::vector<Token> statement;
  Token token{};
  bool started = false;
  bool keep = false;
  // psql meta-commands (\set, \connect) run to the end of their line, without a semicolon.
  std::size_t meta_line = 0;
  while (stream.next(token)) {
    if (token.kind == TokenKind::comment || (meta_line != 0 && token.line == meta_line)) {
      continue;
    }
    meta_line = 0;
    if (is_punct(&token, ';')) {
      detector.statement(statement);
      statement.clear();
      started = keep = false;
      continue;
    }
    if (!started) {
      if (token.kind == TokenKind::op && token.text == "\\") {
        meta_line = token.line;
        continue;
      }
      started = true;
      keep = read_statement(token) || detector.wants_every_statement();
    }
    if (!keep && is_word(&token, "set_config")) {
      keep = true;
    }
    if (keep) {
      statement.push_back(token);
    }
  }
  detector.statement(statement);
  detector.finish();
  return detector.take();
}

std::string body_warning_text(std::string_view where, std::string_view sql, Dialect dialect) {
  if (dialect != Dialect::postgres || sql.size() <= pgparse::kMaxStatementBytes) {
    return {};
  }
  std::string out;
  for (const BodyWarning& warning : read_migration(sql).warnings) {
    out += std::string(where) + ":" + std::to_string(warning.at.line) + ":" +
           std::to_string(warning.at.column) + ": warning: " + warning.message + "\n";
  }
  return out;
}

}  // namespace marbleton::analyzer
