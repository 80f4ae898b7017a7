#pragma once

#include <string_view>

#include "analyzer/rules.h"
#include "error/error.h"
#include "report/records.h"

// Reading a language model's answer into an explanation, and folding the static result in.
namespace marbleton::prompt {

// Reads one JSON text as an explanation, strictly: an object (or a positional array of the ten
// fields) with `summary` required and defaults for the rest, exact severity names, evidence as
// a text or a list of texts, unknown keys ignored, a key given twice failing the read, and
// nothing but spaces, tabs, CR and LF after the value. Fails with the reader's message, which
// names the position ("missing field `summary` at line 1 column 2").
Result<report::SqlExplanation> read_explanation_json(std::string_view json);

// Digs the explanation out of a model's raw answer: tries the trimmed answer, then the content
// of a ``` fence, then the first balanced {...} object, and returns the first that reads. When
// none does, fails with "Model did not return valid JSON. Try --json to inspect. Error: {}\n
// Raw:\n{}", the reader's error for the untrimmed answer and the answer as received.
Result<report::SqlExplanation> parse_sql_explanation(std::string_view answer);

// Appends the static anti-patterns, risks, suggestions and findings that `explanation` does not
// already hold, raises its cost level to the static risk level, and says "medium" confidence
// for an "unknown" one when the static analysis found something.
void merge_static_analysis(report::SqlExplanation& explanation,
                           const analyzer::StaticAnalysis& analysis);

}  // namespace marbleton::prompt
