#include "insights/lineage.h"

#include <gtest/gtest.h>

namespace marbleton::insights {
namespace {

using P = ProjectionLineage;

TEST(ExtractLineageReport, Cases) {
  struct Case {
    std::string sql;
    LineageReport report;
  };
  const Case cases[] = {
      {"SELECT o.id, c.name AS customer FROM orders o JOIN customers c ON o.cid = c.id WHERE "
       "o.total > 10",
       {{{"o.id", "orders.id"}, {"customer", "customers.name"}},
        {"orders.total > 10"},
        {"orders.cid = customers.id"}}},
      // Alias keys are lower case; a reference written in capitals is not rewritten.
      {"SELECT O.id FROM orders O", {{{"O.id", "O.id"}}, {}, {}}},
      // The filter ends at the first later "group by", "order by", "limit" or "having",
      // wherever it stands, even inside a name.
      {"SELECT a FROM t WHERE x = 1 ORDER BY a", {{{"a", "a"}}, {"x = 1"}, {}}},
      {"SELECT a FROM t WHERE credit_limit > 5", {{{"a", "a"}}, {"credit_"}, {}}},
      {"SELECT a FROM t WHERE x HAVING y GROUP BY z", {{{"a", "a"}}, {"x"}, {}}},
      {"SELECT somewhere_flag FROM t",
       {{{"somewhere_flag", "somewhere_flag"}}, {"_flag FROM t"}, {}}},
      {"SELECT a FROM t WHERE limit 1", {{{"a", "a"}}, {}, {}}},
      // Column names: explicit alias, implicit alias, the last " as " wins.
      {"SELECT a + b FROM t", {{{"b", "a +"}}, {}, {}}},
      {"SELECT DISTINCT a FROM t", {{{"a", "DISTINCT"}}, {}, {}}},
      {"SELECT CAST(x AS INT) AS y FROM t", {{{"y", "CAST(x AS INT)"}}, {}, {}}},
      {"SELECT CAST(x AS INT) FROM t", {{{"INT)", "CAST(x"}}, {}, {}}},
      {"SELECT coalesce(a, b), f(x,\n  y)   z FROM t",
       {{{"b)", "coalesce(a,"}, {"z", "f(x, y)"}}, {}, {}}},
      // A piece that ends at a comma counts even when empty; the last one only when not.
      {"SELECT a,, b, FROM t", {{{"a", "a"}, {"", ""}, {"b", "b"}}, {}, {}}},
      // Unbalanced parentheses: the depth never goes below zero.
      {"SELECT f(a, b FROM t", {{{"b", "f(a,"}}, {}, {}}},
      {"SELECT a), b FROM t", {{{"a)", "a)"}, {"b", "b"}}, {}, {}}},
      // CTEs: a star select is followed into the CTE it reads, through a chain.
      {"WITH a AS (SELECT x, y FROM t) SELECT * FROM a", {{{"x", "x"}, {"y", "y"}}, {}, {}}},
      {"WITH a AS (SELECT x FROM t) SELECT a.x FROM a", {{{"a.x", "a.x"}}, {}, {}}},
      {"with a as (select * from b), b as (select k.v from kv k where k.on) select * from a",
       {{{"k.v", "kv.v"}}, {"kv.on"}, {}}},
      {"WITH a (x, y) AS (SELECT 1, 2 FROM t) SELECT * FROM (a)",
       {{{"1", "1"}, {"2", "2"}}, {}, {}}},
      // Depth limit: a CTE reading itself, or two reading each other, ends as written.
      {"WITH a AS (SELECT * FROM a) SELECT * FROM a", {{{"*", "*"}}, {}, {}}},
      {"WITH a AS (SELECT * FROM b), b AS (SELECT * FROM a) SELECT * FROM a",
       {{{"*", "*"}}, {}, {}}},
      // Seven levels is one too many: the sixth CTE body is analysed as written.
      {"with c1 as (select * from c2), c2 as (select * from c3), c3 as (select * from c4), "
       "c4 as (select * from c5), c5 as (select * from c6), c6 as (select * from c7), "
       "c7 as (select deep from t) select * from c1",
       {{{"*", "*"}}, {}, {}}},
      {"with c1 as (select * from c2), c2 as (select * from c3), c3 as (select * from c4), "
       "c4 as (select * from c5), c5 as (select * from c6), c6 as (select deep from t) "
       "select * from c1",
       {{{"deep", "deep"}}, {}, {}}},
      // Leading template blocks and comments are skipped.
      {"{{ config(materialized='table') }}\n{% set x = 1 %}\n-- note\n/* block */ SELECT id FROM t",
       {{{"id", "id"}}, {}, {}}},
      {"", {}},
      {"with", {}},
      {"SELECT 1", {}},
      {"DELETE FROM t WHERE id = 1", {{}, {"id = 1"}, {}}},
      // FROM a, b: the word after a table is its alias.
      {"SELECT b.x FROM a, b", {{{"b.x", "a.x"}}, {}, {}}},
      // Joins.
      {"SELECT id FROM t1 JOIN t2 USING (id)", {{{"id", "id"}}, {}, {"(id)"}}},
      {"SELECT * FROM a x JOIN b y ON x.id = y.id LEFT JOIN c ON y.k = c.k WHERE x.v",
       {{{"*", "*"}}, {"a.v"}, {"a.id = b.id LEFT", "b.k = c.k"}}},
      {"SELECT * FROM a CROSS JOIN b JOIN c ON b.id = c.id", {{{"*", "*"}}, {}, {"b.id = c.id"}}},
      {"SELECT * FROM a JOIN b USING (id) JOIN c ON c.id = a.id",
       {{{"*", "*"}}, {}, {"c.id = a.id"}}},
      {"SELECT * FROM a JOIN b", {{{"*", "*"}}, {}, {}}},
      {"SELECT * FROM a JOIN b ON", {{{"*", "*"}}, {}, {}}},
      {"SELECT * FROM a JOIN b ON  x.k\n=\ty.k   ORDER BY 1", {{{"*", "*"}}, {}, {"x.k = y.k"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(extract_lineage_report(c.sql), c.report);

    // The forms that hand the projections over one by one find the same report.
    std::vector<ProjectionLineage> visited;
    const LineageReport rest =
        extract_lineage_report(c.sql, [&](P&& projection) { visited.push_back(projection); });
    EXPECT_EQ(visited, c.report.projections);
    EXPECT_EQ(rest, (LineageReport{{}, c.report.filters, c.report.joins}));
    std::vector<std::optional<std::string>> columns = {std::nullopt, "missing"};
    if (!c.report.projections.empty()) {
      columns.push_back(c.report.projections.back().column);
    }
    for (const auto& column : columns) {
      EXPECT_EQ(render_lineage_of("q.sql", c.sql, column),
                render_lineage_text("q.sql", c.report, column));
    }
  }
}

TEST(StripLeadingNoise, Cases) {
  struct Case {
    std::string sql;
    std::string rest;
  };
  const Case cases[] = {
      {"  {{ a }} {% b %} -- c\n/* d */ select 1", "select 1"},
      {"\xC2\xA0-- c\nselect 1 -- tail", "select 1 -- tail"},
      {"select {{ x }}", "select {{ x }}"},
      // A missing closing mark leaves the text as it is from that opening on.
      {"-- c\n{{ unterminated select 1", "{{ unterminated select 1"},
      {"{% unterminated", "{% unterminated"},
      {"-- only a comment", "-- only a comment"},
      {"/* unterminated", "/* unterminated"},
      // The closing mark is searched from the opening itself.
      {"/*/ select 1", "select 1"},
      {"{{}}", ""},
      {"{", "{"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(strip_leading_noise(c.sql), c.rest);
  }
}

TEST(ParseCtes, Cases) {
  struct Case {
    std::string sql;
    CteMap ctes;
    std::string query;
  };
  const Case cases[] = {
      {"WITH A AS ( SELECT (1) FROM t ), b (x, (y)) as (select 2) SELECT * FROM a",
       {{"a", "SELECT (1) FROM t"}, {"b", "select 2"}},
       "SELECT * FROM a"},
      {"with a as (select 1), a as (select 2) select 3", {{"a", "select 2"}}, "select 3"},
      {"select 1", {}, "select 1"},
      {"with", {}, "with"},
      {"with (select 1)", {}, "(select 1)"},
      {"withx as (select 1) select 1", {}, "withx as (select 1) select 1"},
      // Parsing stops quietly; only the bodies read so far are kept.
      {"with a as (select 1), b select 2", {{"a", "select 1"}}, "select 2"},
      {"with a as select 1", {}, "select 1"},
      {"with a as (select 1", {}, "(select 1"},
      {"with a (x as (select 1) select 2", {}, "(x as (select 1) select 2"},
      {"with recursive r as (select 1) select 2", {}, "r as (select 1) select 2"},
      // Nothing after the last CTE: the query is the whole text.
      {"with a as (select 1)", {{"a", "select 1"}}, "with a as (select 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const CteParse parsed = parse_ctes(c.sql);
    EXPECT_EQ(parsed.ctes, c.ctes);
    EXPECT_EQ(parsed.query, c.query);
  }
}

TEST(ResolveStarSelect, Cases) {
  const CteMap ctes = {
      {"a", "select x from t"}, {"b", "SELECT * FROM a"}, {"loop", "select * from loop"}};
  struct Case {
    std::string query;
    int depth;
    std::string resolved;
  };
  const Case cases[] = {
      {"SELECT  *\n FROM  (A);", 0, "select x from t"},
      {"select * from b", 0, "select x from t"},
      {"select *, y from a", 0, "select *, y from a"},
      {"select  *  from  other", 0, "select * from other"},
      {"select * from loop", 0, "select * from loop"},
      {"select * from", 0, "select * from"},
      {"nothing  here", 0, "nothing here"},
      // Past the depth limit the text comes back untouched.
      {"select  *  from a", 6, "select  *  from a"},
      {"select * from b", 5, "SELECT * FROM a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(resolve_star_select(c.query, ctes, c.depth), c.resolved);
  }
}

TEST(BuildAliasMap, Cases) {
  struct Case {
    std::string query;
    AliasMap aliases;
  };
  const Case cases[] = {
      {"SELECT * FROM Orders AS o JOIN customers c ON o.id = c.id",
       {{"o", "orders"}, {"orders", "orders"}, {"c", "customers"}, {"customers", "customers"}}},
      {"select * from t where x", {{"t", "t"}}},
      {"select * from t left join u inner join v", {{"t", "t"}, {"u", "u"}, {"v", "v"}}},
      {"select * from t as", {{"as", "t"}, {"t", "t"}}},
      {"select * from t", {{"t", "t"}}},
      {"select * from a, b", {{"a", "a"}, {"b", "a"}}},
      {"select * from x a join y a", {{"a", "y"}, {"x", "x"}, {"y", "y"}}},
      {"select * from (select 1) s", {{"select", "select"}, {"1", "select"}}},
      {"select from", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(build_alias_map(c.query), c.aliases);
  }
}

TEST(QualifyIdentifiers, RewritesLowerCaseAliasPrefixes) {
  const AliasMap aliases = {{"o", "orders"}, {"orders", "orders"}};
  struct Case {
    std::string text;
    std::string qualified;
  };
  const Case cases[] = {
      {"o.id + O.id + o.x.y + 'o.q' + oo.id + id + orders.id",
       "orders.id + O.id + orders.x.y + 'orders.q' + oo.id + id + orders.id"},
      {"sum(o.amount)/o.n", "sum(orders.amount)/orders.n"},
      {"\xC3\xA9o.id", "\xC3\xA9orders.id"},
      {"o. .o", "orders. .o"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qualify_identifiers(c.text, aliases), c.qualified);
  }
}

TEST(RenderLineageText, Cases) {
  const LineageReport report = {{{"id", "orders.id"}, {"Customer", "customers.name"}},
                                {"orders.total > 10"},
                                {"orders.cid = customers.id", "(id)"}};
  const std::string tail =
      "Filters:\n \u2514\u2500 orders.total > 10\n"
      "Joins:\n \u2514\u2500 orders.cid = customers.id\n \u2514\u2500 (id)\n";
  EXPECT_EQ(render_lineage_text("q/a.sql", report, std::nullopt),
            "q/a.sql\nProjections:\nid\n \u2514\u2500 orders.id\n"
            "Customer\n \u2514\u2500 customers.name\n" +
                tail);
  EXPECT_EQ(render_lineage_text("a.sql", report, "CUSTOMER"),
            "a.sql\nProjections:\nCustomer\n \u2514\u2500 customers.name\n" + tail);
  EXPECT_EQ(render_lineage_text("a.sql", report, "missing"),
            "a.sql\nProjections:\nNo lineage found for column: missing\n" + tail);
  EXPECT_EQ(render_lineage_text("a.sql", LineageReport{}, std::nullopt),
            "a.sql\nProjections:\nnone\n");
}

}  // namespace
}  // namespace marbleton::insights
