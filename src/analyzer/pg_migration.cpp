#include "analyzer/pg_migration.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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

// A name as PostgreSQL resolves it: unquoted words fold to lower case, quoted ones keep their
// case with doubled quotes undone.
std::string normalized(const Token& token) {
  if (token.kind != TokenKind::quoted_identifier || token.text.size() < 2) {
    return text::lower_ascii(token.text);
  }
  std::string out;
  const std::string_view inner = token.text.substr(1, token.text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') {
      ++i;
    }
  }
  return out;
}

// A relation named in the migration. Without a schema it may be any schema on the search path,
// so it matches a name with the same relation part whatever its schema.
struct Name {
  std::string schema;
  std::string name;
};

bool same_relation(const Name& a, const Name& b) {
  return a.name == b.name && (a.schema.empty() || b.schema.empty() || a.schema == b.schema);
}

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
    if (!is_identifier(peek())) {
      return std::nullopt;
    }
    Name out{"", normalized(*peek())};
    ++pos_;
    while (is_punct(peek(), '.') && is_identifier(peek(1))) {
      out.schema = std::move(out.name);
      out.name = normalized(*peek(1));
      pos_ += 2;
    }
    return out;
  }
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

// The words that end a column's type or its default expression: the column constraints.
constexpr std::array<std::string_view, 12> kColumnConstraintWords = {
    "constraint", "not",        "null",      "default", "check",      "unique",
    "primary",    "references", "generated", "collate", "deferrable", "initially",
};

// True when a lock_timeout value turns the timeout off: 0 in any unit, or DEFAULT (which is 0
// unless the server sets otherwise; assumed not).
bool disables_timeout(const Token* value) {
  if (value == nullptr || is_word(value, "default")) {
    return true;
  }
  std::string_view text = value->text;
  if (value->kind == TokenKind::string) {
    text = text::trim_chars(text, "'");
  }
  // Zero, perhaps with a unit such as ms or s.
  std::size_t i = 0;
  while (i < text.size() && text[i] == '0') {
    ++i;
  }
  if (i == 0) {
    return text.empty();
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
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
      if (r.at("lock_timeout") || r.at("all")) {
        lock_timeout_ = false;
      }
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
      if (any_existing(r.name_list(), tables_)) {
        hit(RuleId::pg_drop_table, first);
        takes_lock(first);
      }
    } else if (r.accept("lock")) {
      lock(r, first);
    } else {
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

  MigrationReading take() {
    return MigrationReading{std::move(hits_), std::move(embedded_), std::move(warnings_)};
  }

 private:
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
        if (routines_[index].judged || !same_relation(called, routines_[index].name) ||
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
    if (!lock_timeout_ && !lock_reported_) {
      hit(RuleId::pg_missing_lock_timeout, first);
      lock_reported_ = true;
    }
  }

  static bool known(const Name& name, const std::vector<Name>& created) {
    return std::any_of(created.begin(), created.end(),
                       [&](const Name& other) { return same_relation(name, other); });
  }

  static bool any_existing(const std::vector<Name>& names, const std::vector<Name>& created) {
    return std::any_of(names.begin(), names.end(),
                       [&](const Name& name) { return !known(name, created); });
  }

  // SET [SESSION | LOCAL] lock_timeout { TO | = } value
  void set(Reader& r) {
    if (!r.accept("session")) {
      r.accept("local");
    }
    if (!r.accept("lock_timeout")) {
      return;
    }
    if (!r.accept("to")) {
      r.accept_op("=");
    }
    lock_timeout_ = !disables_timeout(r.peek());
  }

  // set_config('lock_timeout', value, is_local) anywhere in a statement, usually a SELECT.
  void set_config(std::span<const Token> tokens) {
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
      if (!is_word(&tokens[i], "set_config") || !is_punct(&tokens[i + 1], '(') ||
          tokens[i + 2].kind != TokenKind::string ||
          !text::equals_ascii_ignoring_case(text::trim_chars(tokens[i + 2].text, "'"),
                                            "lock_timeout")) {
        continue;
      }
      const Token* value =
          i + 4 < tokens.size() && is_punct(&tokens[i + 3], ',') ? &tokens[i + 4] : nullptr;
      lock_timeout_ = !disables_timeout(value);
    }
  }

  void create(Reader& r, const Token& first, std::span<const Token> tokens) {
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
    while (r.accept("global") || r.accept("local") || r.accept("temporary") || r.accept("temp") ||
           r.accept("unlogged")) {
    }
    if (r.accept("table")) {
      r.accept_all({"if", "not", "exists"});
      if (auto name = r.name()) {
        tables_.push_back(std::move(*name));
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
        if (auto table = r.name(); table && !known(*table, tables_)) {
          takes_lock(first);
        }
      }
    }
  }

  // CREATE [UNIQUE] INDEX [CONCURRENTLY] [[IF NOT EXISTS] name] ON [ONLY] table ...
  void create_index(Reader& r, const Token& first) {
    const bool concurrently = r.accept("concurrently");
    std::optional<Name> index;
    if (r.accept_all({"if", "not", "exists"}) || !r.at("on")) {
      index = r.name();
    }
    if (!r.accept("on")) {
      return;
    }
    // ON ONLY a partitioned table only records the index on the parent: no build, no scan.
    const bool only = r.accept("only");
    const auto table = r.name();
    if (!table) {
      return;
    }
    if (index) {
      // An index lives in its table's schema.
      index->schema = table->schema;
      indexes_.push_back(std::move(*index));
    }
    if (concurrently || only || known(*table, tables_)) {
      return;
    }
    hit(RuleId::pg_index_without_concurrently, first);
    takes_lock(first);
  }

  void drop(Reader& r, const Token& first) {
    if (r.accept("index")) {
      const bool concurrently = r.accept("concurrently");
      r.accept_all({"if", "exists"});
      if (!any_existing(r.name_list(), indexes_) || concurrently) {
        return;
      }
      hit(RuleId::pg_drop_index_without_concurrently, first);
      takes_lock(first);
      return;
    }
    if (r.accept("table")) {
      r.accept_all({"if", "exists"});
      if (any_existing(r.name_list(), tables_)) {
        hit(RuleId::pg_drop_table, first);
        takes_lock(first);
      }
    }
  }

  // LOCK [TABLE] [ONLY] name [*], ... [IN mode MODE] [NOWAIT]: ACCESS EXCLUSIVE by default.
  void lock(Reader& r, const Token& first) {
    r.accept("table");
    const bool existing = any_existing(r.name_list(), tables_);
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
    const bool fresh = known(*table, tables_);
    bool locks = false;
    for (const auto part : top_level_parts(r.rest())) {
      locks = action(part, *table, fresh) || locks;
    }
    if (locks && !fresh) {
      takes_lock(first);
    } else if (fresh) {
      references_existing(r.rest(), first);
    }
  }

  // Judges one ALTER TABLE action; returns whether it takes a SHARE or stronger lock. ACCESS
  // EXCLUSIVE is PostgreSQL's default for ALTER TABLE; the weaker ones are listed.
  bool action(std::span<const Token> tokens, const Name& table, bool fresh) {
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
      const Token* column = a.peek();
      a.skip();
      if (a.accept("type") || a.accept_all({"set", "data", "type"})) {
        if (!widens_to_text(a)) {
          fire(RuleId::pg_column_type_change);
        }
        return true;
      }
      if (a.accept_all({"set", "not", "null"})) {
        if (column == nullptr || !proven_not_null(table, normalized(*column))) {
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
      if (!a.at("constraint")) {
        fire(RuleId::pg_drop_column);
      }
      return true;
    }
    if (a.accept("rename")) {
      if (a.accept("constraint")) {
        return true;
      }
      if (a.accept("to")) {
        if (fresh) {
          if (auto renamed = a.name()) {
            tables_.push_back(Name{table.schema, renamed->name});
          }
        }
      }
      fire(RuleId::pg_rename);
      return true;
    }
    if (a.accept_all({"validate", "constraint"})) {
      if (const Token* name = a.peek()) {
        for (NotNullCheck& check : not_null_checks_) {
          if (same_relation(check.table, table) && check.constraint == normalized(*name)) {
            check.valid = true;
          }
        }
      }
      return false;
    }
    if (a.at("reset") || a.at("cluster") || a.at("attach")) {
      return false;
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
    a.skip();  // the column's name
    const bool serial = is_any(a.peek(), kSerialTypes);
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
      if (in_default && is_any(token, kVolatileFunctions) && is_punct(a.peek(1), '(')) {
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
      if (const Token* token = a.peek()) {
        name = normalized(*token);
      }
      a.skip();
    }
    // CHECK (column IS NOT NULL): once valid, SET NOT NULL on the column needs no scan.
    if (is_word(a.peek(), "check") && is_punct(a.peek(1), '(') && is_identifier(a.peek(2)) &&
        a.at("is", 3) && a.at("not", 4) && a.at("null", 5) && is_punct(a.peek(6), ')')) {
      not_null_checks_.push_back(NotNullCheck{table, std::move(name), normalized(*a.peek(2)),
                                              !a.contains_pair("not", "valid")});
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
    if (a.accept("text")) {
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
      if (auto name = target.name(); name && !known(*name, tables_)) {
        takes_lock(first);
        return;
      }
    }
  }

  bool proven_not_null(const Name& table, const std::string& column) const {
    return std::any_of(not_null_checks_.begin(), not_null_checks_.end(), [&](const auto& check) {
      return check.valid && check.column == column && same_relation(check.table, table);
    });
  }

  // A CHECK (column IS NOT NULL) added in the file, valid once added without NOT VALID or
  // validated.
  struct NotNullCheck {
    Name table;
    std::string constraint;
    std::string column;
    bool valid = false;
  };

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
  std::vector<Name> tables_;
  std::vector<Name> indexes_;
  std::vector<NotNullCheck> not_null_checks_;
  bool lock_timeout_ = false;
  bool lock_reported_ = false;
  std::vector<RuleHit> pending_;
  std::vector<RuleHit> hits_;
};

// The commands the detector reads; other statements are skipped without keeping their tokens.
bool read_statement(const Token& first) {
  static constexpr std::array<std::string_view, 12> kCommands = {
      "create", "alter",   "drop",   "truncate", "set",     "reset",
      "lock",   "reindex", "vacuum", "cluster",  "refresh", "do",
  };
  return is_any(&first, kCommands);
}

// The byte after the white space, comments and psql meta-command lines from `i` on, as the
// lexer and the statement loop below skip them; the end of `sql` when nothing follows.
std::size_t skip_to_first_token(std::string_view sql, std::size_t i) {
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      i = sql.find('\n', i);
    } else if (c == '\\') {
      i = sql.find('\n', i);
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

std::vector<RuleHit> detect_migration_hazards(std::string_view sql) {
  return read_migration(sql).hits;
}

MigrationReading read_migration(std::string_view sql) {
  if (!may_hold_hazard(sql)) {
    return {};
  }
  Detector detector;
  sql::TokenStream stream(sql);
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
