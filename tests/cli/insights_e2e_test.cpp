// The tables, lineage, explain and simulate commands as a user runs them.
#include <gtest/gtest.h>

#include "support/support.h"

namespace marbleton::testing {
namespace {

const std::string kBranch = " \u2514\u2500 ";

RunOptions in(const TempDir& dir) {
  RunOptions options;
  options.cwd = dir.path();
  return options;
}

TEST(InsightsEndToEnd, PrintTextReportsAndIgnoreJson) {
  TempDir dir;
  dir.write("sql/revenue.sql", fixture("insights/revenue.sql"));
  dir.write("events.sql", "-- recent events\nSELECT e.id, e.created_at FROM events e;;\n");
  const std::string lineage =
      "sql/revenue.sql\nProjections:\nc.email\n" + kBranch + "customers.email\ntotal_amount\n" +
      kBranch + "SUM(paid.amount)\nFilters:\n" + kBranch + "paid.amount > 0\nJoins:\n" + kBranch +
      "paid.customer_id = customers.id\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"tables", "sql/revenue.sql"}, "Tables used:\n- orders\n- paid\n- customers\n"},
      {{"--json", "tables", "events.sql"}, "Tables used:\n- events\n"},
      {{"lineage", "sql/revenue.sql"}, lineage},
      {{"lineage", "sql/revenue.sql", "--json"}, lineage},
      {{"lineage", "./events.sql", "--column", "E.ID"},
       "./events.sql\nProjections:\ne.id\n" + kBranch + "events.id\n"},
      {{"lineage", "events.sql", "--column", "total"},
       "events.sql\nProjections:\nNo lineage found for column: total\n"},
      {{"explain", "sql/revenue.sql", "--json"},
       "Query explanation\nMeaning: total amount per customer email\n"
       "Tables: orders, paid, customers\nJoin: paid.customer_id = customers.id\n"
       "Aggregation: SUM(paid.amount) AS total_amount\n"},
      {{"explain", "events.sql"},
       "Query explanation\nMeaning: rows from events\nTables: events\nJoin: none\n"
       "Aggregation: none\n"},
      // The leading comment keeps the query from starting with "select ": it is wrapped.
      {{"simulate", "events.sql", "--limit", "+5"},
       "SELECT *\nFROM (\n-- recent events\nSELECT e.id, e.created_at FROM events e\n) AS "
       "marbleton_preview\nLIMIT 5;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const RunResult result = run_marbleton(c.args, in(dir));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}

TEST(InsightsEndToEnd, UnreadableFileEndsWithTheReadersText) {
  TempDir dir;
  dir.write("latin1.sql", "select '\xE9t\xE9' from t");
  dir.write("folder.sql/inside.sql", "select 1");
  struct Case {
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {"missing.sql", "Error: failed to read missing.sql: No such file or directory\n"},
      {"latin1.sql", "Error: failed to read latin1.sql: stream did not contain valid UTF-8\n"},
      {"folder.sql", "Error: failed to read folder.sql: Is a directory\n"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"tables", "lineage", "explain", "simulate"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      const RunResult result = run_marbleton({command, c.file}, in(dir));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.err);
    }
  }
}

}  // namespace
}  // namespace marbleton::testing
