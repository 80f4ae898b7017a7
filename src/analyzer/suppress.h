#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules.h"
#include "config/config.h"
#include "report/records.h"

namespace marbleton::analyzer {

// Removes the findings named by suppression markers in `sql` (and the anti-patterns equal to
// their messages). Risks, suggestions and the risk level stay. Never fails.
//
// "marbleton: disable=RULE[,RULE]" silences the rules for the whole query, wherever it stands.
// "marbleton: disable-next-statement=RULE[,RULE]" silences them for the statement that starts
// after the marker, and "marbleton: disable-statement=RULE[,RULE]" (inside a statement, or after
// its ';' on the same line) for the statement it stands in. With the precise analysis those two
// drop a finding's locations inside that statement, and the finding when none remain; the text
// analysis reads a file as one query, so there they act on the whole query like the first form.
//
// The text analysis finds markers anywhere in the text, string literals included. The precise
// analysis finds them only in comments ("--", "/* */") and template comments ("{# #}"), as the
// lexer reads them: a marker inside a string literal or a quoted name is data and silences
// nothing. Under the postgres dialect a file psql runs (one without template blocks) is read as
// the server reads it, so that nothing the server takes for a literal counts as a comment, and
// psql's meta-command lines hold no markers. Linear in the text; never fails.
void apply_suppressions(StaticAnalysis& analysis, std::string_view sql,
                        Analysis kind = Analysis::text, Dialect dialect = Dialect::generic);

// A suppression marker that silences nothing it was meant to: a rule id no rule has, or a
// marker written almost but not quite right (a space around '=', a missing colon). 1-based line
// and character column of the marker's "marbleton".
struct MarkerWarning {
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message;

  bool operator==(const MarkerWarning&) const = default;
};

// The warnings of the markers in `sql`, in text order, with markers found where `kind` finds
// them (see `apply_suppressions`). Linear; never fails.
std::vector<MarkerWarning> marker_warnings(std::string_view sql, Analysis kind = Analysis::text,
                                           Dialect dialect = Dialect::generic);

// The warnings of `sql` as standard error shows them, one line each:
// "{where}:{line}:{column}: warning: {message}", control characters (line feeds in `where`
// included) escaped.
std::string marker_warning_text(std::string_view where, std::string_view sql,
                                Analysis kind = Analysis::text, Dialect dialect = Dialect::generic);

// The per-query static pipeline of the subcommands: analyze_sql, apply_suppressions,
// static_explanation, apply_rule_controls with the context's rule controls. Never fails.
report::SqlExplanation analyze_query(std::string_view sql, const Context& options);

}  // namespace marbleton::analyzer
