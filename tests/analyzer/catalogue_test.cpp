#include "analyzer/catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace marbleton::analyzer {
namespace {

const RuleInfo* find_rule(std::string_view id) {
  for (const auto& rule : rule_catalogue()) {
    if (rule.rule_id == id) {
      return &rule;
    }
  }
  return nullptr;
}

// The catalogue is what users read about the findings they get: every rule the engine fires
// must be listed, with the severity and message it fires with.
TEST(RuleCatalogue, DescribesEveryRuleTheEngineFires) {
  const char* queries[] = {
      "select * from a",
      "select a.x from a join b on a.id = b.id join c on c.id = b.id where a.ds = '1'",
      "select a.x from a join b on a.id = b.id join c on c.id = b.id join d on d.id = c.id",
      "select x from a where name like '%abc' order by x",
      "select x from a cross join b where a.id = 1",
      "select x from a join b where a.id = 1",
      "select count(distinct x) from a where id in (select id from b)",
      "delete from a",
      // The migration rules, read under the postgres dialect.
      "CREATE INDEX i ON t (a);\n"
      "DROP INDEX j;\n"
      "ALTER TABLE t ALTER COLUMN a TYPE bigint;\n"
      "ALTER TABLE t ADD COLUMN b uuid DEFAULT gen_random_uuid();\n"
      "ALTER TABLE t ADD COLUMN c int NOT NULL;\n"
      "ALTER TABLE t ALTER COLUMN d SET NOT NULL;\n"
      "ALTER TABLE t ADD CONSTRAINT f FOREIGN KEY (e) REFERENCES u (id);\n"
      "ALTER TABLE t ADD CONSTRAINT g UNIQUE (e);\n"
      "ALTER TABLE t DROP COLUMN h;\n"
      "DO $$ BEGIN EXECUTE 'DROP TABLE ' || x; END $$;\n"
      "CREATE FUNCTION r() RETURNS void LANGUAGE sql AS 'DROP TABLE w';\n"
      "DROP TABLE v;\n"
      "ALTER TABLE t RENAME COLUMN k TO l;\n",
      // psql's layer: literals the readings end apart, an include, a shell, a variable.
      "CREATE TABLE n (a int);\n"
      "SELECT 'C:\\'AS dir;\n"
      "SELECT ''AS z;\n"
      "\\i other.sql\n"
      "\\! ls\n"
      "SELECT :v;\n",
  };
  std::set<std::string> fired;
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    const Dialect dialect =
        std::string_view(sql).starts_with("CREATE") ? Dialect::postgres : Dialect::athena;
    for (const auto& finding : analyze_sql(sql, {true, dialect}).findings) {
      fired.insert(finding.rule_id);
      const RuleInfo* rule = find_rule(finding.rule_id);
      ASSERT_NE(rule, nullptr) << finding.rule_id;
      EXPECT_EQ(rule->severity, finding.severity);
      if (rule->message.find("{}") == std::string_view::npos) {
        EXPECT_EQ(rule->message, finding.message);
      }
      EXPECT_EQ(rule->why_it_matters, finding.why_it_matters);
    }
  }
  // The queries above reach every rule of this engine, so a listed rule that never fires, or a
  // rule listed twice, shows up here. Rules only the precise analysis fires are not its to fire.
  std::set<std::string> listed;
  std::set<std::string> ids;
  for (const auto& rule : rule_catalogue()) {
    EXPECT_TRUE(ids.insert(std::string(rule.rule_id)).second) << rule.rule_id;
    if (rule.analysis == RuleAnalysis::both) {
      listed.insert(std::string(rule.rule_id));
    }
  }
  EXPECT_EQ(fired, listed);
}

TEST(RuleCatalogue, JsonCarriesEveryFieldInOrder) {
  const std::vector<RuleInfo> rules = {rule_catalogue().at(1)};
  const auto json = rule_catalogue_json(rules);
  EXPECT_EQ(json.dump(),
            R"([{"rule_id":"WIDE_JOIN_GRAPH","severity":"high","points":2,"dialect":"generic",)"
            R"("analysis":"both","detects":"three or more joins in one query",)"
            R"("message":"N joins","why_it_matters":"Wide join graphs can create very large )"
            R"(intermediate datasets","suggestion":"Validate join cardinality and pre-aggregate )"
            R"(before wide joins"}])");
}

}  // namespace
}  // namespace marbleton::analyzer
