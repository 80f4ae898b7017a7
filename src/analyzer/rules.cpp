#include "analyzer/rules.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "analyzer/pg_bodies.h"
#include "analyzer/pg_migration.h"
#include "analyzer/precise_rules.h"
#include "analyzer/psql_layer.h"
#include "analyzer/text_rules.h"
#include "sql/psql_script.h"

namespace marbleton::analyzer {

namespace {

using report::Severity;

bool before(const RuleHit& a, const RuleHit& b) {
  return a.position.line != b.position.line ? a.position.line < b.position.line
                                            : a.position.column < b.position.column;
}

// The statements that DO blocks and routine bodies run answer the precise rules as if they were
// written where the bodies hold them; those of routines the text never calls answer at LOW, as
// the one rule that says so. The hits stay in text order.
void add_embedded_hits(const std::vector<EmbeddedStatement>& embedded, const Context& options,
                       sql::Quoting quoting, RuleHits& hits) {
  for (const EmbeddedStatement& statement : embedded) {
    const RuleHits inner = evaluate_precise_rules(statement.text, options, quoting);
    for (const RuleHit& hit : inner.hits) {
      const Dialect dialect = rule_info(hit.rule).dialect;
      if (dialect != Dialect::generic && dialect != options.dialect) {
        continue;
      }
      hits.hits.push_back(RuleHit{statement.runs ? hit.rule : RuleId::pg_uncalled_routine_hazard,
                                  bodies::in_file(statement.at, hit.position)});
    }
    if (statement.runs) {
      hits.joins = std::max(hits.joins, inner.joins);
    }
  }
  std::stable_sort(hits.hits.begin(), hits.hits.end(), before);
}

// One place per rule: a statement in an uncalled routine that several rules flag is one place
// of the rule that reports them all.
void drop_repeated_places(std::vector<RuleHit>& hits) {
  std::vector<RuleHit> uncalled;
  std::erase_if(hits, [&](const RuleHit& hit) {
    if (hit.rule != RuleId::pg_uncalled_routine_hazard) {
      return false;
    }
    uncalled.push_back(hit);
    return true;
  });
  std::stable_sort(uncalled.begin(), uncalled.end(), before);
  uncalled.erase(std::unique(uncalled.begin(), uncalled.end()), uncalled.end());
  hits.insert(hits.end(), uncalled.begin(), uncalled.end());
}

// The rules over a file psql runs: the precise rules and the migration detector read the text
// the server reads (meta-commands out, psql's statement ends, the file's own
// standard_conforming_strings), the text probes keep reading the file as written, and psql's own
// layer adds its findings.
// The files included so far by one analysis: each is reviewed once, and one that includes
// itself, directly or through others, is refused as psql would loop on it.
struct IncludeWalk {
  std::vector<std::string> open;  // the files being read, the analysed one first
  std::set<std::string> reviewed;
};

// Deeper nesting than this is refused: no migration needs it, and psql itself stops at 16.
constexpr std::size_t kMaxIncludeDepth = 16;

RuleHits psql_file_hits(std::string_view sql, const sql::PsqlScript& script, const Context& options,
                        IncludeWalk& walk) {
  RuleHits hits = options.analysis == Analysis::precise
                      ? evaluate_precise_rules(script.text, options, sql::Quoting::postgres)
                      : evaluate_text_rules(sql, options);
  const MigrationResult migration =
      read_migration(script.text, MigrationReading{sql::Quoting::postgres, true});
  if (options.analysis == Analysis::precise && !migration.embedded.empty()) {
    add_embedded_hits(migration.embedded, options, sql::Quoting::postgres, hits);
  }
  hits.hits.insert(hits.hits.end(), migration.hits.begin(), migration.hits.end());
  if (!migration.embedded.empty()) {
    drop_repeated_places(hits.hits);
  }
  // An included file is reviewed in place: what it fires, it fires at the include, once a rule.
  const IncludeJudge judge = [&](const sql::MetaCommand& command, report::Position at,
                                 std::vector<RuleHit>& out) {
    const auto refuse = [&] {
      out.push_back(RuleHit{RuleId::psql_include, at});
    };
    const std::optional<std::string> name = included_name(command);
    if (options.includes == nullptr || !name) {
      refuse();
      return;
    }
    const bool relative = command.name == "ir" || command.name == "include_relative";
    Result<IncludedFile> file = options.includes->read(walk.open.back(), *name, relative);
    if (!file || walk.open.size() > kMaxIncludeDepth ||
        std::find(walk.open.begin(), walk.open.end(), file->path) != walk.open.end()) {
      refuse();
      return;
    }
    if (!walk.reviewed.insert(file->path).second) {
      return;
    }
    const sql::PsqlScript included = sql::read_psql_script(file->text);
    if (included.nul) {
      refuse();
      return;
    }
    walk.open.push_back(file->path);
    const RuleHits inner = psql_file_hits(file->text, included, options, walk);
    walk.open.pop_back();
    std::array<std::optional<RuleHit>, kRuleCount> by_rule{};
    for (const RuleHit& hit : inner.hits) {
      std::optional<RuleHit>& kept = by_rule[static_cast<std::size_t>(hit.rule)];
      if (!kept) {
        kept = RuleHit{hit.rule, at};
      }
      kept->high = kept->high || hit.high;
    }
    for (const std::optional<RuleHit>& hit : by_rule) {
      if (hit) {
        out.push_back(*hit);
      }
    }
  };
  const std::vector<RuleHit> psql = psql_layer_hits(sql, script, judge);
  hits.hits.insert(hits.hits.end(), psql.begin(), psql.end());
  return hits;
}

StaticAnalysis analyze_psql_file(std::string_view sql, const sql::PsqlScript& script,
                                 const Context& options) {
  IncludeWalk walk;
  walk.open.emplace_back(options.path);
  walk.reviewed.emplace(options.path);
  RuleHits hits = psql_file_hits(sql, script, options, walk);
  // An included file's hits stand at its include, among the file's own: each rule's places in
  // text order.
  std::stable_sort(hits.hits.begin(), hits.hits.end(), [](const RuleHit& a, const RuleHit& b) {
    return std::pair{a.position.line, a.position.column} <
           std::pair{b.position.line, b.position.column};
  });
  return findings_from_hits(hits, options);
}

}  // namespace

StaticAnalysis analyze_sql(std::string_view sql, const Context& options) {
  if (options.dialect == Dialect::postgres) {
    // A file psql runs is read as psql and the server read it; a template (a dbt model) is
    // rendered before any server sees it, and is read template-first.
    const sql::PsqlScript script = sql::read_psql_script(sql);
    if (!script.template_block) {
      return analyze_psql_file(sql, script, options);
    }
  }
  RuleHits hits = options.analysis == Analysis::precise ? evaluate_precise_rules(sql, options)
                                                        : evaluate_text_rules(sql, options);
  // The migration rules are read by their own detector on the SQL lexer's tokens, under either
  // analysis: the text probes cannot tell a CONCURRENTLY in a comment from one in the statement.
  if (options.dialect == Dialect::postgres) {
    // Only template files get here: they are read template-first, in the common reading.
    const MigrationResult migration =
        read_migration(sql, MigrationReading{sql::Quoting::common, true});
    if (options.analysis == Analysis::precise && !migration.embedded.empty()) {
      add_embedded_hits(migration.embedded, options, sql::Quoting::common, hits);
    }
    hits.hits.insert(hits.hits.end(), migration.hits.begin(), migration.hits.end());
    if (!migration.embedded.empty()) {
      drop_repeated_places(hits.hits);
    }
  }
  return findings_from_hits(hits, options);
}

report::SqlExplanation static_explanation(const StaticAnalysis& analysis) {
  return static_explanation(StaticAnalysis(analysis));
}

report::SqlExplanation static_explanation(StaticAnalysis&& analysis) {
  report::SqlExplanation explanation;
  explanation.summary = report::static_summary(analysis.findings.size());
  explanation.confidence =
      level::name(analysis.findings.empty() ? level::Level::high : level::Level::medium);
  explanation.risks = std::move(analysis.risks);
  explanation.suggestions = std::move(analysis.suggestions);
  explanation.anti_patterns = std::move(analysis.anti_patterns);
  explanation.findings = std::move(analysis.findings);
  explanation.estimated_cost_impact = level::name(analysis.risk_level);
  return explanation;
}

void apply_rule_controls(report::SqlExplanation& explanation,
                         const config::TessalineConfig& config) {
  apply_rule_controls(explanation, config.rules ? &*config.rules : nullptr);
}

void apply_rule_controls(report::SqlExplanation& explanation,
                         const std::unordered_map<std::string, config::RuleControl>* controls) {
  if (controls == nullptr) {
    return;
  }
  auto control_for = [&](const std::string& rule_id) -> const config::RuleControl* {
    const auto it = controls->find(rule_id);
    return it == controls->end() ? nullptr : &it->second;
  };

  auto disabled = [](const config::RuleControl* control) {
    return control != nullptr && control->enabled.has_value() && !*control->enabled;
  };
  for (auto& finding : explanation.findings) {
    const config::RuleControl* control = control_for(finding.rule_id);
    if (!disabled(control) && control != nullptr && control->severity.has_value()) {
      if (const auto wanted = level::parse_known(*control->severity)) {
        finding.severity = *wanted;
      }
    }
  }
  report::remove_findings(explanation.findings, explanation.anti_patterns, [&](std::size_t i) {
    return disabled(control_for(explanation.findings[i].rule_id));
  });

  // Without findings (or with only unknown ones) the cost impact is low.
  const Severity worst = report::worst_severity(explanation.findings);
  explanation.estimated_cost_impact =
      level::name(worst == Severity::unknown ? level::Level::low : worst);
}

}  // namespace marbleton::analyzer
