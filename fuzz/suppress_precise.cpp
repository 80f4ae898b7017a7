// Per-statement suppression in the precise analysis, on any text: markers count only in comments
// and template comments, and a marker in a statement, after its ';' or before the next one drops
// that statement's locations of the rules it names. Whatever the text, suppression only takes
// away (findings, or locations of a finding, keeping the order of the rest), never moves a place,
// and gives the same result when applied again (under the postgres dialect, with the statements
// the server runs); and a text whose markers all lie outside comments (the only "marbleton" in
// it standing in literals) suppresses nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/rules.h"
#include "analyzer/suppress.h"
#include "fuzz_support.h"
#include "report/records.h"
#include "sql/lexer.h"
#include "text/text.h"

namespace {

using namespace marbleton;

// True when every "marbleton" of `sql` (in any letter case) lies in a token that is no comment
// and no template comment: the precise analysis must then find no marker.
bool markers_only_outside_comments(std::string_view sql) {
  bool any = false;
  for (const sql::Token& token : sql::lex(sql)) {
    const std::string lowered = text::lower_ascii(token.text);
    if (lowered.find("marbleton") == std::string::npos) {
      continue;
    }
    any = true;
    if (token.kind == sql::TokenKind::comment ||
        (token.kind == sql::TokenKind::template_block && token.text.starts_with("{#"))) {
      return false;
    }
  }
  return any;
}

// True when `part` is `whole` with some elements taken out, the rest in their order.
bool is_subsequence(const std::vector<report::Position>& part,
                    const std::vector<report::Position>& whole) {
  std::size_t at = 0;
  for (const report::Position& position : part) {
    while (at < whole.size() && whole[at] != position) {
      ++at;
    }
    if (at == whole.size()) {
      return false;
    }
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  analyzer::Context options;
  options.analysis = analyzer::Analysis::precise;
  options.dialect = static_cast<analyzer::Dialect>(input.ConsumeIntegralInRange(0, 2));
  const std::string sql = input.ConsumeRemainingBytesAsString();

  const analyzer::StaticAnalysis before = analyzer::analyze_sql(sql, options);
  analyzer::StaticAnalysis after = before;
  analyzer::apply_suppressions(after, sql, analyzer::Analysis::precise, options.dialect);

  fuzz::require(after.findings.size() <= before.findings.size(), "suppression only removes");
  std::size_t from = 0;
  for (const report::Finding& finding : after.findings) {
    while (from < before.findings.size() && before.findings[from].rule_id != finding.rule_id) {
      ++from;
    }
    fuzz::require(from < before.findings.size(), "the findings left keep their order");
    const report::Finding& original = before.findings[from];
    const auto kept = report::finding_locations(finding);
    fuzz::require(!kept.empty() || report::finding_locations(original).empty(),
                  "a finding left has a location left");
    fuzz::require(is_subsequence(kept, report::finding_locations(original)),
                  "a finding keeps some of its own locations, in order");
    if (!kept.empty()) {
      fuzz::require(finding.position == kept.front(), "the first location left is the position");
    }
    ++from;
  }

  analyzer::StaticAnalysis again = after;
  analyzer::apply_suppressions(again, sql, analyzer::Analysis::precise, options.dialect);
  fuzz::require(again.findings == after.findings, "suppressing twice changes nothing more");

  // The common reading's comments: under the postgres dialect a file psql runs has the server's.
  if (options.dialect != analyzer::Dialect::postgres && markers_only_outside_comments(sql)) {
    fuzz::require(after.findings == before.findings, "a marker outside comments silences nothing");
    fuzz::require(analyzer::marker_warnings(sql, analyzer::Analysis::precise).empty(),
                  "a marker outside comments gets no warning");
  }
  return 0;
}
