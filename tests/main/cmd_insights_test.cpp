#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "main/commands.h"
#include "support/support.h"

namespace marbleton {
namespace {

using testing::fixture;
using testing::fixture_path;
using testing::TempDir;

// Runs one insight command through its entry point with an empty configuration.
struct Harness {
  cli::Args args;
  config::TessalineConfig config;
  RunSettings settings;
  sys::EnvMap env;
  sys::ProcessRunner runner = [](const std::vector<std::string>&) -> Result<sys::ProcessOutput> {
    return fail("no child processes expected");
  };
  std::ostringstream out;
  std::ostringstream err;

  template <typename Command, typename Run>
  Result<int> run(const Command& command, Run run_command) {
    const CommandContext context{args, config, settings, env, runner};
    return run_command(command, context, out, err);
  }
};

const std::string kBranch = " \u2514\u2500 ";

TEST(InsightCommands, PrintTheirReports) {
  const std::string file = fixture_path("insights/revenue.sql").string();
  {
    Harness h;
    ASSERT_EQ(h.run(cli::Tables{file}, run_tables), 0);
    EXPECT_EQ(h.out.str(), "Tables used:\n- orders\n- paid\n- customers\n");
  }
  {
    Harness h;
    ASSERT_EQ(h.run(cli::Lineage{file, std::nullopt}, run_lineage), 0);
    EXPECT_EQ(h.out.str(),
              file + "\nProjections:\nc.email\n" + kBranch + "customers.email\ntotal_amount\n" +
                  kBranch + "SUM(paid.amount)\nFilters:\n" + kBranch + "paid.amount > 0\nJoins:\n" +
                  kBranch + "paid.customer_id = customers.id\n");
  }
  {
    Harness h;
    ASSERT_EQ(h.run(cli::Lineage{file, "Total_Amount"}, run_lineage), 0);
    EXPECT_EQ(h.out.str(), file + "\nProjections:\ntotal_amount\n" + kBranch +
                               "SUM(paid.amount)\nFilters:\n" + kBranch +
                               "paid.amount > 0\nJoins:\n" + kBranch +
                               "paid.customer_id = customers.id\n");
  }
  {
    Harness h;
    ASSERT_EQ(h.run(cli::Explain{file}, run_explain), 0);
    EXPECT_EQ(h.out.str(),
              "Query explanation\n"
              "Meaning: total amount per customer email\n"
              "Tables: orders, paid, customers\n"
              "Join: paid.customer_id = customers.id\n"
              "Aggregation: SUM(paid.amount) AS total_amount\n");
  }
  {
    Harness h;
    ASSERT_EQ(h.run(cli::Simulate{file, 100}, run_simulate), 0);
    std::string inner = fixture("insights/revenue.sql");
    inner.resize(inner.rfind(';'));
    EXPECT_EQ(h.out.str(), "SELECT *\nFROM (\n" + inner + "\n) AS marbleton_preview\nLIMIT 100;\n");
  }
}

TEST(InsightCommands, ReadErrorsEndTheRunWithTheReadersText) {
  TempDir dir;
  const std::string not_utf8 = dir.write("latin1.sql", "select '\xE9t\xE9'").string();
  const std::string missing = (dir.path() / "missing.sql").string();
  const std::string directory = dir.path().string();
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {missing, "No such file or directory"},
      {directory, "Is a directory"},
      {not_utf8, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::function<Result<int>(Harness&)> commands[] = {
        [&](Harness& h) { return h.run(cli::Tables{c.file}, run_tables); },
        [&](Harness& h) {
          return h.run(cli::Lineage{c.file, "x"}, run_lineage);
        },
        [&](Harness& h) { return h.run(cli::Explain{c.file}, run_explain); },
        [&](Harness& h) {
          return h.run(cli::Simulate{c.file, 5}, run_simulate);
        },
    };
    for (const auto& command : commands) {
      Harness h;
      const Result<int> result = command(h);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.message);
      EXPECT_TRUE(result.error().causes.empty());
      EXPECT_EQ(h.out.str(), "");
      EXPECT_EQ(h.err.str(), "");
    }
  }
}

}  // namespace
}  // namespace marbleton
