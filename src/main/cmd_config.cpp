#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/catalogue.h"
#include "level/level.h"
#include "main/commands.h"
#include "pg/psql.h"
#include "sys/new_file.h"

// The configuration commands: `config` shows what a run would use and why, so that CI can check
// a configuration in one step; `init` starts a project's file.
namespace marbleton {

namespace {

// The file `init` writes. The precise analysis is its default: no earlier behaviour of a file
// that did not exist can depend on the text heuristics.
constexpr std::string_view kInitialConfig =
    R"(# marbleton.toml: the settings of every marbleton run in this directory and below it, up to
# the repository top. `marbleton config` shows what is in effect and where each setting comes
# from; the command line wins over this file.

# The gate: the review without a command, and `check`, exit with status 1 when a finding reaches
# this severity: "low", "medium" or "high".
fail_on = "high"

# How SQL is read: "precise" reads it with a SQL lexer, which tells strings, comments and quoted
# names from code, and enables the rules that need one; "text" uses word heuristics.
analysis = "precise"

# The SQL dialect: "athena" adds the Athena rules, "postgres" the PostgreSQL migration rules,
# "generic" leaves them out.
# dialect = "athena"

# Rule controls, by rule id (`marbleton rules` lists them): `enabled = false` drops a rule's
# findings, `severity` ("low", "medium" or "high") changes theirs.
# [rules.SELECT_STAR]
# enabled = false
# severity = "medium"
)";

struct Setting {
  std::string name;
  std::string value;
  std::string origin;
};

std::string bool_name(bool value) {
  return value ? "true" : "false";
}

class Origins {
 public:
  explicit Origins(const config::LoadedConfig& loaded) : loaded_(loaded) {}

  // "{file}:{line}" of a key the file sets.
  std::string file(const std::string& key) const {
    const auto line = loaded_.lines.find(key);
    std::string out = loaded_.path.value_or(config::kConfigFileName);
    if (line != loaded_.lines.end()) {
      out += ":" + std::to_string(line->second);
    }
    return out;
  }

 private:
  const config::LoadedConfig& loaded_;
};

std::vector<Setting> effective_settings(const CommandContext& context,
                                        const config::LoadedConfig& loaded) {
  const cli::Args& args = context.args;
  const config::TessalineConfig& file = loaded.config;
  const RunSettings& settings = context.settings;
  const Origins origins(loaded);
  const std::string kDefault = "default";
  std::vector<Setting> out;

  std::string origin = kDefault;
  if (args.fail_on) {
    origin = "command line (--fail-on)";
  } else if (file.fail_on) {
    origin = origins.file("fail_on");
  }
  out.push_back(
      {"fail_on", settings.fail_on ? level::name(*settings.fail_on) : "none (no gate)", origin});

  origin = kDefault;
  if (args.dialect) {
    origin = "command line (--dialect)";
  } else if (file.dialect) {
    origin = origins.file("dialect");
  }
  out.push_back({"dialect", analyzer::rule_dialect_name(settings.dialect), origin});

  origin = kDefault;
  if (args.analysis) {
    origin = "command line (--analysis)";
  } else if (file.analysis) {
    origin = origins.file("analysis");
  }
  out.push_back(
      {"analysis", settings.analysis == analyzer::Analysis::precise ? "precise" : "text", origin});

  origin = kDefault;
  if (args.static_only) {
    origin = "command line (--static-only)";
  } else if (file.static_only.value_or(false)) {
    origin = origins.file("static_only");
  } else if (args.dir) {
    origin = "command line (--dir)";
  } else if (file.static_only) {
    origin = origins.file("static_only");
  }
  out.push_back({"static_only", bool_name(settings.static_only), origin});

  out.push_back({"suggest_limit_for_exploratory", bool_name(settings.suggest_limit_for_exploratory),
                 file.suggest_limit_for_exploratory ? origins.file("suggest_limit_for_exploratory")
                                                    : kDefault});

  // The file's glob wins over --glob, even an explicit one.
  if (file.glob) {
    out.push_back({"glob", *file.glob, origins.file("glob")});
  } else {
    out.push_back({"glob", args.glob, args.glob == "*.sql" ? kDefault : "command line (--glob)"});
  }

  // pg-explain-run's --psql-timeout wins over it; `config` has no such option.
  if (file.psql_timeout_seconds && *file.psql_timeout_seconds >= 1 &&
      *file.psql_timeout_seconds <= config::kMaxPsqlTimeoutSeconds) {
    out.push_back({"psql_timeout_seconds", std::to_string(*file.psql_timeout_seconds),
                   origins.file("psql_timeout_seconds")});
  } else {
    out.push_back(
        {"psql_timeout_seconds", std::to_string(pg::kDefaultPsqlTimeLimit.count()), kDefault});
  }

  if (file.rules) {
    std::vector<std::string> ids;
    for (const auto& [id, control] : *file.rules) {
      ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) {
      const config::RuleControl& control = file.rules->at(id);
      const std::string key = "rules." + id;
      if (control.enabled) {
        out.push_back(
            {key + ".enabled", bool_name(*control.enabled), origins.file(key + ".enabled")});
      }
      if (control.severity) {
        out.push_back({key + ".severity", *control.severity, origins.file(key + ".severity")});
      }
      if (!control.enabled && !control.severity) {
        out.push_back({key, "(no change)", origins.file(key)});
      }
    }
  }
  return out;
}

std::string render_settings(const std::optional<std::string>& path,
                            const std::vector<Setting>& settings) {
  std::string out = "Configuration file: " + path.value_or("none") + "\n\n";
  std::size_t name_width = 0;
  std::size_t value_width = 0;
  for (const auto& setting : settings) {
    name_width = std::max(name_width, setting.name.size());
    value_width = std::max(value_width, setting.value.size());
  }
  for (const auto& setting : settings) {
    out += setting.name + std::string(name_width - setting.name.size() + 2, ' ');
    out += setting.value + std::string(value_width - setting.value.size() + 2, ' ');
    out += setting.origin + "\n";
  }
  return out;
}

}  // namespace

Result<int> run_config(const cli::Config&, const CommandContext& context, std::ostream& out,
                       std::ostream&) {
  config::LoadedConfig unplaced;
  if (context.loaded_config == nullptr) {
    unplaced.config = context.config;
  }
  const config::LoadedConfig& loaded =
      context.loaded_config == nullptr ? unplaced : *context.loaded_config;
  out << render_settings(loaded.path, effective_settings(context, loaded));
  return loaded.warnings.empty() && loaded.notices.empty() ? 0 : 1;
}

Result<int> run_init(const cli::Init&, const CommandContext& context, std::ostream& out,
                     std::ostream& err) {
  const std::string name = config::kConfigFileName;
  auto written = sys::write_new_file(name, kInitialConfig);
  if (!written) {
    return fail("failed to write " + name + ": " + written.error().message);
  }
  if (*written == sys::NewFile::exists) {
    return fail(name +
                " already exists; it is left as it is (`marbleton config` shows what it sets)");
  }
  out << "Wrote " << name << "\n";
  // The nearest file wins whole, so the new one silently drops every setting of the file that
  // applied here until now (a repository's gate, say): tell which.
  const config::LoadedConfig* before = context.loaded_config;
  if (!context.args.config && before != nullptr && before->path && *before->path != name) {
    err << "warning: " << name << " now shadows " << *before->path << ": runs in this directory "
        << "and below read only the new file, none of the settings of " << *before->path << "\n";
  }
  return 0;
}

}  // namespace marbleton
