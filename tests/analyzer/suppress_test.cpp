#include "analyzer/suppress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "text/text.h"

namespace marbleton::analyzer {
namespace {

constexpr Context kGeneric{true, Dialect::generic};

std::vector<std::string> rule_ids(const std::vector<report::Finding>& findings) {
  std::vector<std::string> ids;
  for (const auto& finding : findings) {
    ids.push_back(finding.rule_id);
  }
  return ids;
}

// select * from t join u: SELECT_STAR, MISSING_WHERE, FULL_TABLE_SCAN_LIKELY and
// POSSIBLE_CARTESIAN_JOIN, with a comment line holding `marker_line` in front.
StaticAnalysis suppressed(const std::string& marker_line) {
  const std::string sql = marker_line + "\nselect * from t join u";
  StaticAnalysis analysis = analyze_sql(sql, kGeneric);
  apply_suppressions(analysis, sql);
  return analysis;
}

TEST(ApplySuppressions, MarkersAndRuleLists) {
  using Ids = std::vector<std::string>;
  const Ids all = {"SELECT_STAR", "MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY",
                   "POSSIBLE_CARTESIAN_JOIN"};
  struct Case {
    std::string line;
    Ids remaining;
  };
  const Case cases[] = {
      {"-- marbleton: disable=SELECT_STAR",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton: disable=select_star",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- MARBLETON: DISABLE=Select_Star",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"/* marbleton: disable=SELECT_STAR */",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"/* marbleton: disable=SELECT_STAR*/, MISSING_WHERE",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton: disable=SELECT_STAR,  MISSING_WHERE ,",
       {"FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton: disable=SELECT_STAR;",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      // The semicolon is trimmed but the space before it is not.
      {"-- marbleton: disable=SELECT_STAR ;", all},
      {"-- marbleton: disable=/SELECT_STAR*/",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton: disable=MISSING_WHERE -- not SELECT_STAR",
       {"SELECT_STAR", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"/* marbleton: disable=MISSING_WHERE -- */ SELECT_STAR",
       {"SELECT_STAR", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton: disable=\xC2\xA0MISSING_WHERE\t",
       {"SELECT_STAR", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"select 'marbleton: disable=MISSING_WHERE, x'",
       {"SELECT_STAR", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      // Only the first marker of a line counts; the rest of the line is its list.
      {"-- marbleton: disable=FULL_TABLE_SCAN_LIKELY, x marbleton: disable=SELECT_STAR",
       {"SELECT_STAR", "MISSING_WHERE", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton: disable=SELECT_STAR\n-- marbleton: disable=MISSING_WHERE\r",
       {"FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton: disable=SELECT_STAR\r\n-- x",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      // Nothing to suppress: a wildcard, an empty list, unknown ids, malformed markers.
      {"-- marbleton: disable=*", all},
      {"-- marbleton: disable=", all},
      {"-- marbleton: disable=, ;", all},
      {"-- marbleton: disable=NO_SUCH_RULE", all},
      {"-- marbleton:disable=SELECT_STAR", all},
      {"-- marbleton:  disable=SELECT_STAR", all},
      {"-- marbleton : disable=SELECT_STAR", all},
      {"-- marbleton: disable =SELECT_STAR", all},
      {"-- marbleton: disable= SELECT_STAR",
       {"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY", "POSSIBLE_CARTESIAN_JOIN"}},
      {"-- marbleton disable=SELECT_STAR", all},
      {"-- marbleton: disable=SELECT_ STAR", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(rule_ids(suppressed(c.line).findings), c.remaining);
  }
}

TEST(ApplySuppressions, KeepsRisksSuggestionsAndLevel) {
  const std::string sql = "SELECT * FROM orders\n-- marbleton: disable=SELECT_STAR";
  const StaticAnalysis before = analyze_sql(sql, kGeneric);
  StaticAnalysis after = before;
  apply_suppressions(after, sql);
  EXPECT_EQ(rule_ids(after.findings),
            (std::vector<std::string>{"MISSING_WHERE", "FULL_TABLE_SCAN_LIKELY"}));
  EXPECT_EQ(after.anti_patterns, (std::vector<std::string>{"No WHERE clause"}));
  EXPECT_EQ(after.risks, before.risks);
  EXPECT_EQ(after.suggestions, before.suggestions);
  EXPECT_EQ(after.risk_level, level::Level::high);

  // The label of POSSIBLE_CARTESIAN_JOIN differs from its message, so the label stays.
  StaticAnalysis cartesian = suppressed("-- marbleton: disable=POSSIBLE_CARTESIAN_JOIN");
  EXPECT_EQ(cartesian.anti_patterns,
            (std::vector<std::string>{"SELECT *", "No WHERE clause", "Possible Cartesian join"}));
}

// The suppression algorithm spelled out with the toolkit, line by line.
void reference_suppressions(StaticAnalysis& analysis, std::string_view sql) {
  const std::string_view marker = "marbleton: disable=";
  std::set<std::string> ids;
  for (std::string_view line : text::lines(sql)) {
    const std::size_t at = text::lower_ascii(line).find(marker);
    if (at == std::string::npos) {
      continue;
    }
    std::string_view list = line.substr(at + marker.size());
    list = list.substr(0, list.find("*/"));
    list = list.substr(0, list.find("--"));
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = list.find(',', start);
      const std::string_view item = text::trim_chars(
          text::trim(list.substr(
              start, comma == std::string_view::npos ? std::string_view::npos : comma - start)),
          "*/;");
      if (!item.empty()) {
        ids.insert(text::upper_ascii(item));
      }
      if (comma == std::string_view::npos) {
        break;
      }
      start = comma + 1;
    }
  }
  std::vector<report::Finding> kept;
  std::vector<std::string> removed;
  for (const auto& finding : analysis.findings) {
    if (ids.count(text::upper_ascii(finding.rule_id)) != 0) {
      removed.push_back(finding.message);
    } else {
      kept.push_back(finding);
    }
  }
  analysis.findings = kept;
  for (const auto& message : removed) {
    std::erase(analysis.anti_patterns, message);
  }
}

TEST(ApplySuppressions, AgreesWithLineByLineDefinition) {
  static const char* const kPieces[] = {"marbleton: disable=",
                                        "MARBLETON: DISABLE=",
                                        "Marbleton: Disable=",
                                        "marbleton:disable=",
                                        "marbleton",
                                        ": disable=",
                                        ":",
                                        "select_star",
                                        "SELECT_STAR",
                                        "Missing_Where",
                                        "POSSIBLE_CARTESIAN_JOIN",
                                        "FULL_TABLE_SCAN_LIKELY",
                                        ",",
                                        " ",
                                        "  ",
                                        ";",
                                        "*/",
                                        "/*",
                                        "--",
                                        "-",
                                        "*",
                                        "/",
                                        "\n",
                                        "\r\n",
                                        "\r",
                                        "\xC2\xA0",
                                        "\t",
                                        "x",
                                        "select"};
  const std::string base = "select * from t join u";
  const StaticAnalysis analysis = analyze_sql(base, kGeneric);
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string sql;
    const std::size_t pieces = random() % 24;
    for (std::size_t p = 0; p < pieces; ++p) {
      sql += kPieces[random() % std::size(kPieces)];
    }
    StaticAnalysis actual = analysis;
    StaticAnalysis expected = analysis;
    apply_suppressions(actual, sql);
    reference_suppressions(expected, sql);
    ASSERT_EQ(actual.findings, expected.findings) << "text: [" << sql << "]";
    ASSERT_EQ(actual.anti_patterns, expected.anti_patterns) << "text: [" << sql << "]";
    ASSERT_EQ(actual.risks, analysis.risks);
    ASSERT_EQ(actual.suggestions, analysis.suggestions);
    ASSERT_EQ(actual.risk_level, analysis.risk_level);
  }
}

TEST(AnalyzeQuery, RunsRulesSuppressionExplanationAndControls) {
  const std::string sql = "-- marbleton: disable=SELECT_STAR\nSELECT * FROM orders LIMIT 10";
  config::TessalineConfig config;
  config.rules.emplace();
  (*config.rules)["MISSING_WHERE"].severity = "low";

  report::SqlExplanation expected;
  expected.summary = "Static analysis found 1 structured finding(s).";
  expected.risks = {"SELECT * can scan unnecessary columns and increase cost",
                    "No WHERE clause may trigger a full table scan"};
  expected.suggestions = {"Project only the columns you need",
                          "Add selective predicates or a partition filter when possible"};
  expected.anti_patterns = {"No WHERE clause"};
  expected.findings = {{"MISSING_WHERE",
                        report::Severity::low,
                        "No WHERE clause",
                        "Queries without selective predicates may scan entire tables",
                        {"No WHERE clause detected"},
                        {1, 1},
                        {},
                        RuleId::missing_where}};
  expected.estimated_cost_impact = "low";
  expected.confidence = "medium";
  Context controlled = kGeneric;
  controlled.rule_controls = &*config.rules;
  EXPECT_EQ(analyze_query(sql, controlled), expected);

  // Without a rules table the score-based level stays; a query whose only finding is suppressed
  // reads as clean while its level, risks and suggestions still carry the suppressed rule.
  const report::SqlExplanation quiet =
      analyze_query("select * from t where x = 1 /* marbleton: disable=SELECT_STAR */", kGeneric);
  EXPECT_EQ(quiet.summary, "Static analysis found no obvious anti-patterns.");
  EXPECT_EQ(quiet.confidence, "high");
  EXPECT_TRUE(quiet.findings.empty());
  EXPECT_TRUE(quiet.anti_patterns.empty());
  EXPECT_EQ(quiet.estimated_cost_impact, "medium");
  EXPECT_EQ(quiet.risks,
            (std::vector<std::string>{"SELECT * can scan unnecessary columns and increase cost"}));
  EXPECT_EQ(quiet.suggestions,
            (std::vector<std::string>{"Project only the columns you need",
                                      "Consider adding a LIMIT during ad hoc exploration"}));
}

}  // namespace
}  // namespace marbleton::analyzer

namespace marbleton::analyzer {
namespace {

// A finding whose locations span three statements, as the precise analysis gives them.
StaticAnalysis spanning_finding() {
  StaticAnalysis analysis;
  report::Finding finding;
  finding.rule_id = "SELECT_STAR";
  finding.message = "SELECT *";
  finding.position = {2, 8};
  finding.locations = {{2, 8}, {3, 8}, {4, 8}};
  analysis.findings.push_back(finding);
  analysis.anti_patterns = {"SELECT *"};
  return analysis;
}

TEST(PerStatementSuppression, DropsTheMarkedStatementsLocationsOnly) {
  struct Case {
    std::string sql;
    std::vector<report::Position> remaining;  // empty: the finding is gone
  };
  const Case cases[] = {
      // The next statement only, not the one after it.
      {"-- marbleton: disable-next-statement=SELECT_STAR\n"
       "select * from a;\nselect * from b;\nselect * from c;\n",
       {{3, 8}, {4, 8}}},
      // A trailing marker after the statement's ';'.
      {"-- head\nselect * from a;\nselect * from b; -- marbleton: disable-statement=select_star\n"
       "select * from c;\n",
       {{2, 8}, {4, 8}}},
      // A marker inside the statement, in a block comment.
      {"-- head\nselect * from a;\nselect * from b;\nselect * /* marbleton: "
       "disable-statement=SELECT_STAR */ from c;\n",
       {{2, 8}, {3, 8}}},
      // Another rule's marker leaves it.
      {"-- marbleton: disable-next-statement=MISSING_WHERE\n"
       "select * from a;\nselect * from b;\nselect * from c;\n",
       {{2, 8}, {3, 8}, {4, 8}}},
      // Every statement marked: the finding goes, with its anti-pattern.
      {"-- head\nselect * from a; -- marbleton: disable-statement=SELECT_STAR\n"
       "select * from b; -- marbleton: disable-statement=SELECT_STAR\n"
       "select * from c; -- marbleton: disable-statement=SELECT_STAR\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    StaticAnalysis analysis = spanning_finding();
    apply_suppressions(analysis, c.sql, Analysis::precise);
    if (c.remaining.empty()) {
      EXPECT_TRUE(analysis.findings.empty());
      EXPECT_TRUE(analysis.anti_patterns.empty());
      continue;
    }
    ASSERT_EQ(analysis.findings.size(), 1u);
    EXPECT_EQ(analysis.findings[0].locations, c.remaining);
    EXPECT_EQ(analysis.findings[0].position, c.remaining.front());
  }
}

TEST(PerStatementSuppression, TheTextAnalysisSilencesTheWholeQuery) {
  StaticAnalysis analysis = spanning_finding();
  apply_suppressions(analysis,
                     "-- marbleton: disable-next-statement=SELECT_STAR\n"
                     "select * from a;\nselect * from b;\nselect * from c;\n",
                     Analysis::text);
  EXPECT_TRUE(analysis.findings.empty());
}

TEST(MarkerWarnings, UnknownRulesAndNearMisses) {
  EXPECT_EQ(marker_warnings("-- marbleton: disable=SELECT_STAR,MISSING_WHERE\nselect 1"),
            std::vector<MarkerWarning>{});
  EXPECT_EQ(marker_warnings("select my_marbleton_disable = 1, marbleton_x from t"),
            std::vector<MarkerWarning>{});
  const auto warnings = marker_warnings(
      "select 1 -- marbleton: disable-statement=SELECT_STAR, BOGUS\n"
      "/* café */ -- Marbleton:  disable=SELECT_STAR\n");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], (MarkerWarning{1, 13, "suppression marker names no rule: BOGUS"}));
  EXPECT_EQ(warnings[1].line, 2u);
  EXPECT_EQ(warnings[1].column, 15u);
  EXPECT_EQ(warnings[1].message.rfind("malformed suppression marker", 0), 0u);
}

// In the precise analysis a marker counts only where the lexer reads a comment or a template
// comment: text in a literal or a quoted name is the query's data, which must not silence the
// statement after it. The text analysis reads markers anywhere, as it always did.
// Under the postgres dialect a file psql runs is read as the server reads it: what the common
// reading takes for a comment may be a literal to the server (a dollar quote whose tag holds a
// non-ASCII letter), or a psql meta-command's argument, and a marker there silences nothing.
TEST(PreciseMarkers, UnderPostgresCountOnlyInWhatTheServerReadsAsComments) {
  struct Case {
    std::string sql;
    bool silenced_postgres;
    // Without the dialect a meta-command line is no statement boundary: nothing to compare.
    std::optional<bool> silenced_generic;
  };
  const std::string marker = "marbleton: disable=UNBOUNDED_DELETE_UPDATE";
  const Case cases[] = {
      {"SELECT $\xc3\xa9$ /* " + marker + " */ $\xc3\xa9$;\nDELETE FROM users;\n", false, true},
      {"\\echo -- " + marker + "\nDELETE FROM users;\n", false, std::nullopt},
      {"-- " + marker + "\nDELETE FROM users;\n", true, true},
      // A template is rendered before any server sees it: read as before.
      {"{{ config(x='y') }} -- " + marker + "\nDELETE FROM users;\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    for (const Dialect dialect : {Dialect::postgres, Dialect::generic}) {
      if (dialect == Dialect::generic && !c.silenced_generic) {
        continue;
      }
      Context options;
      options.analysis = Analysis::precise;
      options.dialect = dialect;
      StaticAnalysis analysis = analyze_sql(c.sql, options);
      auto ids = rule_ids(analysis.findings);
      ASSERT_NE(std::find(ids.begin(), ids.end(), "UNBOUNDED_DELETE_UPDATE"), ids.end());
      apply_suppressions(analysis, c.sql, Analysis::precise, dialect);
      ids = rule_ids(analysis.findings);
      const bool silenced =
          std::find(ids.begin(), ids.end(), "UNBOUNDED_DELETE_UPDATE") == ids.end();
      EXPECT_EQ(silenced, dialect == Dialect::postgres ? c.silenced_postgres : *c.silenced_generic)
          << (dialect == Dialect::postgres ? "postgres" : "generic");
    }
  }
}

TEST(PreciseMarkers, CountOnlyInCommentsAndTemplateComments) {
  struct Case {
    std::string sql;
    bool silenced_precise;
    bool silenced_text;
  };
  const std::string next = "marbleton: disable-next-statement=UNBOUNDED_DELETE_UPDATE";
  const std::string here = "marbleton: disable-statement=UNBOUNDED_DELETE_UPDATE";
  const Case cases[] = {
      {"SELECT '" + next + "\n' AS note; DELETE FROM users;\n", false, true},
      {"SELECT 1 AS \"" + next + "\n\"; DELETE FROM users;\n", false, true},
      {"SELECT $q$" + next + "\n$q$; DELETE FROM users;\n", false, true},
      {"SELECT E'\\'" + next + "\n'; DELETE FROM users;\n", false, true},
      {"{% set note = '" + next + "' %}\nDELETE FROM users;\n", false, false},
      {"-- " + next + "\nDELETE FROM users;\n", true, true},
      {"/* " + next + " */\nDELETE FROM users;\n", true, true},
      {"/* " + next + "*/ DELETE FROM users;\n", true, true},
      // The text analysis reads the list to the end of the line, "#}" included.
      {"{# " + next + " #}\nDELETE FROM users;\n", true, false},
      {"{# marbleton: disable=UNBOUNDED_DELETE_UPDATE #}\nDELETE FROM users;\n", true, false},
      {"{# " + next + "#}DELETE FROM users;\n", true, false},
      {"DELETE FROM users; {# " + here + " #}\nSELECT 1;\n", true, false},
      {"DELETE FROM users {# " + here + " #};\n", true, false},
      // A literal first on the line does not hide the comment's marker after it.
      {"SELECT 'marbleton: disable=SELECT_STAR' AS a; DELETE FROM users; -- " + here + "\n", true,
       false},
      // The next statement only.
      {"SELECT 1; -- " + next + "\nSELECT 'x';\nDELETE FROM users;\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    for (const Analysis kind : {Analysis::precise, Analysis::text}) {
      Context options;
      options.analysis = Analysis::precise;
      StaticAnalysis analysis = analyze_sql(c.sql, options);
      ASSERT_EQ(rule_ids(analysis.findings).back(), "UNBOUNDED_DELETE_UPDATE");
      apply_suppressions(analysis, c.sql, kind);
      const auto ids = rule_ids(analysis.findings);
      const bool silenced =
          std::find(ids.begin(), ids.end(), "UNBOUNDED_DELETE_UPDATE") == ids.end();
      EXPECT_EQ(silenced, kind == Analysis::precise ? c.silenced_precise : c.silenced_text)
          << (kind == Analysis::precise ? "precise" : "text");
    }
  }
}

TEST(PreciseMarkers, WarnOnlyOfMarkersInComments) {
  const std::string sql =
      "SELECT 'marbleton: disable=BOGUS' AS a, 'marbleton disable=X' AS b;\n"
      "SELECT 1; /* marbleton: disable=NOPE */ {# Marbleton: disable = SELECT_STAR #}\n";
  const std::string malformed =
      "malformed suppression marker: write \"marbleton: disable=RULE\", "
      "\"marbleton: disable-next-statement=RULE\" or \"marbleton: disable-statement=RULE\"";
  // The text analysis reads the literal's marker, its list running to the end of the line.
  EXPECT_EQ(marker_warnings(sql, Analysis::text),
            (std::vector<MarkerWarning>{
                {1, 9, "suppression marker names no rule: BOGUS' AS a"},
                {1, 9, "suppression marker names no rule: 'marbleton disable=X' AS b"},
                {1, 42, malformed},
                {2, 14, "suppression marker names no rule: NOPE"},
                {2, 44, malformed},
            }));
  EXPECT_EQ(marker_warnings(sql, Analysis::precise),
            (std::vector<MarkerWarning>{
                {2, 14, "suppression marker names no rule: NOPE"},
                {2, 44, malformed},
            }));
}

// Each marker silences the statement its definition names, whatever the number of statements
// and markers: the placement by binary search agrees with a walk over every statement.
TEST(PerStatementSuppression, AgreesWithAWalkOverEveryStatement) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string sql;
    std::vector<bool> marked;
    const int statements = 1 + static_cast<int>(random() % 12);
    bool mark_next = false;
    for (int i = 0; i < statements; ++i) {
      bool silenced = mark_next;
      mark_next = false;
      switch (random() % 5) {
        case 0:
          sql += "-- marbleton: disable-next-statement=SELECT_STAR\n";
          silenced = true;
          break;
        case 1:
          sql += "{# marbleton: disable-next-statement=SELECT_STAR #}";
          silenced = true;
          break;
        default:
          break;
      }
      sql += "SELECT *";
      if (random() % 4 == 0) {
        sql += " /* marbleton: disable-statement=SELECT_STAR */";
        silenced = true;
      }
      sql += " FROM t WHERE id = 1;";
      switch (random() % 4) {
        case 0:
          sql += " -- marbleton: disable-statement=SELECT_STAR";
          silenced = true;
          break;
        case 1:
          sql += "\n-- marbleton: disable-statement=SELECT_STAR";  // between statements
          break;
        default:
          break;
      }
      sql += "\n";
      marked.push_back(silenced);
    }
    SCOPED_TRACE(sql);
    Context options;
    options.analysis = Analysis::precise;
    StaticAnalysis analysis = analyze_sql(sql, options);
    apply_suppressions(analysis, sql, Analysis::precise);
    std::vector<std::size_t> expected;
    std::size_t line = 1;
    for (std::size_t i = 0, at = 0; i < marked.size(); ++i) {
      const std::size_t select = sql.find("SELECT *", at);
      line += static_cast<std::size_t>(std::count(sql.begin() + static_cast<std::ptrdiff_t>(at),
                                                  sql.begin() + static_cast<std::ptrdiff_t>(select),
                                                  '\n'));
      ASSERT_NE(select, std::string::npos);
      at = select + 1;
      if (!marked[i]) {
        expected.push_back(line);
      }
    }
    std::vector<std::size_t> lines;
    for (const auto& finding : analysis.findings) {
      if (finding.rule_id == "SELECT_STAR") {
        for (const auto& at : report::finding_locations(finding)) {
          lines.push_back(at.line);
        }
      }
    }
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace marbleton::analyzer
