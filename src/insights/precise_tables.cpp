#include "insights/precise_tables.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <unordered_set>
#include <utility>

#include "text/text.h"

namespace marbleton::insights {
namespace precise {
namespace {

// Words that open the clause after a FROM list, a join item or a statement's target: a name
// list ends there and none of them is an alias.
bool ends_item_list(const Tok& tok) {
  return is_one_of(
      tok, {"on",        "using",  "where",  "group",   "order", "having",    "limit",  "union",
            "intersect", "except", "window", "qualify", "set",   "returning", "when",   "select",
            "values",    "fetch",  "offset", "for",     "into",  "start",     "connect"});
}

// Words that may follow a table but are never its alias.
bool is_reserved_after_item(const Tok& tok) {
  return ends_item_list(tok) ||
         is_one_of(tok, {"join",      "left",    "right",   "full",    "inner",
                         "outer",     "cross",   "natural", "lateral", "tablesample",
                         "pivot",     "unpivot", "as",      "with",    "match_recognize",
                         "partition", "default", "then",    "and",     "or",
                         "not"});
}

// True when the word at `i` opens a clause that may follow a table without being its alias:
// MySQL's index hints (USE INDEX (i), FORCE KEY FOR JOIN (i)), ClickHouse's ARRAY JOIN, SQL
// Server's OUTPUT inserted.* / deleted.* / $action and its query hints, OPTION (...).
bool opens_table_clause(const Statement& statement, std::size_t i, std::size_t last) {
  const auto& toks = statement.toks;
  if (i + 1 >= last) {
    return false;
  }
  const Tok& tok = toks[i];
  const Tok& next = toks[i + 1];
  if (is_one_of(tok, {"use", "ignore", "force"})) {
    return i + 2 < last && is_one_of(next, {"index", "key"}) &&
           (is_symbol(toks[i + 2], "(") || is_word(toks[i + 2], "for"));
  }
  if (is_word(tok, "array")) {
    return is_word(next, "join");
  }
  if (is_word(tok, "output")) {
    // $action reads as "$" and "action".
    return i + 2 < last &&
           ((is_symbol(next, "$") && is_word(toks[i + 2], "action")) ||
            (is_one_of(next, {"inserted", "deleted"}) && is_symbol(toks[i + 2], ".")));
  }
  return is_word(tok, "option") && is_symbol(next, "(");
}

// True when token `b` starts right where token `a` ends, with nothing between them.
bool touching(const Tok& a, const Tok& b) {
  return a.text.data() + a.text.size() == b.text.data();
}

// True when a name starts at `i`: a word or quoted identifier, or SQL Server's "#tmp" and
// "##glob" temporary tables, their "#" touching the name.
bool starts_name(const Statement& statement, std::size_t i, std::size_t last) {
  const auto& toks = statement.toks;
  while (i + 1 < last && is_symbol(toks[i], "#") && touching(toks[i], toks[i + 1])) {
    ++i;
  }
  return i < last && is_name(toks[i]);
}

// The end of the name that starts at `i` (see starts_name): the index of its last token. The
// parts are joined by ".", by ".." (SQL Server's default schema, master..syslogins) and by "@"
// (a remote link, employees@remote); an unquoted part may hold hyphens when the name goes on
// after it (BigQuery's moz-fx-data-shared-prod.telemetry.main), all written without spaces.
std::size_t name_end(const Statement& statement, std::size_t i, std::size_t last) {
  const auto& toks = statement.toks;
  while (i + 1 < last && is_symbol(toks[i], "#") && touching(toks[i], toks[i + 1])) {
    ++i;
  }
  for (;;) {
    // A hyphenated part: a run of touching "-" and words or numbers that a "." then follows.
    std::size_t k = i;
    while (
        k + 2 < last && toks[k].kind == sql::TokenKind::word && is_symbol(toks[k + 1], "-") &&
        touching(toks[k], toks[k + 1]) && touching(toks[k + 1], toks[k + 2]) &&
        (toks[k + 2].kind == sql::TokenKind::word || toks[k + 2].kind == sql::TokenKind::number)) {
      k += 2;
    }
    // A number part may have taken the dots and names after it (123.ds.t is one number token).
    const bool dotted_number =
        toks[k].kind == sql::TokenKind::number && toks[k].text.find('.') != std::string_view::npos;
    if (k != i && dotted_number) {
      return k;
    }
    if (k != i && k + 1 < last && is_symbol(toks[k + 1], ".") && touching(toks[k], toks[k + 1])) {
      i = k;
    }
    if (i + 2 < last && is_symbol(toks[i + 1], ".") && is_name(toks[i + 2])) {
      i += 2;
    } else if (i + 3 < last && is_symbol(toks[i + 1], ".") && is_symbol(toks[i + 2], ".") &&
               touching(toks[i + 1], toks[i + 2]) && is_name(toks[i + 3])) {
      i += 3;
    } else if (i + 2 < last && is_symbol(toks[i + 1], "@") && touching(toks[i], toks[i + 1]) &&
               touching(toks[i + 1], toks[i + 2]) && is_name(toks[i + 2])) {
      i += 2;
    } else {
      return i;
    }
  }
}

// The name [first, end] as extract_tables_precise writes it: each part without its quotes, ASCII
// letters lowered, joined as written.
std::string dotted_name(const Statement& statement, std::size_t first, std::size_t end) {
  std::string name;
  for (std::size_t i = first; i <= end; ++i) {
    const Tok& tok = statement.toks[i];
    if (is_name(tok)) {
      name += name_of(tok);
    } else {
      name += text::lower_ascii(tok.text);
    }
  }
  return name;
}

// The alias written after an item whose last token is at `end`, lowered; empty when none.
std::string alias_after(const Statement& statement, std::size_t end, std::size_t last) {
  const auto& toks = statement.toks;
  std::size_t i = end + 1;
  if (i < last && is_word(toks[i], "as")) {
    ++i;
    return i < last && is_name(toks[i]) ? name_of(toks[i]) : std::string();
  }
  if (i < last && is_name(toks[i]) && !is_reserved_after_item(toks[i]) &&
      !opens_table_clause(statement, i, last)) {
    return name_of(toks[i]);
  }
  return {};
}

// The string arguments of a "name(...)" call written in a template expression, after the name.
std::vector<std::string_view> string_arguments(std::string_view call) {
  std::vector<std::string_view> arguments;
  std::size_t i = 0;
  const std::size_t n = call.size();
  auto skip_space = [&] {
    while (i < n && text::is_ascii_whitespace(call[i])) {
      ++i;
    }
  };
  skip_space();
  if (i >= n || call[i] != '(') {
    return arguments;
  }
  ++i;
  while (i < n) {
    skip_space();
    if (i < n && (call[i] == '\'' || call[i] == '"')) {
      const char quote = call[i];
      const std::size_t close = call.find(quote, i + 1);
      if (close == std::string_view::npos) {
        return arguments;
      }
      arguments.push_back(call.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      // A keyword argument such as version=2: passed over, it names nothing.
      while (i < n && call[i] != ',' && call[i] != ')') {
        ++i;
      }
    }
    skip_space();
    if (i >= n || call[i] != ',') {
      break;
    }
    ++i;
  }
  return arguments;
}

// The table a dbt expression names: {{ ref('m') }} (or ref('package', 'm')) names m and
// {{ source('s', 't') }} names s.t. Empty for every other expression.
std::string template_table(std::string_view block) {
  std::string_view body = block;
  if (body.starts_with("{{")) {
    body.remove_prefix(2);
  }
  if (body.ends_with("}}")) {
    body.remove_suffix(2);
  }
  body = text::trim_chars(body, " \t\r\n-");
  std::size_t name_length = 0;
  while (name_length < body.size() &&
         (std::isalnum(static_cast<unsigned char>(body[name_length])) != 0 ||
          body[name_length] == '_')) {
    ++name_length;
  }
  const std::string_view function = body.substr(0, name_length);
  const std::vector<std::string_view> arguments = string_arguments(body.substr(name_length));
  if (function == "ref" && !arguments.empty()) {
    return text::lower_ascii(arguments.back());
  }
  if (function == "source" && arguments.size() >= 2) {
    return text::lower_ascii(arguments[0]) + "." + text::lower_ascii(arguments[1]);
  }
  return {};
}

enum class ListState { none, expect_item, after_item };

// Routine bodies hold queries that may define routines in turn; past this depth they are not
// read, so that crafted nesting cannot exhaust the stack.
constexpr int kMaxBodyNesting = 4;

// What a walk knows about one parenthesis level: which statement words it has seen there, and
// where it stands in a list of items.
struct Frame {
  bool reads = false;    // SELECT, UPDATE or DELETE seen: a FROM here opens a list of items
  bool merge = false;    // MERGE seen: its USING names a source, its INSERT and UPDATE none
  bool deletes = false;  // DELETE seen: a USING here opens a list of items
  bool in_from = false;  // inside a FROM clause, where a comma after a join's ON adds an item
  // In a definition (CREATE, ALTER, DROP) before any query: only REFERENCES, LIKE and the like
  // name tables here; DELETE, UPDATE or SET are words of ON DELETE CASCADE, ON UPDATE
  // CURRENT_TIMESTAMP, ON COMMIT DELETE ROWS, ALTER TABLE t UPDATE.
  bool ddl = false;
  // The items being read are the targets of UPDATE or DELETE (UPDATE t1, t2 SET; DELETE a1, a2
  // FROM ...), which may be aliases that a later FROM gives its tables.
  bool targets = false;
  // Oracle's INSERT ALL and INSERT FIRST: each INTO names a table, up to the SELECT.
  bool multi_insert = false;
  ListState state = ListState::none;
  std::size_t id = 0;                // tells this level from its siblings
  std::vector<std::string> aliases;  // given to the items read at this level
};

class ReferenceWalker {
 public:
  ReferenceWalker(const Statement& statement, std::size_t first, std::size_t last,
                  const std::set<std::string, std::less<>>& ctes, int nesting = 0)
      : statement_(statement),
        toks_(statement.toks),
        first_(first),
        last_(last),
        ctes_(ctes),
        nesting_(nesting) {}

  std::vector<TableReference> walk() {
    if (first_ < last_ && is_one_of(toks_[first_], {"grant", "revoke"})) {
      // Their FROM and ON name roles and privileges' objects, not rows read.
      return {};
    }
    open_frame();
    for (std::size_t i = first_; i < last_; ++i) {
      i = step(i);
    }
    drop_aliased_targets();
    return std::move(references_);
  }

 private:
  void open_frame() {
    frames_.emplace_back();
    frames_.back().id = next_frame_id_++;
  }

  // Leaves a parenthesis level: the aliases given there go out of scope.
  void close_frame() {
    for (const std::string& alias : frames_.back().aliases) {
      const auto it = visible_aliases_.find(alias);
      if (--it->second == 0) {
        visible_aliases_.erase(it);
      }
    }
    frames_.pop_back();
  }

  // SQL Server's UPDATE tt SET ... FROM t AS tt and MySQL's DELETE a1, a2 FROM t1 AS a1 ... name
  // their targets by the aliases their FROM gives the tables at the same level: such a target is
  // no table. An alias given inside a subquery does not name the statement's target.
  void drop_aliased_targets() {
    if (targets_.empty()) {
      return;
    }
    std::set<std::pair<std::size_t, std::string>> aliases;  // frame id and alias
    for (std::size_t k = 0; k < references_.size(); ++k) {
      if (!targets_.contains(k) && !references_[k].alias.empty()) {
        aliases.emplace(reference_frames_[k], references_[k].alias);
      }
    }
    std::vector<TableReference> kept;
    kept.reserve(references_.size());
    for (std::size_t k = 0; k < references_.size(); ++k) {
      const std::string& name = references_[k].name;
      const bool aliased = targets_.contains(k) && !references_[k].is_cte &&
                           name.find('.') == std::string::npos &&
                           aliases.contains({reference_frames_[k], name});
      if (!aliased) {
        kept.push_back(std::move(references_[k]));
      }
    }
    references_ = std::move(kept);
  }

  // Handles the token at `i` and returns the index of the last token it consumed.
  std::size_t step(std::size_t i) {
    const Tok& tok = toks_[i];
    Frame& frame = frames_.back();
    if (is_symbol(tok, "(")) {
      // A subquery or a parenthesised join as an item: the list goes on after its ")", and a
      // parenthesised join starts with an item of its own.
      const bool item = frame.state == ListState::expect_item;
      if (item) {
        frame.state = ListState::after_item;
      }
      const bool ddl = frame.ddl;
      open_frame();
      frames_.back().ddl = ddl;
      if (item) {
        frames_.back().state = ListState::expect_item;
      }
      return i;
    }
    if (is_symbol(tok, ")")) {
      if (frames_.size() > 1) {
        close_frame();
      }
      return i;
    }
    // CREATE SCHEMA s CREATE TABLE t (...) CREATE VIEW v AS SELECT ...: each element is a
    // definition of its own, also after a view's query.
    if (schema_ && frames_.size() == 1 && is_word(tok, "create")) {
      frame.ddl = true;
      routine_ = false;
      created_ = kNoMatch;
      return create(i);
    }
    if (frame.ddl) {
      if (!opens_query(i)) {
        return definition_step(i);
      }
      frame.ddl = false;
    }
    if (frame.state == ListState::expect_item) {
      if (is_one_of(tok, {"lateral", "only"})) {
        return i;
      }
      if (tok.kind == sql::TokenKind::template_block) {
        add_reference(template_table(tok.text), i, false);
        frame.state = ListState::after_item;
        return i;
      }
      if (is_word(tok, "stream") && reads_stream(i)) {
        return i;
      }
      if (starts_name(statement_, i, last_) &&
          !is_one_of(tok, {"select", "with", "values", "from"})) {
        frame.state = ListState::after_item;
        const std::size_t end = name_end(statement_, i, last_);
        if (end + 1 < last_ && is_symbol(toks_[end + 1], "(")) {
          return end;  // a table function: UNNEST(...), generate_series(...)
        }
        if (!frame.targets && correlated_path(i, end)) {
          return end;
        }
        add_named_reference(i, end, frame.targets);
        return end;
      }
      frame.state = ListState::none;
    }
    if (is_symbol(tok, ",")) {
      if (frame.state == ListState::after_item || frame.in_from) {
        frame.state = ListState::expect_item;
      }
      return i;
    }
    if (tok.kind != sql::TokenKind::word) {
      return i;
    }
    if (opens_table_clause(statement_, i, last_)) {
      return table_clause(i);
    }
    if (frame.multi_insert && is_word(tok, "into")) {
      return target(i + 1, {}, ListState::none);
    }
    if (is_word(tok, "select")) {
      frame.reads = true;
      frame.multi_insert = false;
      frame.state = ListState::none;
      frame.in_from = false;
      return i;
    }
    if (is_word(tok, "from")) {
      // A FROM that opens a statement or a subquery (FROM t SELECT a) reads too; not one that
      // opens a call's arguments (TRIM(FROM s)).
      const bool leads =
          i == first_ || (is_symbol(toks_[i - 1], "(") &&
                          (i < first_ + 2 || toks_[i - 2].kind != sql::TokenKind::word ||
                           is_one_of(toks_[i - 2], {"from", "join", "as", "in", "exists", "lateral",
                                                    "union", "all", "intersect", "except"})));
      if ((frame.reads || leads) && !follows_is_distinct(i)) {
        frame.state = ListState::expect_item;
        frame.in_from = true;
        // DELETE FROM a1 USING t1 AS a1 and DELETE FROM tt FROM t AS tt name targets here too.
        frame.targets = i > first_ && is_word(toks_[i - 1], "delete");
      }
      return i;
    }
    if (is_word(tok, "join") ||
        (is_word(tok, "apply") && i > first_ && is_one_of(toks_[i - 1], {"cross", "outer"}))) {
      frame.state = ListState::expect_item;
      frame.targets = false;
      return i;
    }
    if (is_word(tok, "delete")) {
      frame.reads = true;
      frame.deletes = true;
      // BigQuery's DELETE t WHERE ... names its table without FROM.
      if (!frame.merge && i + 1 < last_ && is_name(toks_[i + 1]) &&
          !is_one_of(toks_[i + 1], {"from", "where"})) {
        frame.state = ListState::expect_item;
        frame.targets = true;
      }
      return i;
    }
    if (is_word(tok, "update")) {
      // FOR UPDATE locks, ON CONFLICT DO UPDATE SET and MERGE's UPDATE SET change the rows of
      // a table named elsewhere.
      const bool locks = i > first_ && is_one_of(toks_[i - 1], {"for", "key", "do"});
      const bool sets = i + 1 < last_ && is_word(toks_[i + 1], "set");
      if (!locks && !sets && !frame.merge) {
        frame.reads = true;
        frame.state = ListState::expect_item;
        frame.targets = true;
        // UPDATE LOW_PRIORITY t, UPDATE IGNORE t, UPDATE OR ABORT t: modifiers, not the target.
        std::size_t j = i + 1;
        while (j + 1 < last_ && is_one_of(toks_[j], {"low_priority", "ignore", "only", "or",
                                                     "rollback", "abort", "replace", "fail"})) {
          ++j;
        }
        return j - 1;
      }
      return i;
    }
    if (is_one_of(tok, {"insert", "upsert", "replace"})) {
      if (frame.merge || (i + 1 < last_ && is_symbol(toks_[i + 1], "("))) {
        return i;  // MERGE's INSERT (...) VALUES, or the REPLACE(...) function
      }
      std::size_t j = i + 1;
      // INSERT TOP (10) INTO t
      if (j + 1 < last_ && is_word(toks_[j], "top") && is_symbol(toks_[j + 1], "(") &&
          statement_.match[j + 1] != kNoMatch) {
        j = statement_.match[j + 1] + 1;
      }
      // INSERT [OVERWRITE] ALL INTO t1 ... INTO t2 ... SELECT, INSERT FIRST WHEN ... THEN INTO t1
      const std::size_t all = skip_words(j, {"overwrite"});
      if (all + 1 < last_ && is_one_of(toks_[all], {"all", "first"}) &&
          is_one_of(toks_[all + 1], {"into", "when"})) {
        frame.multi_insert = true;
        return all;
      }
      const std::size_t end =
          target(j,
                 {"into", "ignore", "overwrite", "table", "or", "replace", "low_priority",
                  "delayed", "high_priority", "rollback", "abort", "fail"},
                 ListState::none);
      return inserted_table(end);
    }
    if (is_word(tok, "merge")) {
      frame.merge = true;
      return target(i + 1, {"into"}, ListState::after_item);
    }
    if (is_one_of(tok, {"on", "using"})) {
      frame.targets = false;
      // A join's condition; MERGE's and DELETE's USING name a source.
      frame.state = is_word(tok, "using") && (frame.merge || frame.deletes) &&
                            frame.state == ListState::after_item
                        ? ListState::expect_item
                        : ListState::none;
      return i;
    }
    if (is_word(tok, "create")) {
      frame.ddl = true;
      return create(i);
    }
    if (is_word(tok, "alter")) {
      frame.ddl = true;
      return alter(i);
    }
    if (is_word(tok, "drop")) {
      frame.ddl = true;
      return drop(i);
    }
    if (is_word(tok, "truncate")) {
      return name_list(skip_words(i + 1, {"table", "only", "if", "exists"}));
    }
    // Hive's SORT BY, CLUSTER BY and DISTRIBUTE BY end a list like ORDER BY.
    const bool hive_clause = is_one_of(tok, {"sort", "cluster", "distribute"}) && i + 1 < last_ &&
                             is_word(toks_[i + 1], "by");
    if (ends_item_list(tok) || hive_clause) {
      frame.state = ListState::none;
      frame.in_from = false;
      frame.targets = false;
    }
    return i;
  }

  // A clause that opens_table_clause recognises; returns the last token it consumed.
  std::size_t table_clause(std::size_t i) {
    Frame& frame = frames_.back();
    const Tok& tok = toks_[i];
    const auto past_parentheses = [&](std::size_t open) {
      return open < last_ && is_symbol(toks_[open], "(") && statement_.match[open] != kNoMatch
                 ? statement_.match[open]
                 : open - 1;
    };
    if (is_one_of(tok, {"use", "ignore", "force"})) {
      // USE INDEX [FOR JOIN | FOR ORDER BY | FOR GROUP BY] (i, ...): the item stays the last
      // one read, and another hint or a join may follow.
      std::size_t j = i + 2;
      if (is_word(toks_[j], "for")) {
        j += j + 1 < last_ && is_one_of(toks_[j + 1], {"order", "group"}) ? 3 : 2;
      }
      return past_parentheses(j);
    }
    if (is_word(tok, "array")) {
      // ARRAY JOIN arr AS a, arr2: its items are arrays of the rows read, not tables.
      frame.state = ListState::none;
      frame.in_from = false;
      return i + 1;
    }
    frame.state = ListState::none;
    frame.in_from = false;
    if (is_word(tok, "option")) {
      return past_parentheses(i + 1);
    }
    // OUTPUT inserted.a, deleted.b, p.c [INTO log [(columns)]]: the columns a statement returns
    // end at INTO, whose table it writes, or at the clause that goes on with the statement.
    for (std::size_t j = i + 1; j < last_; ++j) {
      if (is_symbol(toks_[j], "(") && statement_.match[j] != kNoMatch) {
        j = statement_.match[j];
      } else if (is_symbol(toks_[j], ")")) {
        return j - 1;
      } else if (is_word(toks_[j], "into")) {
        return target(j + 1, {}, ListState::none);
      } else if (is_one_of(toks_[j], {"from", "where", "values", "select", "default", "when",
                                      "exec", "execute", "option", "with"})) {
        return j - 1;
      }
    }
    return last_ - 1;
  }

  // After INSERT's target `end` and its column list: INSERT INTO t TABLE s reads s.
  std::size_t inserted_table(std::size_t end) {
    std::size_t k = end + 1;
    if (k < last_ && is_symbol(toks_[k], "(") && statement_.match[k] != kNoMatch) {
      k = statement_.match[k] + 1;
    }
    if (k + 1 >= last_ || !is_word(toks_[k], "table") || !starts_name(statement_, k + 1, last_)) {
      return end;
    }
    const std::size_t name = name_end(statement_, k + 1, last_);
    add_named_reference(k + 1, name);
    return name;
  }

  // True when the STREAM at `i` reads the stream of the table after it (Databricks' FROM STREAM
  // t) rather than naming a table "stream". Told apart where the reading is unambiguous: the
  // name after it is dotted or followed by an alias of its own, or the statement defines a
  // streaming table.
  bool reads_stream(std::size_t i) const {
    if (i + 1 >= last_ || !starts_name(statement_, i + 1, last_) ||
        is_reserved_after_item(toks_[i + 1]) || opens_table_clause(statement_, i + 1, last_)) {
      return false;
    }
    const std::size_t end = name_end(statement_, i + 1, last_);
    if (end + 1 < last_ && is_symbol(toks_[end + 1], "(")) {
      return false;  // stream followed by a table function: an alias and a call
    }
    return streaming_ || end > i + 1 || !alias_after(statement_, end, last_).empty();
  }

  // True when the item [first, end] is a path through an alias in scope, given earlier at this
  // level or one around it (FROM customers c, c.orders o): the rows a column of that item holds,
  // not a table.
  bool correlated_path(std::size_t first, std::size_t end) const {
    if (end < first + 2 || !is_name(toks_[first]) || !is_symbol(toks_[first + 1], ".") ||
        !is_name(toks_[first + 2])) {
      return false;
    }
    return visible_aliases_.contains(name_of(toks_[first]));
  }

  // True when the token at `i` opens a query inside a definition: CREATE TABLE t AS SELECT,
  // CREATE VIEW v AS WITH c AS (...) SELECT, a routine's BEGIN ... END.
  bool opens_query(std::size_t i) const {
    const Tok& tok = toks_[i];
    if (is_one_of(tok, {"select", "values"})) {
      return true;
    }
    if (is_word(tok, "begin")) {
      return routine_;
    }
    // WITH (fillfactor = 70) and WITH NO DATA are options.
    return is_word(tok, "with") && i + 2 < last_ &&
           (is_word(toks_[i + 1], "recursive") ||
            (is_name(toks_[i + 1]) &&
             (is_word(toks_[i + 2], "as") || is_symbol(toks_[i + 2], "("))));
  }

  // The first word `word` at the parenthesis level of `from`, from there on, or kNoMatch.
  std::size_t find_at_level(std::size_t from, std::string_view word) const {
    for (std::size_t j = from; j < last_; ++j) {
      if (is_symbol(toks_[j], "(") && statement_.match[j] != kNoMatch) {
        j = statement_.match[j];
      } else if (is_symbol(toks_[j], ")")) {
        return kNoMatch;
      } else if (is_word(toks_[j], word)) {
        return j;
      }
    }
    return kNoMatch;
  }

  // CREATE ...: the table, view or materialized view it defines, the table an index or a trigger
  // is on; a routine's name is not a table. Returns the last token consumed.
  std::size_t create(std::size_t i) {
    std::size_t j = i + 1;
    while (j < last_) {
      if (is_one_of(toks_[j], {"or",       "replace",   "alter",     "temp",      "temporary",
                               "external", "unlogged",  "transient", "global",    "local",
                               "volatile", "multiset",  "unique",    "secure",    "recursive",
                               "force",    "noforce",   "fulltext",  "spatial",   "constraint",
                               "virtual",  "aggregate", "live",      "streaming", "refresh"})) {
        streaming_ = streaming_ || is_one_of(toks_[j], {"live", "streaming"});
        ++j;
      } else if (is_one_of(toks_[j], {"definer", "algorithm"}) && j + 2 < last_ &&
                 is_symbol(toks_[j + 1], "=")) {
        // MySQL's DEFINER = user@host and ALGORITHM = MERGE.
        j = name_end(statement_, j + 2, last_) + 1;
      } else if (is_word(toks_[j], "sql") && j + 2 < last_ && is_word(toks_[j + 1], "security")) {
        j += 3;
      } else {
        break;
      }
    }
    if (j >= last_) {
      return last_ - 1;
    }
    const Tok& object = toks_[j];
    const bool table_function =
        is_word(object, "table") && j + 1 < last_ && is_word(toks_[j + 1], "function");
    if (table_function || is_one_of(object, {"function", "procedure", "proc", "macro"})) {
      routine_ = true;
      j = skip_words(j + (table_function ? 2 : 1), {"if", "not", "exists"});
      return j < last_ && starts_name(statement_, j, last_) ? name_end(statement_, j, last_)
                                                            : j - 1;
    }
    if (is_one_of(object, {"table", "view"}) ||
        (is_word(object, "materialized") && j + 1 < last_ && is_word(toks_[j + 1], "view"))) {
      j += is_word(object, "materialized") ? 2 : 1;
      const std::size_t end = target(j, {"if", "not", "exists"}, ListState::none);
      created_ = end;
      return end;
    }
    if (is_one_of(object, {"index", "trigger"})) {
      routine_ = is_word(object, "trigger");
      const std::size_t on = find_at_level(j + 1, "on");
      return on == kNoMatch ? j : target(on + 1, {"only"}, ListState::none);
    }
    schema_ = schema_ || is_word(object, "schema");
    return j;  // a sequence, schema, type, role and the like: no table
  }

  // ALTER TABLE, VIEW or MATERIALIZED VIEW names the object changed; the rest is definition.
  std::size_t alter(std::size_t i) {
    std::size_t j = skip_words(i + 1, {"materialized"});
    if (j < last_ && is_one_of(toks_[j], {"table", "view"})) {
      return target(j + 1, {"if", "exists", "only"}, ListState::none);
    }
    return i;
  }

  // DROP TABLE, VIEW or MATERIALIZED VIEW a, b; DROP INDEX i ON t names t.
  std::size_t drop(std::size_t i) {
    std::size_t j = skip_words(i + 1, {"temporary", "materialized"});
    if (j < last_ && is_one_of(toks_[j], {"table", "view"})) {
      return name_list(skip_words(j + 1, {"if", "exists"}));
    }
    if (j < last_ && is_word(toks_[j], "index")) {
      const std::size_t on = find_at_level(j + 1, "on");
      return on == kNoMatch ? j : target(on + 1, {}, ListState::none);
    }
    return i;
  }

  // A token of a definition: column definitions, constraints, options.
  std::size_t definition_step(std::size_t i) {
    const Tok& tok = toks_[i];
    if (is_word(tok, "references")) {
      return target(i + 1, {}, ListState::none);
    }
    // CREATE TABLE t (LIKE s), CREATE TABLE t LIKE s, CLONE s, COPY s; PARTITION OF p.
    const bool after_name = i > first_ && (i - 1 == created_ || is_symbol(toks_[i - 1], "("));
    if (after_name && is_one_of(tok, {"like", "clone", "copy"})) {
      return target(i + 1, {}, ListState::none);
    }
    if (is_word(tok, "partition") && i + 1 < last_ && is_word(toks_[i + 1], "of")) {
      return target(i + 2, {}, ListState::none);
    }
    // A trigger's FOR EACH ROW (or STATEMENT) is followed by its action: a statement.
    if (routine_ && is_one_of(tok, {"row", "statement"}) && i > first_ &&
        is_word(toks_[i - 1], "each")) {
      frames_.back().ddl = false;
      return i;
    }
    if (routine_ && is_word(tok, "as") && i + 1 < last_ &&
        toks_[i + 1].kind == sql::TokenKind::string) {
      read_body(toks_[i + 1].text);
      return i + 1;
    }
    return i;
  }

  // A routine's body written as a string ($$ ... $$, '...', """..."""): the queries it holds,
  // unless the routine says it is in a language other than SQL.
  void read_body(std::string_view body) {
    for (std::size_t j = first_; j + 1 < last_; ++j) {
      if (is_word(toks_[j], "language") && !is_one_of(toks_[j + 1], {"sql", "plpgsql"})) {
        return;
      }
    }
    if (nesting_ >= kMaxBodyNesting) {
      return;
    }
    std::size_t quote = 0;
    if (body.starts_with("$")) {
      quote = body.find('$', 1) + 1;
    } else if (body.starts_with("'''") || body.starts_with("\"\"\"")) {
      quote = 3;
    } else if (body.starts_with("'")) {
      quote = 1;
    }
    if (quote == 0 || body.size() < 2 * quote) {
      return;
    }
    body = body.substr(quote, body.size() - 2 * quote);
    // The server reads a body as it read the file.
    for (const Statement& statement : sql::significant_statements(body, statement_.quoting)) {
      const auto ctes = cte_names(statement);
      for (TableReference& reference :
           ReferenceWalker(statement, 0, statement.toks.size(), ctes, nesting_ + 1).walk()) {
        references_.push_back(std::move(reference));
        reference_frames_.push_back(kNoMatch);
      }
    }
  }

  // True for the FROM of "IS [NOT] DISTINCT FROM".
  bool follows_is_distinct(std::size_t from) const {
    if (from < first_ + 2 || !is_word(toks_[from - 1], "distinct")) {
      return false;
    }
    const Tok& before = toks_[from - 2];
    return is_word(before, "is") ||
           (is_word(before, "not") && from >= first_ + 3 && is_word(toks_[from - 3], "is"));
  }

  std::size_t skip_words(std::size_t j, std::initializer_list<std::string_view> words) const {
    while (j < last_ && is_one_of(toks_[j], words)) {
      ++j;
    }
    return j;
  }

  // The table a statement word names, after the words it may be followed by. A column list
  // after it, INSERT INTO t (a, b), is not a call.
  std::size_t target(std::size_t j, std::initializer_list<std::string_view> skipped,
                     ListState after) {
    j = skip_words(j, skipped);
    if (j >= last_) {
      return last_ - 1;
    }
    if (toks_[j].kind == sql::TokenKind::template_block) {
      add_reference(template_table(toks_[j].text), j, false);
      frames_.back().state = after;
      return j;
    }
    if (!starts_name(statement_, j, last_) ||
        is_one_of(toks_[j],
                  {"select", "values", "default", "row", "with", "table", "local", "directory"})) {
      return j - 1;
    }
    const std::size_t end = name_end(statement_, j, last_);
    add_named_reference(j, end);
    frames_.back().state = after;
    return end;
  }

  // DROP TABLE a, b and TRUNCATE a, b.
  std::size_t name_list(std::size_t j) {
    while (j < last_ && starts_name(statement_, j, last_)) {
      const std::size_t end = name_end(statement_, j, last_);
      add_named_reference(j, end);
      if (end + 2 < last_ && is_symbol(toks_[end + 1], ",")) {
        j = end + 2;
        continue;
      }
      return end;
    }
    return j > first_ ? j - 1 : first_;
  }

  void add_named_reference(std::size_t first, std::size_t end, bool is_target = false) {
    std::string name = dotted_name(statement_, first, end);
    const bool is_cte = first == end && ctes_.contains(name);
    if (is_target) {
      targets_.insert(references_.size());
    }
    add_reference(std::move(name), end, is_cte);
  }

  void add_reference(std::string name, std::size_t end, bool is_cte) {
    if (name.empty()) {
      return;
    }
    std::string alias = alias_after(statement_, end, last_);
    if (!alias.empty()) {
      frames_.back().aliases.push_back(alias);
      ++visible_aliases_[alias];
    }
    references_.push_back({std::move(name), std::move(alias), is_cte});
    reference_frames_.push_back(frames_.back().id);
  }

  const Statement& statement_;
  const std::vector<Tok>& toks_;
  std::size_t first_;
  std::size_t last_;
  const std::set<std::string, std::less<>>& ctes_;
  int nesting_ = 0;
  bool routine_ = false;            // CREATE FUNCTION, PROCEDURE or TRIGGER
  std::size_t created_ = kNoMatch;  // the last token of the name a CREATE TABLE defines
  bool streaming_ = false;          // CREATE STREAMING TABLE, CREATE LIVE TABLE
  bool schema_ = false;             // CREATE SCHEMA, whose elements are CREATE statements
  std::vector<Frame> frames_;
  std::vector<TableReference> references_;
  std::set<std::size_t> targets_;  // the indices in references_ of UPDATE's and DELETE's targets
  std::vector<std::size_t> reference_frames_;  // the id of the frame each reference was read in
  std::size_t next_frame_id_ = 0;
  // The aliases given at the open levels, with how many times each.
  std::map<std::string, std::size_t, std::less<>> visible_aliases_;
};

}  // namespace

std::vector<CteDefinition> cte_definitions(const Statement& statement) {
  const auto& toks = statement.toks;
  const std::size_t n = toks.size();
  std::vector<CteDefinition> definitions;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_word(toks[i], "with")) {
      continue;
    }
    std::size_t j = i + 1;
    if (j < n && is_word(toks[j], "recursive")) {
      ++j;
    }
    // WITH TIME ZONE, WITH (NOLOCK), WITH ORDINALITY and the like fail the "name AS (" test.
    while (j < n && is_name(toks[j])) {
      std::string name = name_of(toks[j]);
      std::size_t k = j + 1;
      if (k < n && is_symbol(toks[k], "(")) {
        if (statement.match[k] == kNoMatch) {
          break;
        }
        k = statement.match[k] + 1;
      }
      if (k >= n || !is_word(toks[k], "as")) {
        break;
      }
      ++k;
      while (k < n && is_one_of(toks[k], {"not", "materialized"})) {
        ++k;
      }
      if (k >= n || !is_symbol(toks[k], "(") || statement.match[k] == kNoMatch) {
        break;
      }
      const std::size_t close = statement.match[k];
      definitions.push_back({std::move(name), i, k, close});
      if (close + 1 < n && is_symbol(toks[close + 1], ",")) {
        j = close + 2;
        continue;
      }
      break;
    }
  }
  return definitions;
}

std::set<std::string, std::less<>> cte_names(const Statement& statement) {
  std::set<std::string, std::less<>> names;
  for (CteDefinition& definition : cte_definitions(statement)) {
    names.insert(std::move(definition.name));
  }
  return names;
}

std::vector<TableReference> table_references(const Statement& statement, std::size_t first,
                                             std::size_t last,
                                             const std::set<std::string, std::less<>>& ctes) {
  return ReferenceWalker(statement, first, last, ctes).walk();
}

}  // namespace precise

std::vector<std::string> extract_tables_precise(std::string_view sql) {
  return extract_tables_precise(sql::significant_statements(sql));
}

std::vector<std::string> extract_tables_precise(const std::vector<sql::Statement>& statements) {
  std::vector<std::string> tables;
  std::unordered_set<std::string> seen;
  for (const sql::Statement& statement : statements) {
    const auto ctes = precise::cte_names(statement);
    for (precise::TableReference& reference :
         precise::table_references(statement, 0, statement.toks.size(), ctes)) {
      if (!reference.is_cte && seen.insert(reference.name).second) {
        tables.push_back(std::move(reference.name));
      }
    }
  }
  return tables;
}

}  // namespace marbleton::insights
