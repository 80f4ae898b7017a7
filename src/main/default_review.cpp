#include "main/default_review.h"

#include <optional>
#include <variant>

#include "analyzer/rules.h"
#include "repo/walk.h"
#include "review/pipeline.h"
#include "sys/files.h"
#include "sys/parallel.h"
#include "text/terminal.h"

namespace marbleton {

namespace {

constexpr const char* kNoFindingsSummary = "Static analysis found no obvious anti-patterns.";

struct InlineInput {
  std::string sql;
};
struct FileInput {
  std::string path;
  std::string text;
};
struct DirInput {
  std::string path;
};
using InputSource = std::variant<InlineInput, FileInput, DirInput>;

// The two input errors of the default review are printed bare and end the run with status 2.
struct InputError {
  std::string message;
};

std::variant<InputSource, InputError> gather_input(const cli::Args& args) {
  int given = (args.sql ? 1 : 0) + (args.file ? 1 : 0) + (args.dir ? 1 : 0);
  if (given != 1) {
    return InputError{"Provide exactly one of --sql, --file, or --dir"};
  }
  if (args.sql) {
    return InlineInput{*args.sql};
  }
  if (args.file) {
    auto text = sys::read_text_file(*args.file);
    if (!text) {
      return InputError{text.error().message};
    }
    return FileInput{*args.file, std::move(*text)};
  }
  return DirInput{*args.dir};
}

review::ExplainOptions explain_options(const CommandContext& context, bool static_only) {
  return {context.settings.analyze_options(), static_only, context.args.provider};
}

Result<int> review_text(const CommandContext& context, std::string_view sql,
                        const std::optional<std::string>& file_path, std::ostream& out) {
  auto explanation = review::review_sql(sql, explain_options(context, context.settings.static_only),
                                        context.config, context.env);
  if (!explanation) {
    return tl::unexpected(explanation.error());
  }
  if (file_path && explanation->summary == kNoFindingsSummary) {
    explanation->summary = "Static analysis for " + *file_path;
  }
  if (context.args.json) {
    out << report::write_explanation_json(*explanation);
  } else {
    out << report::render_explanation_text(*explanation);
  }
  if (context.settings.fail_on &&
      fail_on_tripped(explanation->findings, *context.settings.fail_on)) {
    return 1;
  }
  return 0;
}

Result<int> review_dir(const CommandContext& context, const std::string& dir, std::ostream& out) {
  const std::string pattern = context.config.glob ? *context.config.glob : context.args.glob;
  auto files = repo::collect_sql_files(dir, pattern);
  if (!files) {
    return tl::unexpected(files.error());
  }
  const review::ExplainOptions options = explain_options(context, true);
  auto results = sys::ordered_parallel_map<Result<DirFileReport>>(
      files->size(), [&](std::size_t i) -> Result<DirFileReport> {
        const std::string& path = (*files)[i];
        auto text = sys::read_text_file(path);
        if (!text) {
          // One unreadable file among thousands: the message says which.
          return fail(path + ": " + text.error().message);
        }
        auto explanation = review::review_sql(*text, options, context.config, context.env);
        if (!explanation) {
          return tl::unexpected(explanation.error());
        }
        return DirFileReport{path, std::move(explanation->summary),
                             std::move(explanation->estimated_cost_impact),
                             std::move(explanation->findings), std::move(explanation->suggestions)};
      });
  std::vector<DirFileReport> reports;
  reports.reserve(results.size());
  bool tripped = false;
  for (auto& result : results) {
    if (!result) {
      return tl::unexpected(result.error());
    }
    if (context.settings.fail_on && fail_on_tripped(result->findings, *context.settings.fail_on)) {
      tripped = true;
    }
    reports.push_back(std::move(*result));
  }
  out << (context.args.json ? write_dir_report_json(reports) : render_dir_report(reports));
  return tripped ? 1 : 0;
}

}  // namespace

bool fail_on_tripped(const std::vector<report::Finding>& findings, cli::RiskLevel fail_on) {
  int worst = 0;
  for (const auto& finding : findings) {
    worst = std::max(worst, report::severity_rank(finding.severity));
  }
  return worst > 0 && worst >= cli::risk_level_rank(fail_on);
}

std::string render_dir_report(const std::vector<DirFileReport>& reports) {
  std::string out = "\nScanned " + std::to_string(reports.size()) + " SQL file(s)\n";
  for (const auto& report : reports) {
    out += "\n" + report.path + "\n";
    out += "  Estimated Cost Impact: " + report.estimated_cost_impact + "\n";
    for (const auto& finding : report.findings) {
      out += std::string("  - [") + report::severity_label(finding.severity) + "] " +
             finding.rule_id + ": " + finding.message + "\n";
    }
  }
  return out;
}

std::string write_dir_report_json(const std::vector<DirFileReport>& reports) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& report : reports) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["path"] = report.path;
    item["summary"] = report.summary;
    item["estimated_cost_impact"] = report.estimated_cost_impact;
    item["findings"] = nlohmann::ordered_json::array();
    for (const auto& finding : report.findings) {
      item["findings"].push_back(report::finding_to_json(finding));
    }
    item["suggestions"] = report.suggestions;
    array.push_back(std::move(item));
  }
  return report::pretty_json(array);
}

Result<int> run_default_review(const CommandContext& context, std::ostream& out,
                               std::ostream& err) {
  auto input = gather_input(context.args);
  if (auto* input_error = std::get_if<InputError>(&input)) {
    err << text::escape_terminal_controls(input_error->message) << "\n";
    return 2;
  }
  auto& source = std::get<InputSource>(input);
  if (auto* inline_sql = std::get_if<InlineInput>(&source)) {
    return review_text(context, inline_sql->sql, std::nullopt, out);
  }
  if (auto* file = std::get_if<FileInput>(&source)) {
    return review_text(context, file->text, file->path, out);
  }
  return review_dir(context, std::get<DirInput>(source).path, out);
}

}  // namespace marbleton
