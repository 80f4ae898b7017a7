#include "insights/precise_lineage.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>

#include "insights/precise_tables.h"
#include "sql/statements.h"
#include "text/text.h"

namespace marbleton::insights {
namespace {

using sql::Statement;
using sql::Tok;

// Words that open the next clause of a query; a filter or a select list ends before them.
bool opens_clause(const Tok& tok) {
  return is_one_of(tok, {"from", "where", "group", "order", "having", "limit", "union", "intersect",
                         "except", "window", "qualify", "returning", "fetch", "offset", "into"});
}

// A JOIN keyword or one of the words that may open a join ("LEFT OUTER JOIN"). LEFT(...) and
// RIGHT(...) are string functions, not joins.
bool opens_join(const Statement& statement, std::size_t i) {
  const auto& toks = statement.toks;
  if (sql::is_word(toks[i], "join")) {
    return true;
  }
  if (!is_one_of(toks[i], {"left", "right", "full", "inner", "cross", "natural", "outer"})) {
    return false;
  }
  return i + 1 >= toks.size() || !sql::is_symbol(toks[i + 1], "(");
}

// Words that are never the implicit alias of a select item, nor end the expression before one.
bool is_operator_word(const Tok& tok) {
  return is_one_of(tok,
                   {"and",  "or",     "not",   "is",      "null",     "true", "false",  "then",
                    "else", "when",   "case",  "end",     "distinct", "all",  "asc",    "desc",
                    "in",   "like",   "ilike", "between", "by",       "as",   "select", "interval",
                    "over", "filter", "from",  "escape",  "collate",  "at",   "zone"});
}

// Nesting depth before each token, in parentheses and brackets (an array literal's items are
// not the select list's): "(" and ")", "[" and "]" count as outside the pair they form.
std::vector<std::size_t> depths(const Statement& statement) {
  std::vector<std::size_t> result(statement.toks.size());
  std::size_t depth = 0;
  for (std::size_t i = 0; i < statement.toks.size(); ++i) {
    const Tok& tok = statement.toks[i];
    if ((sql::is_symbol(tok, ")") || sql::is_symbol(tok, "]")) && depth > 0) {
      --depth;
    }
    result[i] = depth;
    if (sql::is_symbol(tok, "(") || sql::is_symbol(tok, "[")) {
      ++depth;
    }
  }
  return result;
}

// See the text analysis: rewritten references may grow the report, and a crafted query could
// make that growth quadratic; past the budget references stay as written.
constexpr std::size_t kGrowthPerQueryByte = 8;
constexpr std::size_t kGrowthAllowance = std::size_t{1} << 20;

// Derived tables and common table expressions are followed this many levels down; the bound also
// ends the cycles of recursive expressions.
constexpr int kMaxLevels = 5;

// True when token `b` starts right where token `a` ends, with nothing between them.
bool touching(const Tok& a, const Tok& b) {
  return a.text.data() + a.text.size() == b.text.data();
}

class LineageReader {
 public:
  LineageReader(const Statement& statement, std::size_t query_bytes)
      : statement_(statement),
        toks_(statement.toks),
        depth_(depths(statement)),
        budget_(kGrowthPerQueryByte * query_bytes + kGrowthAllowance),
        work_budget_(query_bytes + kGrowthAllowance) {}

  LineageReport read() {
    std::size_t first = 0;
    std::size_t last = toks_.size();
    definitions_ = precise::cte_definitions(statement_);
    for (const precise::CteDefinition& definition : definitions_) {
      ctes_.insert_or_assign(definition.name, &definition);
      cte_names_.insert(definition.name);
    }
    // The query after a WITH list that opens [first, last) (after any template expressions,
    // {{ config(...) }}), and inside the parentheses that wrap all of it.
    const auto query_of = [&](std::size_t& from, std::size_t& to) {
      for (bool moved = true; moved && from < to;) {
        moved = false;
        std::size_t start = from;
        while (start < to && toks_[start].kind == sql::TokenKind::template_block) {
          ++start;
        }
        std::size_t after = sql::kNoMatch;
        for (const precise::CteDefinition& definition : definitions_) {
          if (definition.with == start) {
            after = definition.close + 1;
          }
        }
        if (after != sql::kNoMatch && after < to) {
          from = after;
          moved = true;
        } else if (sql::is_symbol(toks_[from], "(") && statement_.match[from] == to - 1) {
          ++from;
          --to;
          moved = true;
        }
      }
    };
    query_of(first, last);
    // A query that only selects everything from a common table expression stands for that
    // expression's body; the depth bound ends cycles.
    for (int depth = 0; depth <= 5; ++depth) {
      const precise::CteDefinition* body = star_select_source(first, last, ctes_);
      if (body == nullptr) {
        break;
      }
      first = body->open + 1;
      last = body->close;
      query_of(first, last);
    }
    std::map<std::string, std::string, std::less<>> first_alias;
    for (const precise::TableReference& reference :
         precise::table_references(statement_, first, last, cte_names_)) {
      aliases_.insert_or_assign(reference.name, reference.name);
      if (reference.alias.empty()) {
        continue;
      }
      aliases_.insert_or_assign(reference.alias, reference.name);
      // A table read under two aliases (nation n1, nation n2) is joined with itself: a filter or
      // condition written with both would read as one about a single row once both became the
      // table's name, so there they stay as written.
      const auto [seen, added] = first_alias.emplace(reference.name, reference.alias);
      if (!added && seen->second != reference.alias) {
        self_join_aliases_.insert(seen->second);
        self_join_aliases_.insert(reference.alias);
      }
    }

    LineageReport report;
    const std::size_t select = first_at_depth(first, last, "select");
    report.projections = query_projections(first, last);
    std::size_t where = first_at_depth(select == sql::kNoMatch ? first : select, last, "where");
    if (where == sql::kNoMatch) {
      // A query without a filter of its own shows that of the first subquery that has one
      // (SELECT * FROM (SELECT ... WHERE ...) s); the bodies of common table expressions are
      // queries of their own, whose filters are not this query's.
      for (std::size_t i = first; i < last; ++i) {
        const auto body = std::find_if(
            definitions_.begin(), definitions_.end(),
            [&](const precise::CteDefinition& definition) { return definition.open == i; });
        if (body != definitions_.end()) {
          i = body->close;
        } else if (sql::is_word(toks_[i], "where")) {
          where = i;
          break;
        }
      }
    }
    if (where != sql::kNoMatch) {
      const std::size_t end = clause_end(where + 1, last);
      if (end > where + 1) {
        report.filters.push_back(render_qualified(where + 1, end, true));
      }
    }
    report.joins = joins(first, last);
    return report;
  }

 private:
  // The body a "SELECT * FROM cte [alias]" query in [first, last) reads, or null.
  const precise::CteDefinition* star_select_source(
      std::size_t first, std::size_t last,
      const std::map<std::string, const precise::CteDefinition*, std::less<>>& ctes) const {
    const std::size_t n = last - first;
    if (n < 4 || n > 6 || !sql::is_word(toks_[first], "select") ||
        !sql::is_symbol(toks_[first + 1], "*") || !sql::is_word(toks_[first + 2], "from") ||
        !sql::is_name(toks_[first + 3])) {
      return nullptr;
    }
    for (std::size_t i = first + 4; i < last; ++i) {
      if (!sql::is_name(toks_[i])) {
        return nullptr;
      }
    }
    const auto it = ctes.find(sql::name_of(toks_[first + 3]));
    return it == ctes.end() ? nullptr : it->second;
  }

  // A column that a derived table or a common table expression gives the query reading it.
  struct GivenColumn {
    std::string name;  // lowered; empty for a column without a name of its own (sum(a))
    std::string source;
    bool atomic = false;  // the source reads as one operand inside a larger expression
    bool star = false;    // * or t.*: columns of unknown number and names
  };

  // The columns of a derived table or a common table expression, by the names a query reading
  // it knows them by: their own, or those of a column list (AS s (a, b), WITH c (a, b) AS).
  // Shared by every item that reads the same expression, renamed or not.
  struct ColumnSet {
    std::shared_ptr<const std::vector<GivenColumn>> columns;
    std::map<std::string, std::size_t, std::less<>> by_name;  // a name given twice names neither
  };
  using ColumnSetPtr = std::shared_ptr<const ColumnSet>;

  // `columns` known by `names` (one per column; empty: no name).
  static ColumnSetPtr make_column_set(std::shared_ptr<const std::vector<GivenColumn>> columns,
                                      const std::vector<std::string>& names) {
    auto set = std::make_shared<ColumnSet>();
    set->columns = std::move(columns);
    std::set<std::string, std::less<>> repeated;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!names[k].empty() && !set->by_name.emplace(names[k], k).second) {
        repeated.insert(names[k]);
      }
    }
    for (const std::string& name : repeated) {
      set->by_name.erase(name);
    }
    return set;
  }

  // `columns` known by their own names.
  static ColumnSetPtr make_column_set(std::vector<GivenColumn> columns) {
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const GivenColumn& column : columns) {
      names.push_back(column.name);
    }
    return make_column_set(std::make_shared<const std::vector<GivenColumn>>(std::move(columns)),
                           names);
  }

  // A FROM item whose columns are known from its select list: a derived table or a common
  // table expression.
  struct KnownSource {
    std::string alias;  // lowered; a common table expression read without one goes by its name
    ColumnSetPtr set;
  };

  // The known sources of one query, looked up by alias and by column name.
  struct Scope {
    std::map<std::string, const ColumnSet*, std::less<>> by_alias;  // the first of an alias
    // Every name a source gives, with its column; null when two sources give it.
    std::map<std::string, const GivenColumn*, std::less<>> unqualified;
    std::vector<KnownSource> sources;

    bool empty() const { return sources.empty(); }

    // The column `name` of the source known as `alias`, or null.
    const GivenColumn* qualified(std::string_view alias, std::string_view name) const {
      const auto source = by_alias.find(alias);
      if (source == by_alias.end()) {
        return nullptr;
      }
      const auto column = source->second->by_name.find(name);
      return column == source->second->by_name.end() ? nullptr
                                                     : &(*source->second->columns)[column->second];
    }
  };

  // The scope of `sources`. Each distinct column set is indexed once however often it is read
  // (FROM c x1, c x2: every name of c is given twice); the work is charged to the budget, and
  // past it nothing is followed.
  Scope make_scope(std::vector<KnownSource> sources) {
    Scope scope;
    std::map<const ColumnSet*, std::size_t> reads;
    for (const KnownSource& source : sources) {
      ++reads[source.set.get()];
    }
    std::size_t work = sources.size();
    for (const auto& [set, count] : reads) {
      work += set->by_name.size();
    }
    if (work > work_budget_) {
      work_budget_ = 0;
      return scope;
    }
    work_budget_ -= work;
    for (const KnownSource& source : sources) {
      scope.by_alias.emplace(source.alias, source.set.get());
    }
    for (const auto& [set, count] : reads) {
      for (const auto& [name, index] : set->by_name) {
        const GivenColumn* column = count == 1 ? &(*set->columns)[index] : nullptr;
        const auto [it, added] = scope.unqualified.emplace(name, column);
        if (!added) {
          it->second = nullptr;
        }
      }
    }
    scope.sources = std::move(sources);
    return scope;
  }

  // An item of a select list.
  struct SelectItem {
    std::size_t first = 0;
    std::size_t expression_end = 0;  // where its expression ends, before any alias
    ProjectionLineage lineage;
    std::string given;  // the name a query reading it knows it by, lowered; empty when none
    bool atomic = false;
  };

  // The projections of the query [first, last).
  std::vector<ProjectionLineage> query_projections(std::size_t first, std::size_t last) {
    std::vector<ProjectionLineage> result;
    for (SelectItem& item : select_items(first, last, 0)) {
      result.push_back(std::move(item.lineage));
    }
    return result;
  }

  // The select list of the query [first, last). A column of a derived table or a common table
  // expression that the query reads comes from what that item's select list gives it, followed
  // down to kMaxLevels levels: one qualified by the item's alias (s.c), or an unqualified one
  // (c) when no other such item in the FROM gives a column of that name. Real tables' columns
  // are not known, so an unqualified name that one of them might hold as well is taken as the
  // derived column: were both to hold it, the query would not say which.
  std::vector<SelectItem> select_items(std::size_t first, std::size_t last, int level) {
    const std::size_t select = first_at_depth(first, last, "select");
    if (select == sql::kNoMatch) {
      return {};
    }
    std::vector<SelectItem> items = projections(select + 1, last);
    const Scope scope = make_scope(level < kMaxLevels ? known_sources(select, last, level)
                                                      : std::vector<KnownSource>());
    for (SelectItem& item : items) {
      item.atomic = reads_as_operand(item.first, item.expression_end);
      item.lineage.source = render_qualified(item.first, item.expression_end, false,
                                             scope.empty() ? nullptr : &scope, &item.atomic);
    }
    return items;
  }

  // The derived tables and common table expressions among the FROM items of the query whose
  // SELECT is at `select`, with the columns each gives.
  std::vector<KnownSource> known_sources(std::size_t select, std::size_t last, int level) {
    std::vector<KnownSource> sources;
    const std::size_t from = first_at_depth(select, last, "from");
    if (from == sql::kNoMatch) {
      return sources;
    }
    const std::size_t depth = depth_[from];
    const std::size_t end = clause_end(from + 1, last);
    bool expect_item = true;
    for (std::size_t i = from + 1; i < end; ++i) {
      const Tok& tok = toks_[i];
      if (depth_[i] != depth) {
        continue;
      }
      if (sql::is_symbol(tok, ",") || opens_join(statement_, i) || sql::is_word(tok, "apply")) {
        expect_item = true;
        continue;
      }
      if (!expect_item || is_one_of(tok, {"lateral", "only"})) {
        continue;
      }
      expect_item = false;
      KnownSource source;
      std::size_t after = i + 1;
      if (sql::is_symbol(tok, "(")) {
        const std::size_t close = statement_.match[i];
        if (close == sql::kNoMatch || close >= end) {
          break;
        }
        source.set = make_column_set(given_columns(i + 1, close, level + 1));
        after = close + 1;
        i = close;
      } else if (sql::is_name(tok) && !(after < end && (sql::is_symbol(toks_[after], ".") ||
                                                        sql::is_symbol(toks_[after], "(")))) {
        const auto cte = ctes_.find(sql::name_of(tok));
        if (cte == ctes_.end()) {
          continue;
        }
        source.alias = cte->first;
        source.set = cte_columns(*cte->second, level + 1);
      } else {
        continue;
      }
      std::size_t k = after;
      if (k < end && sql::is_word(toks_[k], "as")) {
        ++k;
      }
      if (k < end && sql::is_name(toks_[k]) && !opens_clause(toks_[k]) &&
          !opens_join(statement_, k) &&
          !is_one_of(toks_[k], {"on", "using", "tablesample", "pivot", "unpivot", "with", "for",
                                "apply", "match_recognize"})) {
        source.alias = sql::name_of(toks_[k]);
        ++k;
      }
      // AS s (a, b) names the columns anew.
      if (k < end && sql::is_symbol(toks_[k], "(") && statement_.match[k] != sql::kNoMatch) {
        source.set = renamed(source.set->columns, k, statement_.match[k]);
      }
      if (!source.set->by_name.empty()) {
        sources.push_back(std::move(source));
      }
    }
    return sources;
  }

  // The columns the body of a common table expression gives, each body read once: its own
  // tables under its own aliases, and its columns under the names of a column list,
  // WITH c (a, b) AS (...).
  ColumnSetPtr cte_columns(const precise::CteDefinition& definition, int level) {
    const auto known = cte_columns_.find(definition.open);
    if (known != cte_columns_.end()) {
      return known->second;
    }
    cte_columns_.emplace(definition.open, make_column_set({}));  // ends cycles
    std::map<std::string, std::string, std::less<>> aliases;
    for (const precise::TableReference& reference :
         precise::table_references(statement_, definition.open + 1, definition.close, cte_names_)) {
      aliases.insert_or_assign(reference.name, reference.name);
      if (!reference.alias.empty()) {
        aliases.insert_or_assign(reference.alias, reference.name);
      }
    }
    std::swap(aliases, aliases_);
    std::vector<GivenColumn> columns = given_columns(definition.open + 1, definition.close, level);
    std::swap(aliases, aliases_);
    std::size_t as = definition.open;
    while (as > 0 && !sql::is_word(toks_[as], "as")) {
      --as;
    }
    ColumnSetPtr set = make_column_set(std::move(columns));
    if (as > 0 && sql::is_symbol(toks_[as - 1], ")") && statement_.match[as - 1] != sql::kNoMatch) {
      set = renamed(set->columns, statement_.match[as - 1], as - 1);
    }
    cte_columns_[definition.open] = set;
    return set;
  }

  // The columns of the query [first, last), in order. A query that combines others (UNION,
  // INTERSECT, EXCEPT) gives none: each column comes from every branch.
  std::vector<GivenColumn> given_columns(std::size_t first, std::size_t last, int level) {
    const std::size_t select = first_at_depth(first, last, "select");
    if (select == sql::kNoMatch) {
      return {};
    }
    for (const std::string_view word : {"union", "intersect", "except"}) {
      if (first_at_depth(select, last, word) != sql::kNoMatch) {
        return {};
      }
    }
    std::vector<GivenColumn> columns;
    for (SelectItem& item : select_items(first, last, level)) {
      const Tok& back = toks_[item.expression_end - 1];
      const bool star =
          sql::is_symbol(back, "*") && (item.expression_end == item.first + 1 ||
                                        sql::is_symbol(toks_[item.expression_end - 2], "."));
      columns.push_back({std::move(item.given), std::move(item.lineage.source), item.atomic, star});
    }
    return columns;
  }

  // `columns` known by the names of the list between the parentheses `open` and `close`, in
  // order; a list of another length, or columns of unknown number (*), leave none known.
  ColumnSetPtr renamed(const std::shared_ptr<const std::vector<GivenColumn>>& columns,
                       std::size_t open, std::size_t close) const {
    std::vector<std::string> names;
    const bool star =
        std::any_of(columns->begin(), columns->end(), [](const GivenColumn& c) { return c.star; });
    for (std::size_t i = open + 1; i < close && !star; i += 2) {
      const bool separated = i + 1 == close || sql::is_symbol(toks_[i + 1], ",");
      if (!sql::is_name(toks_[i]) || !separated) {
        break;
      }
      names.push_back(sql::name_of(toks_[i]));
    }
    if (names.size() != columns->size()) {
      names.clear();
    }
    names.resize(columns->size());
    return make_column_set(columns, names);
  }

  // True when the tokens [first, last) read as one operand: a token, a dotted name, a call or a
  // parenthesised expression.
  bool reads_as_operand(std::size_t first, std::size_t last) const {
    if (last == first + 1) {
      return true;
    }
    std::size_t i = first;
    while (i + 2 < last && sql::is_name(toks_[i]) && sql::is_symbol(toks_[i + 1], ".")) {
      i += 2;
    }
    if (i + 1 == last) {
      return sql::is_name(toks_[i]);  // a dotted name
    }
    if (sql::is_name(toks_[i])) {
      ++i;  // a call's name
    } else if (i != first) {
      return false;
    }
    return sql::is_symbol(toks_[i], "(") && statement_.match[i] == last - 1;
  }

  // The column of `scope` that the reference starting at token `i` of the expression
  // [first, last) names, or null; `end` is set to the reference's last token.
  const GivenColumn* given_column(std::size_t i, std::size_t first, std::size_t last,
                                  const Scope& scope, std::size_t& end) const {
    const Tok& tok = toks_[i];
    if (!sql::is_name(tok) || (i > first && sql::is_symbol(toks_[i - 1], "."))) {
      return nullptr;
    }
    if (i + 1 < last && sql::is_symbol(toks_[i + 1], ".")) {
      // s.c, not s.c.field nor s.f(...)
      if (i + 2 >= last || !sql::is_name(toks_[i + 2]) ||
          (i + 3 < last &&
           (sql::is_symbol(toks_[i + 3], ".") || sql::is_symbol(toks_[i + 3], "(")))) {
        return nullptr;
      }
      end = i + 2;
      return scope.qualified(sql::name_of(tok), sql::name_of(toks_[i + 2]));
    }
    // An unqualified name that is a column, not a word of the expression's own syntax:
    // CAST(x AS date), date '2020-01-01', EXTRACT(year FROM d), INTERVAL '1' day, x::date.
    if (i + 1 < last &&
        (sql::is_symbol(toks_[i + 1], "(") || toks_[i + 1].kind == sql::TokenKind::string ||
         sql::is_word(toks_[i + 1], "from"))) {
      return nullptr;
    }
    if (tok.kind == sql::TokenKind::word && is_operator_word(tok)) {
      return nullptr;
    }
    if (i > first) {
      const Tok& before = toks_[i - 1];
      if (sql::is_word(before, "as") || before.kind == sql::TokenKind::string ||
          before.kind == sql::TokenKind::number || sql::is_symbol(before, "::")) {
        return nullptr;
      }
    }
    // Null too when two items give the name: the query would not say which.
    const auto found = scope.unqualified.find(sql::name_of(tok));
    end = i;
    return found == scope.unqualified.end() ? nullptr : found->second;
  }

  std::size_t first_at_depth(std::size_t first, std::size_t last, std::string_view word) const {
    if (first >= last) {
      return sql::kNoMatch;
    }
    const std::size_t depth = depth_[first];
    for (std::size_t i = first; i < last; ++i) {
      if (depth_[i] == depth && sql::is_word(toks_[i], word)) {
        return i;
      }
    }
    return sql::kNoMatch;
  }

  // Where a condition or list starting at `start` ends: at the next clause word of its own
  // depth, at the ")" that closes the parenthesis around it, or at `last`.
  std::size_t clause_end(std::size_t start, std::size_t last) const {
    if (start >= last) {
      return last;
    }
    const std::size_t depth = depth_[start];
    for (std::size_t i = start; i < last; ++i) {
      if (depth_[i] < depth) {
        return i;
      }
      if (depth_[i] == depth && opens_clause(toks_[i])) {
        return i;
      }
    }
    return last;
  }

  std::vector<SelectItem> projections(std::size_t start, std::size_t last) {
    while (start < last && is_one_of(toks_[start], {"distinct", "all"})) {
      // DISTINCT ON (a, b) qualifies the rows, not a column.
      if (sql::is_word(toks_[start], "distinct") && start + 2 < last &&
          sql::is_word(toks_[start + 1], "on") && sql::is_symbol(toks_[start + 2], "(") &&
          statement_.match[start + 2] != sql::kNoMatch) {
        start = statement_.match[start + 2] + 1;
        continue;
      }
      ++start;
    }
    const std::size_t end = clause_end(start, last);
    std::vector<SelectItem> result;
    std::size_t piece = start;
    for (std::size_t i = start; i <= end; ++i) {
      if (i < end && !(depth_[i] == depth_[start] && sql::is_symbol(toks_[i], ","))) {
        continue;
      }
      if (i > piece) {
        result.push_back(projection(piece, i));
      }
      piece = i + 1;
    }
    return result;
  }

  // The item [first, last) with its column; its source is rendered by the caller.
  SelectItem projection(std::size_t first, std::size_t last) const {
    SelectItem item;
    item.first = first;
    item.expression_end = last;
    ProjectionLineage& lineage = item.lineage;
    const Tok& name = toks_[last - 1];
    if (last - first >= 3 && sql::is_name(name) && sql::is_word(toks_[last - 2], "as")) {
      lineage.column = std::string(name.text);
      item.expression_end = last - 2;
      item.given = sql::name_of(name);
    } else if (last - first >= 2 && sql::is_name(name) && !is_operator_word(name) &&
               ends_operand(toks_[last - 2])) {
      lineage.column = std::string(name.text);
      item.expression_end = last - 1;
      item.given = sql::name_of(name);
    } else {
      lineage.column = sql::render(statement_, first, last);
      // A column read as it is (c, t.c) keeps its name.
      std::size_t i = first;
      while (i + 2 < last && sql::is_name(toks_[i]) && sql::is_symbol(toks_[i + 1], ".")) {
        i += 2;
      }
      if (i + 1 == last && sql::is_name(toks_[i])) {
        item.given = sql::name_of(toks_[i]);
      }
    }
    return item;
  }

  // True for a token an expression may end with, so that a name after it is an alias.
  static bool ends_operand(const Tok& tok) {
    if (tok.kind == sql::TokenKind::word) {
      return !is_operator_word(tok);
    }
    return tok.kind == sql::TokenKind::quoted_identifier || tok.kind == sql::TokenKind::string ||
           tok.kind == sql::TokenKind::number || tok.kind == sql::TokenKind::template_block ||
           sql::is_symbol(tok, ")") || sql::is_symbol(tok, "]");
  }

  std::vector<std::string> joins(std::size_t first, std::size_t last) {
    std::vector<std::string> result;
    for (std::size_t i = first; i < last; ++i) {
      if (!sql::is_word(toks_[i], "join")) {
        continue;
      }
      const std::size_t depth = depth_[i];
      // The item after JOIN, up to its own ON or USING.
      std::size_t j = i + 1;
      while (j < last && depth_[j] >= depth &&
             !(depth_[j] == depth &&
               (is_one_of(toks_[j], {"on", "using"}) || opens_join(statement_, j) ||
                opens_clause(toks_[j]) || sql::is_symbol(toks_[j], ",")))) {
        ++j;
      }
      if (j >= last || depth_[j] != depth) {
        continue;
      }
      if (sql::is_word(toks_[j], "using")) {
        if (j + 1 < last && sql::is_symbol(toks_[j + 1], "(") &&
            statement_.match[j + 1] != sql::kNoMatch && statement_.match[j + 1] < last) {
          result.push_back(sql::render(statement_, j + 1, statement_.match[j + 1] + 1));
        }
        continue;
      }
      if (!sql::is_word(toks_[j], "on")) {
        continue;  // CROSS JOIN, or a join whose condition is missing: nothing of its own
      }
      std::size_t end = j + 1;
      while (end < last && depth_[end] >= depth &&
             !(depth_[end] == depth &&
               (opens_join(statement_, end) || opens_clause(toks_[end]) ||
                sql::is_symbol(toks_[end], ",") || is_one_of(toks_[end], {"when", "set"})))) {
        ++end;
      }
      if (end > j + 1) {
        // A join inside a condition's subquery is read again on its own, so conditions may
        // overlap: each is charged in full against the budget.
        const Tok& front = toks_[j + 1];
        const Tok& back = toks_[end - 1];
        const auto bytes =
            static_cast<std::size_t>(back.text.data() + back.text.size() - front.text.data());
        if (bytes > budget_) {
          break;
        }
        budget_ -= bytes;
        result.push_back(render_qualified(j + 1, end, true));
      }
      i = j;
    }
    return result;
  }

  // The tokens [first, last) with each alias-qualified reference naming its table; in a
  // `condition`, the aliases of a table joined with itself stay. With `scope`, a reference to
  // a column one of them gives is replaced by what gives it (see select_items), in parentheses
  // where it does not read as one operand and is not a whole argument; *atomic then tells
  // whether the whole result reads as one operand.
  std::string render_qualified(std::size_t first, std::size_t last, bool condition = false,
                               const Scope* scope = nullptr, bool* atomic = nullptr) {
    std::string out;
    std::size_t subquery_end = first;  // a subquery's names are its own FROM's
    for (std::size_t i = first; i < last; ++i) {
      const Tok& tok = toks_[i];
      if (i > first && !touching(toks_[i - 1], tok)) {
        out.push_back(' ');
      }
      if (scope != nullptr && i >= subquery_end) {
        if (sql::is_symbol(tok, "(") && statement_.match[i] != sql::kNoMatch &&
            statement_.match[i] < last && i + 1 < last &&
            is_one_of(toks_[i + 1], {"select", "with"})) {
          subquery_end = statement_.match[i];
        } else if (substitute(i, first, last, *scope, out, atomic)) {
          continue;
        }
      }
      if (!qualify(i, first, last, condition, out)) {
        out.append(tok.text);
      }
    }
    return out;
  }

  // Replaces the reference at token `i` of [first, last) by what gives its column, appending to
  // `out`; `i` moves to the reference's last token. False when it names no given column or the
  // growth budget is spent.
  bool substitute(std::size_t& i, std::size_t first, std::size_t last, const Scope& scope,
                  std::string& out, bool* atomic) {
    std::size_t end = i;
    const GivenColumn* column = given_column(i, first, last, scope, end);
    if (column == nullptr) {
      return false;
    }
    const bool whole = i == first && end + 1 == last;
    const bool argument =
        i > first && end + 1 < last &&
        (sql::is_symbol(toks_[i - 1], "(") || sql::is_symbol(toks_[i - 1], ",")) &&
        (sql::is_symbol(toks_[end + 1], ")") || sql::is_symbol(toks_[end + 1], ","));
    const bool parenthesise = !column->atomic && !whole && !argument;
    const auto written = static_cast<std::size_t>(toks_[end].text.data() + toks_[end].text.size() -
                                                  toks_[i].text.data());
    const std::size_t size = column->source.size() + (parenthesise ? 2 : 0);
    const std::size_t growth = size > written ? size - written : 0;
    if (growth > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= growth;
    if (parenthesise) {
      out.push_back('(');
    }
    out.append(column->source);
    if (parenthesise) {
      out.push_back(')');
    }
    if (whole && atomic != nullptr) {
      *atomic = column->atomic;
    }
    i = end;
    return true;
  }

  // Appends the table that the alias at token `i` of [first, last) stands for, when it
  // qualifies a reference (o.id) and is known; false otherwise.
  bool qualify(std::size_t i, std::size_t first, std::size_t last, bool condition,
               std::string& out) {
    const Tok& tok = toks_[i];
    const bool qualifies = sql::is_name(tok) && i + 1 < last && sql::is_symbol(toks_[i + 1], ".") &&
                           (i == first || !sql::is_symbol(toks_[i - 1], "."));
    if (!qualifies) {
      return false;
    }
    const std::string alias = sql::name_of(tok);
    const auto it = aliases_.find(alias);
    if (it == aliases_.end() || (condition && self_join_aliases_.contains(alias))) {
      return false;
    }
    const std::size_t growth =
        it->second.size() > tok.text.size() ? it->second.size() - tok.text.size() : 0;
    if (growth > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= growth;
    out.append(it->second);
    return true;
  }

  const Statement& statement_;
  const std::vector<Tok>& toks_;
  std::vector<std::size_t> depth_;
  std::map<std::string, std::string, std::less<>> aliases_;
  std::set<std::string, std::less<>> self_join_aliases_;
  std::size_t budget_;
  std::vector<precise::CteDefinition> definitions_;
  std::map<std::string, const precise::CteDefinition*, std::less<>> ctes_;
  std::set<std::string, std::less<>> cte_names_;
  // The columns each common table expression gives, by the index of its body's "(".
  std::map<std::size_t, ColumnSetPtr> cte_columns_;
  // The work of indexing the columns of the items the queries read: a column name for each
  // byte of the query, and a fixed allowance.
  std::size_t work_budget_;
};

}  // namespace

LineageReport extract_lineage_report_precise(std::string_view sql, sql::Reading reading) {
  const sql::Query query(sql, sql::Analysis::precise, reading);
  return extract_lineage_report_precise(query.statements(), sql.size());
}

LineageReport extract_lineage_report_precise(const std::vector<sql::Statement>& statements,
                                             std::size_t sql_bytes) {
  for (const sql::Statement& statement : statements) {
    const bool selects = std::any_of(statement.toks.begin(), statement.toks.end(),
                                     [](const Tok& tok) { return sql::is_word(tok, "select"); });
    if (selects) {
      return LineageReader(statement, sql_bytes).read();
    }
  }
  return {};
}

}  // namespace marbleton::insights
