#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql/statements.h"

namespace marbleton::insights {

// The tables `sql` reads or writes, read from its tokens: the items of FROM and JOIN (every
// item of a comma-separated list), the targets of UPDATE, INSERT INTO, DELETE, MERGE INTO and
// its USING, DELETE ... USING, the tables and views that CREATE, ALTER and DROP define or change
// (and the table an index or a trigger is on), those a REFERENCES or LIKE names, the tables the
// queries inside a definition read (AS SELECT, a routine's body), and those TRUNCATE names.
// Names keep their hyphens (BigQuery projects), "..", "@link" and a leading "#".
// INSERT ALL/FIRST lists each INTO, INSERT INTO t TABLE s lists s, OUTPUT ... INTO lists its
// table. Never listed: common table expressions, table functions (UNNEST(...),
// generate_series(...)), subqueries, the FROM inside function arguments (EXTRACT(YEAR FROM d)),
// UPDATE and DELETE targets that are aliases their FROM gives (UPDATE tt ... FROM t AS tt), paths
// through an alias (FROM customers c, c.orders), index and query hints, ARRAY JOIN's arrays, and
// anything in comments or string literals. dbt's {{ ref('m') }} names m and
// {{ source('s', 't') }} names s.t; other template blocks name nothing. Each name is its dotted
// parts without their quotes, ASCII letters lowered, listed once, in order of first appearance.
// Linear; never fails.
std::vector<std::string> extract_tables_precise(std::string_view sql);
// The same, for a query already cut into its significant statements.
std::vector<std::string> extract_tables_precise(const std::vector<sql::Statement>& statements);

namespace precise {

// The statements' vocabulary, which the precise readers below share with the rules.
using sql::kNoMatch;
using sql::Statement;
using sql::Tok;

// A FROM or JOIN item, or a statement's target, that names a table or a common table expression.
struct TableReference {
  std::string name;   // as extract_tables_precise writes it
  std::string alias;  // lowered; empty when the item has none
  bool is_cte = false;
};

// A common table expression of a WITH clause: its lowered name and where its body is.
struct CteDefinition {
  std::string name;
  std::size_t with = 0;   // the WITH that opens its list
  std::size_t open = 0;   // the "(" before the body
  std::size_t close = 0;  // the ")" after it
};

// Every common table expression the WITH clauses of `statement` define, in text order.
std::vector<CteDefinition> cte_definitions(const Statement& statement);
// Their names.
std::set<std::string, std::less<>> cte_names(const Statement& statement);

// The references among the tokens [first, last) of `statement`, in text order. `ctes` tells
// common table expressions from tables.
std::vector<TableReference> table_references(const Statement& statement, std::size_t first,
                                             std::size_t last,
                                             const std::set<std::string, std::less<>>& ctes);

}  // namespace precise
}  // namespace marbleton::insights
