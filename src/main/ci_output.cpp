#include "main/ci_output.h"

#include <set>
#include <variant>

#include "analyzer/catalogue.h"
#include "analyzer/rules.h"
#include "cli/cli.h"
#include "sys/files.h"
#include "text/terminal.h"

namespace marbleton {

namespace {

std::size_t fixed_count(const report::Baseline& baseline, const CiFindings& findings) {
  std::set<std::string> looked_at;
  for (const std::string& path : findings.paths) {
    looked_at.insert(report::baseline_path(path));
  }
  // A recorded entry is still there when a current finding matches it by either fingerprint.
  report::Baseline still_there;
  for (const auto& located : findings.current) {
    for (report::BaselineEntry& entry : report::baseline_entries(located)) {
      still_there.insert(std::move(entry));
    }
    report::BaselineEntry entry = report::baseline_entry(located);
    entry.fingerprint = located.legacy_fingerprint;
    entry.version = 1;
    still_there.insert(std::move(entry));
  }
  std::size_t fixed = 0;
  for (const auto& entry : baseline) {
    if (looked_at.contains(entry.path) && !still_there.contains(entry)) {
      ++fixed;
    }
  }
  return fixed;
}

}  // namespace

std::vector<report::RuleDescriptor> rule_descriptors(analyzer::Dialect dialect) {
  std::vector<report::RuleDescriptor> rules;
  for (const analyzer::RuleInfo& rule : analyzer::rule_catalogue()) {
    // The migration rules come last in the table, so every other rule keeps its index.
    if (rule.dialect == analyzer::Dialect::postgres && dialect != analyzer::Dialect::postgres) {
      continue;
    }
    rules.push_back({std::string(rule.rule_id), analyzer::catalogue_message(rule),
                     std::string(rule.why_it_matters), std::string(rule.suggestion),
                     rule.severity});
  }
  return rules;
}

Result<std::optional<report::Baseline>> load_baseline(const cli::Args& args) {
  if (!args.baseline) {
    return std::optional<report::Baseline>();
  }
  auto text = sys::read_text_file(*args.baseline);
  if (!text) {
    return fail("failed to read baseline " + *args.baseline + ": " + text.error().message);
  }
  auto baseline = report::parse_baseline(*text);
  if (!baseline) {
    return fail("failed to read baseline " + *args.baseline + ": " + baseline.error().message);
  }
  return std::optional<report::Baseline>(std::move(*baseline));
}

std::vector<report::LocatedFinding> without_baseline(
    std::vector<report::LocatedFinding> findings, const std::optional<report::Baseline>& baseline) {
  if (!baseline) {
    return findings;
  }
  // A finding some of whose locations are recorded shows only the others.
  std::vector<report::LocatedFinding> out;
  for (const report::LocatedFinding& located : findings) {
    if (auto rest = report::baseline_remainder(*baseline, located)) {
      out.push_back(std::move(*rest));
    }
  }
  return out;
}

Result<int> finish_ci_run(const cli::Args& args, analyzer::Dialect dialect,
                          const std::optional<report::Baseline>& baseline,
                          const CiFindings& findings, std::ostream& out, std::ostream& err,
                          const std::function<void()>& print_report, int gate) {
  if (args.write_baseline) {
    // Replaced whole or not at all, and never through a symbolic link a repository may carry.
    auto written =
        sys::write_file_atomically(*args.write_baseline, report::write_baseline(findings.current));
    if (!written) {
      return fail("failed to write baseline " + *args.write_baseline + ": " +
                  written.error().message);
    }
    err << "Wrote " << findings.current.size() << " finding(s) to baseline " << *args.write_baseline
        << "\n";
    return 0;
  }
  if (baseline) {
    if (const std::size_t fixed = fixed_count(*baseline, findings); fixed > 0) {
      err << "Baseline: " << fixed << " recorded finding(s) fixed\n";
    }
  }
  std::string policy_notice;
  for (const std::string& line : findings.policy_lines) {
    policy_notice += (policy_notice.empty() ? "" : "\n") + line;
  }
  if (!args.format) {
    print_report();
  } else if (*args.format == cli::OutputFormat::sarif) {
    out << report::write_sarif(findings.shown, rule_descriptors(dialect), cli::program_version(),
                               report::kSarifMaxResults, policy_notice);
  } else if (*args.format == cli::OutputFormat::compact) {
    for (const std::string& line : findings.policy_lines) {
      err << text::escape_terminal_controls("Gate policy: " + line) << "\n";
    }
    out << report::render_compact(findings.shown);
  } else {
    // First, where GitHub shows it before any annotation is cut off.
    if (!policy_notice.empty()) {
      out << "::warning title=" << report::escape_command_property("marbleton gate policy")
          << "::" << report::escape_command_data(policy_notice) << "\n";
    }
    out << report::render_github_commands(findings.shown);
  }
  return gate;
}

}  // namespace marbleton
