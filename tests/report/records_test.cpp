#include "report/records.h"

#include <gtest/gtest.h>

namespace marbleton::report {
namespace {

SqlExplanation full_explanation() {
  SqlExplanation e;
  e.summary = "Reads orders.";
  e.tables = {"orders", "customers"};
  e.joins = {"orders.cid = customers.id"};
  e.filters = {"orders.total > 10"};
  e.risks = {"r1"};
  e.suggestions = {"s1", "s2"};
  e.anti_patterns = {"SELECT *"};
  e.findings = {{"SELECT_STAR", Severity::high, "SELECT *", "why one", {"SELECT *", "again"}},
                {"MODEL_NOTE", Severity::unknown, "note", "why two", {}}};
  e.estimated_cost_impact = "high";
  e.confidence = "medium";
  return e;
}

TEST(ExplanationText, FullReportSkipsAntiPatternsWhenFindingsExist) {
  EXPECT_EQ(render_explanation_text(full_explanation()),
            "\nSummary:\nReads orders.\n\n"
            "Estimated Cost Impact: high\nConfidence: medium\n"
            "\nTables: orders, customers\n"
            "\nFindings:\n"
            " - [HIGH] SELECT_STAR: SELECT *\n   Why: why one\n   Evidence: SELECT *, again\n"
            " - [UNKNOWN] MODEL_NOTE: note\n   Why: why two\n"
            "\nJoins:\n - orders.cid = customers.id\n"
            "\nFilters:\n - orders.total > 10\n"
            "\nRisks:\n - r1\n"
            "\nSuggestions:\n - s1\n - s2\n");
}

TEST(ExplanationText, AntiPatternsOnlyWithoutFindingsAndEmptySectionsVanish) {
  SqlExplanation e;
  e.summary = "S";
  EXPECT_EQ(render_explanation_text(e),
            "\nSummary:\nS\n\nEstimated Cost Impact: unknown\nConfidence: unknown\n");
  e.anti_patterns = {"Possible Cartesian join"};
  EXPECT_EQ(render_explanation_text(e),
            "\nSummary:\nS\n\nEstimated Cost Impact: unknown\nConfidence: unknown\n"
            "\nAnti-Patterns:\n - Possible Cartesian join\n");
}

TEST(ExplanationJson, KeysInFieldOrderAndEmptyListsAsBrackets) {
  SqlExplanation e;
  e.summary = "S";
  e.findings = {{"X", Severity::unknown, "m", "w", {}}};
  EXPECT_EQ(
      write_explanation_json(e),
      "{\n  \"summary\": \"S\",\n  \"tables\": [],\n  \"joins\": [],\n  \"filters\": [],\n"
      "  \"risks\": [],\n  \"suggestions\": [],\n  \"anti_patterns\": [],\n"
      "  \"findings\": [\n    {\n      \"rule_id\": \"X\",\n      \"severity\": \"unknown\",\n"
      "      \"message\": \"m\",\n      \"why_it_matters\": \"w\",\n      \"evidence\": [],\n"
      "      \"line\": 0,\n      \"column\": 0,\n      \"locations\": []\n"
      "    }\n  ],\n  \"estimated_cost_impact\": \"unknown\",\n"
      "  \"confidence\": \"unknown\"\n}\n");
}

}  // namespace
}  // namespace marbleton::report
