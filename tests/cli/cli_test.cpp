#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "cli/parser.h"

namespace marbleton::cli {
namespace {

std::string quoted(const std::optional<std::string>& value) {
  return value ? "'" + *value + "'" : "none";
}

template <typename T>
std::string number(const std::optional<T>& value) {
  if (!value) {
    return "none";
  }
  std::ostringstream out;
  out << *value;
  return out.str();
}

template <typename E>
std::string level(const std::optional<E>& value) {
  return value ? std::to_string(static_cast<int>(*value)) : "none";
}

// Every field of the record, so that a case compares the whole parse and not a chosen few.
std::string dump(const Args& args) {
  std::ostringstream out;
  out << "provider=" << static_cast<int>(args.provider) << " sql=" << quoted(args.sql)
      << " file=" << quoted(args.file) << " dir=" << quoted(args.dir) << " glob=" << args.glob
      << " dialect=" << level(args.dialect) << " config=" << quoted(args.config)
      << " static_only=" << args.static_only << " fail_on=" << level(args.fail_on)
      << " json=" << args.json << " scan_bytes=" << number(args.scan_bytes)
      << " scan_tb=" << number(args.scan_tb)
      << " athena_id=" << quoted(args.athena_query_execution_id)
      << " athena_region=" << quoted(args.athena_region)
      << " stats_file=" << quoted(args.stats_file) << "\ncommand=";
  if (!args.command) {
    out << "none";
    return out.str();
  }
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Lineage>) {
          out << "lineage " << c.file << " column=" << quoted(c.column);
        } else if constexpr (std::is_same_v<T, Risk>) {
          out << "risk " << c.file << " summary_only=" << c.summary_only;
        } else if constexpr (std::is_same_v<T, Guard>) {
          out << "guard " << c.file << " max_risk=" << static_cast<int>(c.max_risk)
              << " deny_rule=";
          for (const auto& rule : c.deny_rule) {
            out << "[" << rule << "]";
          }
        } else if constexpr (std::is_same_v<T, Simulate>) {
          out << "simulate " << c.file << " limit=" << c.limit;
        } else if constexpr (std::is_same_v<T, Tables>) {
          out << "tables " << c.file;
        } else if constexpr (std::is_same_v<T, Explain>) {
          out << "explain " << c.file;
        } else if constexpr (std::is_same_v<T, PgExplain>) {
          out << "pg-explain " << c.file;
        } else if constexpr (std::is_same_v<T, PgExplainRun>) {
          out << "pg-explain-run file=" << quoted(c.file) << " sql=" << quoted(c.sql);
        } else if constexpr (std::is_same_v<T, Analyze>) {
          out << "analyze " << c.dir << " glob=" << c.glob << " changed_only=" << c.changed_only
              << " changed_base=" << quoted(c.changed_base) << " top=" << c.top
              << " verbose=" << c.verbose;
        } else if constexpr (std::is_same_v<T, PrReview>) {
          out << "pr-review base=" << c.base << " head=" << c.head << " dir=" << c.dir
              << " glob=" << c.glob << " ci=" << c.ci << " markdown=" << c.markdown
              << " cost_diff=" << c.cost_diff;
        } else if constexpr (std::is_same_v<T, Rules>) {
          out << "rules";
        } else if constexpr (std::is_same_v<T, Config>) {
          out << "config";
        } else if constexpr (std::is_same_v<T, Init>) {
          out << "init";
        } else {
          static_assert(std::is_same_v<T, Check>);
          out << "check fail_on=" << level(c.fail_on) << " files=";
          for (const auto& file : c.files) {
            out << "[" << file << "]";
          }
        }
      },
      *args.command);
  return out.str();
}

std::vector<std::string> command_line(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/marbleton");
  return words;
}

std::variant<Args, ParseExit> parse(const std::vector<std::string>& words) {
  return parse_args(command_line(words));
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    out += "[" + word + "]";
  }
  return out;
}

TEST(ParseArgs, FillsTheRecord) {
  struct Case {
    std::vector<std::string> words;
    std::function<void(Args&)> expect;
  };
  const Case cases[] = {
      {{},
       [](Args&) {
       }},
      {{"--provider",
        "local",
        "--sql",
        "select 1",
        "--file",
        "q.sql",
        "--dir",
        "d",
        "--glob",
        "*.pgsql",
        "--dialect",
        "athena",
        "--config",
        "c.toml",
        "--static-only",
        "--fail-on",
        "medium",
        "--json",
        "--scan-bytes",
        "18446744073709551615",
        "--athena-query-execution-id",
        "abc-123",
        "--athena-region",
        "eu-west-1",
        "--stats-file",
        "stats.json"},
       [](Args& a) {
         a.provider = ProviderKind::local;
         a.sql = "select 1";
         a.file = "q.sql";
         a.dir = "d";
         a.glob = "*.pgsql";
         a.dialect = Dialect::athena;
         a.config = "c.toml";
         a.static_only = true;
         a.fail_on = RiskLevel::medium;
         a.json = true;
         a.scan_bytes = UINT64_MAX;
         a.athena_query_execution_id = "abc-123";
         a.athena_region = "eu-west-1";
         a.stats_file = "stats.json";
       }},
      // Joined values, empty values, values that look like options.
      {{"--sql=", "--glob=a=b", "--dialect=generic", "--fail-on=low"},
       [](Args& a) {
         a.sql = "";
         a.glob = "a=b";
         a.dialect = Dialect::generic;
         a.fail_on = RiskLevel::low;
       }},
      {{"--sql", "-"},
       [](Args& a) {
         a.sql = "-";
       }},
      {{"--sql", "-5"},
       [](Args& a) {
         a.sql = "-5";
       }},
      {{"--file", "\xff.sql"},
       [](Args& a) {
         a.file = "\xff.sql";
       }},
      // A repeated single-valued option keeps the last value; flags may repeat.
      {{"--provider", "local", "--provider", "openai", "--json", "--json"},
       [](Args& a) {
         a.json = true;
       }},
      {{"--"}, nullptr},
      // Global options on either side of the subcommand name give the same record.
      {{"--json", "lineage", "q.sql"},
       [](Args& a) {
         a.json = true;
         a.command = Lineage{"q.sql", std::nullopt};
       }},
      {{"lineage", "q.sql", "--json"},
       [](Args& a) {
         a.json = true;
         a.command = Lineage{"q.sql", std::nullopt};
       }},
      {{"--static-only", "lineage", "--column", "total", "q.sql"},
       [](Args& a) {
         a.static_only = true;
         a.command = Lineage{"q.sql", "total"};
       }},
      {{"risk", "q.sql", "--summary-only", "--dialect", "generic", "--scan-tb", "1e-3"},
       [](Args& a) {
         a.dialect = Dialect::generic;
         a.scan_tb = 1e-3;
         a.command = Risk{"q.sql", true};
       }},
      {{"--scan-tb", "1.5", "risk", "--scan-tb=2.", "q.sql", "--athena-region", "us-east-1",
        "--athena-query-execution-id", "id", "--stats-file", "s.json", "--scan-tb", "+.5"},
       [](Args& a) {
         a.scan_tb = 0.5;
         a.athena_region = "us-east-1";
         a.athena_query_execution_id = "id";
         a.stats_file = "s.json";
         a.command = Risk{"q.sql", false};
       }},
      {{"risk", "--", "--odd.sql"},
       [](Args& a) {
         a.command = Risk{"--odd.sql", false};
       }},
      {{"guard", "q.sql"},
       [](Args& a) {
         a.command = Guard{"q.sql", RiskLevel::high, {}};
       }},
      {{"guard", "--deny-rule", "A", "q.sql", "--max-risk", "low", "--deny-rule=B"},
       [](Args& a) {
         a.command = Guard{"q.sql", RiskLevel::low, {"A", "B"}};
       }},
      {{"simulate", "q.sql"},
       [](Args& a) {
         a.command = Simulate{"q.sql", 100};
       }},
      {{"simulate", "q.sql", "--limit", "+5"},
       [](Args& a) {
         a.command = Simulate{"q.sql", 5};
       }},
      {{"simulate", "--limit=007", "q.sql"},
       [](Args& a) {
         a.command = Simulate{"q.sql", 7};
       }},
      {{"tables", "q.sql"},
       [](Args& a) {
         a.command = Tables{"q.sql"};
       }},
      {{"explain", "-"},
       [](Args& a) {
         a.command = Explain{"-"};
       }},
      {{"pg-explain", "--file", "plan.json", "--json"},
       [](Args& a) {
         a.json = true;
         a.command = PgExplain{"plan.json"};
       }},
      {{"pg-explain-run"},
       [](Args& a) {
         a.command = PgExplainRun{};
       }},
      {{"pg-explain-run", "--sql", "select 1", "--file", "q.sql"},
       [](Args& a) {
         a.command = PgExplainRun{"q.sql", "select 1", std::nullopt};
       }},
      {{"pg-explain-run", "--sql", "select pg_sleep(60)", "--psql-timeout", "5"},
       [](Args& a) {
         a.command = PgExplainRun{std::nullopt, "select pg_sleep(60)", 5};
       }},
      {{"analyze", "sql"},
       [](Args& a) {
         a.command = Analyze{"sql", "*.sql", false, {}, 5, false};
       }},
      {{"analyze", "sql", "--glob", "*.q", "--changed-only", "--changed-base", "main", "--top", "3",
        "--verbose"},
       [](Args& a) {
         a.command = Analyze{"sql", "*.q", true, "main", 3, true};
       }},
      {{"pr-review", "--base", "main"},
       [](Args& a) {
         a.command = PrReview{"main", "HEAD", ".", "*.sql", false, false, false};
       }},
      {{"--glob", "top.sql", "pr-review", "--base", "main", "--head", "topic", "--dir", "db",
        "--glob", "*.ddl", "--cost-diff", "--cost-diff"},
       [](Args& a) {
         a.glob = "top.sql";
         a.command = PrReview{"main", "topic", "db", "*.ddl", false, false, true};
       }},
      {{"pr-review", "--ci", "--base=x"},
       [](Args& a) {
         a.command = PrReview{"x", "HEAD", ".", "*.sql", true, false, false};
       }},
      {{"--json", "rules"},
       [](Args& a) {
         a.json = true;
         a.command = Rules{};
       }},
      // check takes every remaining value, in order; its options may sit among them.
      {{"check", "b.sql", "-", "a.sql"},
       [](Args& a) {
         a.command = Check{{"b.sql", "-", "a.sql"}, {}};
       }},
      {{"--fail-on", "low", "check", "a.sql", "--fail-on", "high", "--json", "--", "--b.sql"},
       [](Args& a) {
         a.fail_on = RiskLevel::low;
         a.json = true;
         a.command = Check{{"a.sql", "--b.sql"}, RiskLevel::high};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.words));
    auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<ParseExit>(parsed).text;
    Args expected;
    if (c.expect) {
      c.expect(expected);
    }
    EXPECT_EQ(dump(std::get<Args>(parsed)), dump(expected));
  }
}

// What a usage error looks like after "error: ": message, usage line when given, hint.
std::string error_text(const std::string& message, const std::string& usage = "") {
  std::string text = "error: " + message + "\n\n";
  if (!usage.empty()) {
    text += "Usage: " + usage + "\n\n";
  }
  return text + "For more information, try '--help'.\n";
}

TEST(ParseArgs, UsageErrors) {
  const std::string top = "marbleton [OPTIONS] [COMMAND]";
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  const Case cases[] = {
      // Values outside an enumeration, with the possible values in declared order.
      {{"--fail-on", "HIGH"},
       error_text("invalid value 'HIGH' for '--fail-on <FAIL_ON>'\n"
                  "  [possible values: low, medium, high]")},
      {{"--provider=OpenAI"},
       error_text("invalid value 'OpenAI' for '--provider <PROVIDER>'\n"
                  "  [possible values: openai, local]")},
      {{"--provider="},
       error_text("invalid value '' for '--provider <PROVIDER>'\n"
                  "  [possible values: openai, local]")},
      {{"risk", "q.sql", "--dialect", "Athena"},
       error_text("invalid value 'Athena' for '--dialect <DIALECT>'\n"
                  "  [possible values: generic, athena, postgres]")},
      {{"guard", "q.sql", "--max-risk", "critical"},
       error_text("invalid value 'critical' for '--max-risk <MAX_RISK>'\n"
                  "  [possible values: low, medium, high]")},
      // Numbers, with the number parser's reason.
      {{"simulate", "q.sql", "--limit", "-5"},
       error_text("invalid value '-5' for '--limit <LIMIT>': invalid digit found in string")},
      {{"simulate", "q.sql", "--limit=1.5"},
       error_text("invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string")},
      {{"simulate", "q.sql", "--limit="},
       error_text("invalid value '' for '--limit <LIMIT>': cannot parse integer from empty "
                  "string")},
      {{"analyze", "d", "--top", "18446744073709551616"},
       error_text("invalid value '18446744073709551616' for '--top <TOP>': number too large to "
                  "fit in target type")},
      {{"--scan-bytes", "99999999999999999999"},
       error_text("invalid value '99999999999999999999' for '--scan-bytes <SCAN_BYTES>': number "
                  "too large to fit in target type")},
      {{"--scan-bytes", "1e3"},
       error_text("invalid value '1e3' for '--scan-bytes <SCAN_BYTES>': invalid digit found in "
                  "string")},
      {{"risk", "q.sql", "--scan-tb", "1,5"},
       error_text("invalid value '1,5' for '--scan-tb <SCAN_TB>': invalid float literal")},
      // A size must be a finite number; a negative one is accepted.
      {{"risk", "q.sql", "--scan-tb", "nan"},
       error_text("invalid value 'nan' for '--scan-tb <SCAN_TB>': not a finite number")},
      {{"risk", "q.sql", "--scan-tb", "inf"},
       error_text("invalid value 'inf' for '--scan-tb <SCAN_TB>': not a finite number")},
      {{"risk", "q.sql", "--scan-tb=-Infinity"},
       error_text("invalid value '-Infinity' for '--scan-tb <SCAN_TB>': not a finite number")},
      {{"--scan-tb", "1e309", "risk", "q.sql"},
       error_text("invalid value '1e309' for '--scan-tb <SCAN_TB>': not a finite number")},
      // Missing values; an argument starting with "--" is never taken as a value.
      {{"--sql"}, error_text("a value is required for '--sql <SQL>' but none was supplied")},
      {{"--sql", "--json"},
       error_text("a value is required for '--sql <SQL>' but none was supplied")},
      {{"--config", "-x"},
       error_text("a value is required for '--config <CONFIG>' but none was supplied")},
      {{"--provider"},
       error_text("a value is required for '--provider <PROVIDER>' but none was supplied\n"
                  "  [possible values: openai, local]")},
      {{"pr-review", "--base"},
       error_text("a value is required for '--base <BASE>' but none was supplied")},
      // Required arguments, with the command's required arguments as usage.
      {{"lineage"},
       error_text("the following required arguments were not provided:\n  <FILE>",
                  "marbleton lineage <FILE>")},
      {{"risk", "--summary-only"},
       error_text("the following required arguments were not provided:\n  <FILE>",
                  "marbleton risk <FILE>")},
      {{"--json", "guard"},
       error_text("the following required arguments were not provided:\n  <FILE>",
                  "marbleton guard <FILE>")},
      {{"simulate"},
       error_text("the following required arguments were not provided:\n  <FILE>",
                  "marbleton simulate <FILE>")},
      {{"check", "--fail-on", "high"},
       error_text("the following required arguments were not provided:\n  <FILE>...",
                  "marbleton check <FILE>...")},
      {{"check", "a.sql", "--fail-on", "HIGH"},
       error_text("invalid value 'HIGH' for '--fail-on <FAIL_ON>'\n"
                  "  [possible values: low, medium, high]")},
      {{"rules", "extra"},
       error_text("unexpected argument 'extra' found", "marbleton rules [OPTIONS]")},
      {{"tables"},
       error_text("the following required arguments were not provided:\n  <FILE>",
                  "marbleton tables <FILE>")},
      {{"explain"},
       error_text("the following required arguments were not provided:\n  <FILE>",
                  "marbleton explain <FILE>")},
      {{"analyze", "--changed-only"},
       error_text("the following required arguments were not provided:\n  <DIR>",
                  "marbleton analyze <DIR>")},
      {{"pg-explain"},
       error_text("the following required arguments were not provided:\n  --file <FILE>",
                  "marbleton pg-explain --file <FILE>")},
      {{"pr-review", "--ci"},
       error_text("the following required arguments were not provided:\n  --base <BASE>",
                  "marbleton pr-review --base <BASE>")},
      // Conflicts name the option given first; checked before required arguments.
      {{"--scan-bytes", "1", "--scan-tb", "2"},
       error_text("the argument '--scan-bytes <SCAN_BYTES>' cannot be used with '--scan-tb "
                  "<SCAN_TB>'",
                  "marbleton --scan-bytes <SCAN_BYTES> [COMMAND]")},
      {{"risk", "--scan-tb", "1.5", "q.sql", "--scan-bytes", "10"},
       error_text("the argument '--scan-tb <SCAN_TB>' cannot be used with '--scan-bytes "
                  "<SCAN_BYTES>'",
                  "marbleton risk --scan-tb <SCAN_TB> <FILE>")},
      {{"--scan-bytes", "10", "risk", "q.sql", "--scan-tb", "1.5"},
       error_text("the argument '--scan-bytes <SCAN_BYTES>' cannot be used with '--scan-tb "
                  "<SCAN_TB>'",
                  "marbleton risk --scan-bytes <SCAN_BYTES> <FILE>")},
      {{"pr-review", "--base", "main", "--markdown", "--ci"},
       error_text("the argument '--markdown' cannot be used with '--ci'",
                  "marbleton pr-review --base <BASE> --markdown")},
      {{"pr-review", "--ci", "--cost-diff"},
       error_text("the argument '--ci' cannot be used with '--cost-diff'",
                  "marbleton pr-review --base <BASE> --ci")},
      {{"pr-review", "--base", "m", "--cost-diff", "--markdown"},
       error_text("the argument '--cost-diff' cannot be used with '--markdown'",
                  "marbleton pr-review --base <BASE> --cost-diff")},
      {{"pr-review", "--base", "m", "--ci", "--markdown", "--cost-diff"},
       error_text("the argument '--ci' cannot be used with:\n  --markdown\n  --cost-diff",
                  "marbleton pr-review --base <BASE> --ci")},
      // Unknown options, surplus positionals, options on the wrong side of the subcommand.
      {{"lineage", "q.sql", "--static-only"},
       error_text("unexpected argument '--static-only' found",
                  "marbleton lineage [OPTIONS] <FILE>")},
      {{"--summary-only", "risk", "q.sql"},
       error_text("unexpected argument '--summary-only' found", top)},
      {{"--verbose=yes"}, error_text("unexpected argument '--verbose' found", top)},
      {{"-x"}, error_text("unexpected argument '-x' found", top)},
      {{"-V"}, error_text("unexpected argument '-V' found", top)},
      // Only the program itself has a version.
      {{"risk", "q.sql", "--version"},
       error_text("unexpected argument '--version' found", "marbleton risk [OPTIONS] <FILE>")},
      {{"risk", "a.sql", "b.sql"},
       error_text("unexpected argument 'b.sql' found", "marbleton risk [OPTIONS] <FILE>")},
      {{"risk", "-5"},
       error_text("unexpected argument '-5' found", "marbleton risk [OPTIONS] <FILE>")},
      {{"pg-explain", "plan.json"},
       error_text("unexpected argument 'plan.json' found",
                  "marbleton pg-explain [OPTIONS] --file <FILE>")},
      {{"--", "risk"}, error_text("unexpected argument 'risk' found", top)},
      {{"pr-review", "--base", "m", "--ci=true"},
       error_text("unexpected value 'true' for '--ci' found; no more were expected",
                  "marbleton pr-review [OPTIONS] --base <BASE>")},
      // Subcommand names.
      {{"Risk", "q.sql"}, error_text("unrecognized subcommand 'Risk'", top)},
      {{"--json", "lint"}, error_text("unrecognized subcommand 'lint'", top)},
      {{"help", "lint"}, error_text("unrecognized subcommand 'lint'", top)},
      // Text must be UTF-8; paths need not be.
      {{"--sql", "select '\xff'"},
       error_text("invalid UTF-8 was detected in one or more arguments", top)},
      {{"lineage", "q.sql", "--column=\xc3"},
       error_text("invalid UTF-8 was detected in one or more arguments",
                  "marbleton lineage [OPTIONS] <FILE>")},
      {{"--bad\xff"}, error_text("unexpected argument '--bad\xEF\xBF\xBD' found", top)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.words));
    auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
    const auto& exit = std::get<ParseExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text, c.text);
  }
}

TEST(ParseArgs, UsageShowsTheNameTheProgramWasStartedUnder) {
  auto parsed = parse_args({"./bin/mbt", "nope"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
  EXPECT_EQ(std::get<ParseExit>(parsed).text,
            error_text("unrecognized subcommand 'nope'", "mbt [OPTIONS] [COMMAND]"));
  parsed = parse_args({"mbt", "tables"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
  EXPECT_EQ(std::get<ParseExit>(parsed).text,
            error_text("the following required arguments were not provided:\n  <FILE>",
                       "mbt tables <FILE>"));
}

std::string help_text(const std::vector<std::string>& words) {
  auto parsed = parse(words);
  if (!std::holds_alternative<ParseExit>(parsed)) {
    return "(parsed)";
  }
  const auto& exit = std::get<ParseExit>(parsed);
  return exit.status == 0 ? exit.text : "(status " + std::to_string(exit.status) + ")";
}

TEST(ParseArgs, HelpComesFromTheDeclaration) {
  const std::string top = help_text({"--help"});
  EXPECT_EQ(help_text({"-h"}), top);
  EXPECT_EQ(help_text({"help"}), top);
  // Help wins over whatever else the line holds, once it is reached.
  EXPECT_EQ(help_text({"--json", "--help", "--bogus"}), top);
  EXPECT_TRUE(
      top.starts_with("Review SQL for risk, cost and lineage; without a command, review "
                      "--sql, --file or --dir\n\nUsage: marbleton [OPTIONS] [COMMAND]\n\n"
                      "Commands:\n  lineage         Show where each output column of a "
                      "query comes from\n"))
      << top;
  for (const std::string line :
       {"\n  pr-review       Compare the SQL of two git revisions; status 1 when a change got "
        "riskier\n",
        "Print this message or the help of the given subcommand(s)\n",
        "      --provider <PROVIDER>", "[default: openai] [possible values: openai, local]\n",
        "      --glob <GLOB>", "[default: *.sql]\n",
        "      --static-only              Review with the rules only; call no model\n",
        "[possible values: low, medium, high]\n",
        "      --athena-query-execution-id "
        "<ATHENA_QUERY_EXECUTION_ID>\n",
        "Use a past Athena QueryExecutionId to pull DataScannedInBytes (post-run calibration; "
        "requires AWS creds/CLI)\n",
        "AWS region for Athena lookup (optional)\n", "  -h, --help", "Print help\n",
        "      --version ", "Print version\n"}) {
    EXPECT_NE(top.find(line), std::string::npos) << line;
  }

  EXPECT_EQ(help_text({"help", "tables"}),
            "List the tables a query reads\n"
            "\n"
            "Usage: marbleton tables [OPTIONS] <FILE>\n"
            "\n"
            "Arguments:\n"
            "  <FILE>  SQL file to read; - reads standard input\n"
            "\n"
            "Options:\n"
            "      --analysis <ANALYSIS>  How SQL is read: text heuristics (default) or "
            "precise (a SQL lexer) [possible values: text, precise]\n"
            "  -h, --help                 Print help\n"
            "\n"
            "Options accepted but ignored by this command:\n"
            "      --dialect <DIALECT>              SQL dialect; athena adds the Athena rules, "
            "postgres the PostgreSQL migration rules (default: the configuration's) [possible "
            "values: generic, athena, postgres]\n"
            "      --json                           Print JSON instead of text\n"
            "      --scan-bytes <SCAN_BYTES>        Bytes the query scans, for the scan estimate\n"
            "      --scan-tb <SCAN_TB>              Terabytes the query scans, for the scan "
            "estimate\n"
            "      --athena-query-execution-id <ATHENA_QUERY_EXECUTION_ID>\n"
            "                                       Use a past Athena QueryExecutionId to pull "
            "DataScannedInBytes (post-run calibration; requires AWS creds/CLI)\n"
            "      --athena-region <ATHENA_REGION>  AWS region for Athena lookup (optional)\n"
            "      --stats-file <STATS_FILE>        JSON file of table sizes and partitions, for "
            "the scan estimate\n"
            "\n"
            "Examples:\n"
            "  marbleton tables report.sql\n");

  for (const std::string sub :
       {"lineage", "risk", "guard", "simulate", "tables", "explain", "pg-explain", "pg-explain-run",
        "analyze", "pr-review", "rules", "check", "config", "init"}) {
    SCOPED_TRACE(sub);
    const std::string text = help_text({"help", sub});
    EXPECT_EQ(help_text({sub, "--help"}), text);
    EXPECT_EQ(help_text({"--json", sub, "-h"}), text);
    EXPECT_NE(text.find("\n\nUsage: marbleton " + sub + " [OPTIONS]"), std::string::npos) << text;
  }
  EXPECT_NE(help_text({"help", "pr-review"})
                .find("\n\nUsage: marbleton pr-review [OPTIONS] --base <BASE>\n\nOptions:\n"
                      "      --base <BASE>              Revision the pull request starts from\n"),
            std::string::npos);
  EXPECT_NE(help_text({"help", "guard"})
                .find("--max-risk <MAX_RISK>      Fail when a finding reaches this severity "
                      "[default: high] [possible values: low, medium, high]\n"),
            std::string::npos);
  EXPECT_NE(help_text({"help", "check"}).find("\n\nUsage: marbleton check [OPTIONS] <FILE>...\n"),
            std::string::npos);
  EXPECT_TRUE(
      help_text({"help", "help"})
          .starts_with(
              "Print this message or the help of the given subcommand(s)\n\nUsage: marbleton help "
              "[COMMAND]\n"));
}

TEST(ParseUnsigned, Cases) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    std::string text;
    std::uint64_t max;
    std::variant<std::uint64_t, std::string> result;
  };
  const std::string digit = "invalid digit found in string";
  const std::string large = "number too large to fit in target type";
  const Case cases[] = {
      {"0", kMax, 0u},
      {"+42", kMax, 42u},
      {"0042", kMax, 42u},
      {"18446744073709551615", kMax, kMax},
      {"18446744073709551616", kMax, large},
      {"255", 255, 255u},
      {"256", 255, large},
      {"", kMax, std::string("cannot parse integer from empty string")},
      {"+", kMax, digit},
      {"-", kMax, digit},
      {"-0", kMax, digit},
      {"++1", kMax, digit},
      {" 1", kMax, digit},
      {"1 ", kMax, digit},
      // Left to right: the bad character is met before the value overflows.
      {"1844674407370955161x", kMax, digit},
      {"99999999999999999999x", kMax, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_unsigned(c.text, c.max), c.result);
  }
}

TEST(ParseFloat, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::variant<double, std::string> result;
  };
  const std::string invalid = "invalid float literal";
  const Case cases[] = {
      {"1.5", 1.5},         {"+1.5", 1.5},
      {"-2", -2.0},         {"1e-3", 1e-3},
      {"1E3", 1000.0},      {"2.", 2.0},
      {".25", 0.25},        {"5e+2", 500.0},
      {"inf", inf},         {"-Infinity", -inf},
      {"1e400", inf},       {"-1e400", -inf},
      {"1e-400", 0.0},      {"0.001e400", inf},
      {"123e-330", 0.0},    {"", std::string("cannot parse float from empty string")},
      {".", invalid},       {"e3", invalid},
      {"1e", invalid},      {"1e+", invalid},
      {"--1", invalid},     {"1.2.3", invalid},
      {"0x10", invalid},    {" 1", invalid},
      {"infinit", invalid}, {"1_000", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_float(c.text), c.result);
  }
  auto nan = parse_float("NaN");
  ASSERT_TRUE(std::holds_alternative<double>(nan));
  EXPECT_TRUE(std::isnan(std::get<double>(nan)));
}

}  // namespace
}  // namespace marbleton::cli
