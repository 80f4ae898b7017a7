#include "main/default_review.h"

#include <functional>
#include <iterator>
#include <optional>
#include <variant>

#include "analyzer/locate.h"
#include "analyzer/pg_migration.h"
#include "analyzer/rules.h"
#include "analyzer/suppress.h"
#include "main/ci_output.h"
#include "providers/factory.h"
#include "repo/git.h"
#include "repo/includes.h"
#include "repo/paths.h"
#include "repo/walk.h"
#include "review/pipeline.h"
#include "sys/files.h"
#include "sys/parallel.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace marbleton {

namespace {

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
    auto text = read_named_input(*args.file);
    if (!text) {
      return InputError{text.error().message};
    }
    return FileInput{*args.file, std::move(*text)};
  }
  return DirInput{*args.dir};
}

providers::ProviderKind provider_of(cli::ProviderKind kind) {
  return kind == cli::ProviderKind::local ? providers::ProviderKind::local
                                          : providers::ProviderKind::openai;
}

review::ExplainOptions explain_options(const CommandContext& context, bool static_only) {
  return {context.settings.analysis_context(), static_only};
}

// The model service the command line names, configured from the run's environment.
providers::ProviderFactory provider_factory(const CommandContext& context) {
  return [&context] {
    return providers::make_provider(provider_of(context.args.provider), context.env);
  };
}

// The CI forms and the baseline of a review: `explanation` of the file at the location `path`
// (empty for --sql), whose text is `sql`, loses the findings the baseline records; its findings are
// placed into `found`.
void place_findings(report::SqlExplanation& explanation, const std::string& path,
                    std::string_view sql, const std::optional<report::Baseline>& baseline,
                    analyzer::Dialect dialect, CiFindings& found) {
  std::vector<report::LocatedFinding> located =
      analyzer::locate_findings(path, sql, explanation.findings, dialect);
  if (baseline) {
    report::drop_baseline_findings(explanation, located, *baseline);
  }
  found.paths.push_back(report::location_path(path));
  std::vector<report::LocatedFinding> shown = without_baseline(located, baseline);
  std::move(shown.begin(), shown.end(), std::back_inserter(found.shown));
  std::move(located.begin(), located.end(), std::back_inserter(found.current));
}

// Where CI output places a reviewed file.
using LocationOf = std::function<std::string(const std::string& path)>;

// Locations relative to the repository top (the working directory outside a repository), as
// CI systems resolve them and as a baseline must record them to match from any directory;
// asked of git only when the run prints CI output.
Result<LocationOf> ci_locations(const CommandContext& context) {
  if (!wants_ci(context.args)) {
    return LocationOf([](const std::string& path) { return report::location_path(path); });
  }
  auto cwd = repo::current_dir();
  if (!cwd) {
    return tl::unexpected(cwd.error());
  }
  std::string root = repo::location_root(*cwd, context.run_process);
  return LocationOf([cwd = std::move(*cwd), root = std::move(root)](const std::string& path) {
    return repo::relative_location(path, cwd, root);
  });
}

// Files psql runs (the postgres dialect) are reviewed with what they include, read from disk
// below the repository's top (the working directory outside a repository); a NUL byte in one
// ends the review.
class FileIncludes {
 public:
  static Result<FileIncludes> of(const CommandContext& context) {
    FileIncludes out;
    if (context.settings.dialect != analyzer::Dialect::postgres) {
      return out;
    }
    auto cwd = repo::current_dir();
    if (!cwd) {
      return tl::unexpected(cwd.error());
    }
    out.cwd_ = std::move(*cwd);
    out.root_ = repo::location_root(out.cwd_, context.run_process);
    out.reader_.emplace(out.root_);
    return out;
  }

  // The options for the file at `path` (empty for --sql; "-" for standard input), whose name
  // `name` keeps; fails on a NUL byte in `sql`.
  Result<review::ExplainOptions> options(review::ExplainOptions options, const std::string& path,
                                         std::string_view sql, std::string& name) const {
    if (!reader_) {
      return options;
    }
    const std::string shown = path.empty()                  ? "--sql"
                              : path == sys::kStandardInput ? std::string(sys::kStandardInputName)
                                                            : repo::shown_path(path);
    if (auto checked = repo::refuse_nul_byte(shown, sql); !checked) {
      return tl::unexpected(checked.error());
    }
    name = path.empty() || path == sys::kStandardInput ? "" : repo::include_name(path, cwd_, root_);
    options.analyze.includes = &*reader_;
    options.analyze.path = name;
    return options;
  }

 private:
  std::string cwd_;
  std::string root_;
  std::optional<repo::DiskIncludes> reader_;
};

Result<int> review_text(const CommandContext& context, std::string_view sql,
                        const std::optional<std::string>& file_path, std::ostream& out,
                        std::ostream& err) {
  auto baseline = load_baseline(context.args);
  if (!baseline) {
    return tl::unexpected(baseline.error());
  }
  auto includes = FileIncludes::of(context);
  if (!includes) {
    return tl::unexpected(includes.error());
  }
  std::string name;
  auto options = includes->options(explain_options(context, context.settings.static_only),
                                   file_path.value_or(""), sql, name);
  if (!options) {
    return tl::unexpected(options.error());
  }
  auto explanation = review::review_sql(sql, *options, context.config, provider_factory(context));
  if (!explanation) {
    return tl::unexpected(explanation.error());
  }
  const std::string where = file_path ? repo::shown_path(*file_path) : "--sql";
  err << analyzer::marker_warning_text(where, sql, context.settings.analysis_context().analysis,
                                       context.settings.analysis_context().dialect)
      << analyzer::body_warning_text(where, sql, context.settings.analysis_context().dialect);
  CiFindings found;
  if (wants_ci(context.args)) {
    // A file is placed as a directory review places its files, so that SARIF never carries a
    // runner's absolute path; standard input and --sql have no place in the repository.
    std::string location = file_path.value_or("");
    if (file_path && *file_path != sys::kStandardInput) {
      auto location_of = ci_locations(context);
      if (!location_of) {
        return tl::unexpected(location_of.error());
      }
      location = (*location_of)(*file_path);
    }
    place_findings(*explanation, location, sql, *baseline, context.settings.dialect, found);
  }
  if (file_path && explanation->summary == report::kStaticSummaryNone) {
    explanation->summary = "Static analysis for " + repo::shown_path(*file_path);
  }
  const bool tripped =
      context.settings.fail_on && fail_on_tripped(explanation->findings, *context.settings.fail_on);
  return finish_ci_run(
      context.args, context.settings.dialect, *baseline, found, out, err,
      [&] {
        if (context.args.json) {
          out << report::write_explanation_json(*explanation);
        } else {
          out << report::render_explanation_text(*explanation);
        }
      },
      tripped ? 1 : 0);
}

// Reads one file of a multi-file review. Returns the file's text, or its error as the review
// should report it.
using FileReader = std::function<Result<std::string>(const std::string& path)>;

// One file of a multi-file review with its findings placed (only when the run asks for it).
struct DirFileResult {
  DirFileReport report;
  CiFindings found;
  // The file's marker warnings, ready to print.
  std::string warnings;
};

// The static review of `files` in their order, reported like a directory review; the gate
// `fail_on`, when set, decides the status once everything is printed.
Result<int> review_files(const CommandContext& context, const std::vector<std::string>& files,
                         const FileReader& read_file, const LocationOf& location_of,
                         std::optional<cli::RiskLevel> fail_on, std::ostream& out,
                         std::ostream& err) {
  auto baseline = load_baseline(context.args);
  if (!baseline) {
    return tl::unexpected(baseline.error());
  }
  const review::ExplainOptions options = explain_options(context, true);
  auto includes = FileIncludes::of(context);
  if (!includes) {
    return tl::unexpected(includes.error());
  }
  const bool ci = wants_ci(context.args);
  auto results = sys::ordered_parallel_map<Result<DirFileResult>>(
      files.size(), [&](std::size_t i) -> Result<DirFileResult> {
        const std::string& path = files[i];
        auto text = read_file(path);
        if (!text) {
          return tl::unexpected(text.error());
        }
        std::string name;
        auto file_options = includes->options(options, path, *text, name);
        if (!file_options) {
          return tl::unexpected(file_options.error());
        }
        auto explanation =
            review::review_sql(*text, *file_options, context.config, provider_factory(context));
        if (!explanation) {
          return tl::unexpected(explanation.error());
        }
        CiFindings found;
        if (ci) {
          place_findings(*explanation, location_of(path), *text, *baseline,
                         context.settings.dialect, found);
        }
        return DirFileResult{
            DirFileReport{path, std::move(explanation->summary),
                          std::move(explanation->estimated_cost_impact),
                          std::move(explanation->findings), std::move(explanation->suggestions)},
            std::move(found),
            analyzer::marker_warning_text(repo::shown_path(path), *text, options.analyze.analysis,
                                          options.analyze.dialect) +
                analyzer::body_warning_text(repo::shown_path(path), *text,
                                            options.analyze.dialect)};
      });
  std::vector<DirFileReport> reports;
  reports.reserve(results.size());
  CiFindings found;
  bool tripped = false;
  for (auto& result : results) {
    if (!result) {
      return tl::unexpected(result.error());
    }
    if (fail_on && fail_on_tripped(result->report.findings, *fail_on)) {
      tripped = true;
    }
    err << result->warnings;
    reports.push_back(std::move(result->report));
    CiFindings& file = result->found;
    std::move(file.current.begin(), file.current.end(), std::back_inserter(found.current));
    std::move(file.shown.begin(), file.shown.end(), std::back_inserter(found.shown));
    std::move(file.paths.begin(), file.paths.end(), std::back_inserter(found.paths));
  }
  return finish_ci_run(
      context.args, context.settings.dialect, *baseline, found, out, err,
      [&] {
        out << (context.args.json ? write_dir_report_json(reports) : render_dir_report(reports));
      },
      tripped ? 1 : 0);
}

Result<int> review_dir(const CommandContext& context, const std::string& dir, std::ostream& out,
                       std::ostream& err) {
  const std::string pattern = context.config.glob ? *context.config.glob : context.args.glob;
  auto files = repo::collect_sql_files(dir, pattern);
  if (!files) {
    return tl::unexpected(files.error());
  }
  const FileReader read_file = [](const std::string& path) -> Result<std::string> {
    auto text = sys::read_text_file(path);
    if (!text) {
      // One unreadable file among thousands: the message says which.
      return fail(repo::shown_path(path) + ": " + text.error().message);
    }
    return text;
  };
  auto location_of = ci_locations(context);
  if (!location_of) {
    return tl::unexpected(location_of.error());
  }
  return review_files(context, *files, read_file, *location_of, context.settings.fail_on, out, err);
}

}  // namespace

bool fail_on_tripped(const std::vector<report::Finding>& findings, cli::RiskLevel fail_on) {
  const int worst = level::rank(report::worst_severity(findings));
  return worst > 0 && worst >= level::rank(fail_on);
}

std::string render_dir_report(const std::vector<DirFileReport>& reports) {
  std::string out = "\nScanned " + std::to_string(reports.size()) + " SQL file(s)\n";
  for (const auto& report : reports) {
    out += "\n" + repo::shown_path(report.path) + "\n";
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
    item["path"] = text::utf8_lossy(report.path);
    if (auto escaped = repo::escaped_path_for_json(report.path)) {
      item["path_escaped"] = *escaped;
    }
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
    return review_text(context, inline_sql->sql, std::nullopt, out, err);
  }
  if (auto* file = std::get_if<FileInput>(&source)) {
    return review_text(context, file->text, file->path, out, err);
  }
  return review_dir(context, std::get<DirInput>(source).path, out, err);
}

Result<int> run_check(const cli::Check& command, const CommandContext& context, std::ostream& out,
                      std::ostream& err) {
  // Standard input is read once, before the workers start, however often "-" is named.
  std::optional<Result<std::string>> standard_input;
  for (const auto& path : command.files) {
    if (path == sys::kStandardInput && !standard_input) {
      standard_input = sys::read_text_input(path);
    }
  }
  // Several files: the error names the one that could not be read.
  const FileReader read_file = [&](const std::string& path) -> Result<std::string> {
    auto sql = path == sys::kStandardInput ? *standard_input : sys::read_text_file(path);
    if (!sql) {
      return fail("failed to read " + repo::shown_path(path) + ": " + sql.error().display());
    }
    return sql;
  };
  const std::optional<cli::RiskLevel> fail_on =
      command.fail_on ? command.fail_on : context.settings.fail_on;
  // Standard input has no place in the repository; it is shown as "-".
  auto location_of = ci_locations(context);
  if (!location_of) {
    return tl::unexpected(location_of.error());
  }
  const LocationOf located = [&](const std::string& path) {
    return path == sys::kStandardInput ? std::string(sys::kStandardInput) : (*location_of)(path);
  };
  return review_files(context, command.files, read_file, located, fail_on, out, err);
}

}  // namespace marbleton
