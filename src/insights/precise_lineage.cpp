#include "insights/precise_lineage.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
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

class LineageReader {
 public:
  LineageReader(const Statement& statement, std::size_t query_bytes)
      : statement_(statement),
        toks_(statement.toks),
        depth_(depths(statement)),
        budget_(kGrowthPerQueryByte * query_bytes + kGrowthAllowance) {}

  LineageReport read() {
    std::size_t first = 0;
    std::size_t last = toks_.size();
    const std::vector<precise::CteDefinition> definitions = precise::cte_definitions(statement_);
    std::map<std::string, const precise::CteDefinition*, std::less<>> ctes;
    std::set<std::string, std::less<>> cte_names;
    for (const precise::CteDefinition& definition : definitions) {
      ctes.insert_or_assign(definition.name, &definition);
      cte_names.insert(definition.name);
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
        for (const precise::CteDefinition& definition : definitions) {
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
      const precise::CteDefinition* body = star_select_source(first, last, ctes);
      if (body == nullptr) {
        break;
      }
      first = body->open + 1;
      last = body->close;
      query_of(first, last);
    }
    std::map<std::string, std::string, std::less<>> first_alias;
    for (const precise::TableReference& reference :
         precise::table_references(statement_, first, last, cte_names)) {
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
    report.projections = query_projections(first, last, 0);
    std::size_t where = first_at_depth(select == sql::kNoMatch ? first : select, last, "where");
    if (where == sql::kNoMatch) {
      // A query without a filter of its own shows that of the first subquery that has one
      // (SELECT * FROM (SELECT ... WHERE ...) s); the bodies of common table expressions are
      // queries of their own, whose filters are not this query's.
      for (std::size_t i = first; i < last; ++i) {
        const auto body = std::find_if(
            definitions.begin(), definitions.end(),
            [&](const precise::CteDefinition& definition) { return definition.open == i; });
        if (body != definitions.end()) {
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

  // The projections of the query [first, last). When its FROM holds one derived table and
  // nothing else (FROM (SELECT ...) AS s), a projection that only names a column of it (c or
  // s.c) comes from what the derived table gives that column, followed down to five levels.
  std::vector<ProjectionLineage> query_projections(std::size_t first, std::size_t last, int level) {
    const std::size_t select = first_at_depth(first, last, "select");
    if (select == sql::kNoMatch) {
      return {};
    }
    std::vector<ProjectionLineage> result = projections(select + 1, last);
    const std::size_t from = first_at_depth(select, last, "from");
    if (level >= 5 || from == sql::kNoMatch || from + 1 >= last ||
        !sql::is_symbol(toks_[from + 1], "(") || statement_.match[from + 1] == sql::kNoMatch ||
        statement_.match[from + 1] >= last) {
      return result;
    }
    const std::size_t open = from + 1;
    const std::size_t close = statement_.match[open];
    std::size_t k = close + 1;
    if (k < last && sql::is_word(toks_[k], "as")) {
      ++k;
    }
    std::string alias;
    if (k < last && sql::is_name(toks_[k]) && !opens_clause(toks_[k]) &&
        !opens_join(statement_, k)) {
      alias = sql::name_of(toks_[k]);
      ++k;
    }
    if (k < last && !opens_clause(toks_[k])) {
      return result;  // a join or a comma: more than the derived table
    }
    const std::vector<ProjectionLineage> inner = query_projections(open + 1, close, level + 1);
    for (ProjectionLineage& projection : result) {
      std::string_view name = projection.source;
      const std::size_t dot = name.find('.');
      if (dot != std::string_view::npos) {
        if (alias.empty() || text::lower_ascii(name.substr(0, dot)) != alias) {
          continue;
        }
        name.remove_prefix(dot + 1);
      }
      const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
      });
      if (!plain) {
        continue;
      }
      const auto found = std::find_if(inner.begin(), inner.end(), [&](const auto& column) {
        return text::equals_ascii_ignoring_case(name, text::lower_ascii(column.column));
      });
      if (found != inner.end()) {
        projection.source = found->source;
      }
    }
    return result;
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

  std::vector<ProjectionLineage> projections(std::size_t start, std::size_t last) {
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
    std::vector<ProjectionLineage> result;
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

  ProjectionLineage projection(std::size_t first, std::size_t last) {
    ProjectionLineage lineage;
    std::size_t expression_end = last;
    const Tok& name = toks_[last - 1];
    if (last - first >= 3 && sql::is_name(name) && sql::is_word(toks_[last - 2], "as")) {
      lineage.column = std::string(name.text);
      expression_end = last - 2;
    } else if (last - first >= 2 && sql::is_name(name) && !is_operator_word(name) &&
               ends_operand(toks_[last - 2])) {
      lineage.column = std::string(name.text);
      expression_end = last - 1;
    } else {
      lineage.column = sql::render(statement_, first, last);
    }
    lineage.source = render_qualified(first, expression_end);
    return lineage;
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
  // `condition`, the aliases of a table joined with itself stay.
  std::string render_qualified(std::size_t first, std::size_t last, bool condition = false) {
    return sql::render(statement_, first, last, [&](std::size_t i, std::string& out) {
      const Tok& tok = toks_[i];
      const bool qualifies = sql::is_name(tok) && i + 1 < last &&
                             sql::is_symbol(toks_[i + 1], ".") &&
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
    });
  }

  const Statement& statement_;
  const std::vector<Tok>& toks_;
  std::vector<std::size_t> depth_;
  std::map<std::string, std::string, std::less<>> aliases_;
  std::set<std::string, std::less<>> self_join_aliases_;
  std::size_t budget_;
};

}  // namespace

LineageReport extract_lineage_report_precise(std::string_view sql) {
  return extract_lineage_report_precise(sql::significant_statements(sql), sql.size());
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
