#include "insights/precise_tables.h"

#include <gtest/gtest.h>

#include "insights/tables.h"

namespace marbleton::insights {
namespace {

// Each case shows what the text analysis reports and what the precise one reports.
TEST(ExtractTablesPrecise, AgainstTheTextAnalysis) {
  struct Case {
    std::string sql;
    std::vector<std::string> text;
    std::vector<std::string> precise;
  };
  const Case cases[] = {
      // dbt: import CTEs over ref() and source(); neither the CTEs nor "{{" are tables.
      {"with orders as (\n    select * from {{ ref('stg_orders') }}\n),\n"
       "payments as (\n    select * from {{ source('stripe', 'payment') }}\n)\n"
       "select * from orders\nleft join payments\n    on payments.order_id = orders.id\n",
       {"{{", "orders", "payments"},
       {"stg_orders", "stripe.payment"}},
      {"select * from {{ ref(\"pkg\", \"dim_users\") }} u join {{ this }} t on t.id = u.id",
       {"{{"},
       {"dim_users"}},
      // A comma-separated FROM list reads every table of it (TPC-H Q5).
      {"select n_name from\n\tcustomer,\n\torders,\n\tlineitem,\n\tsupplier,\n\tnation,\n"
       "\tregion\nwhere c_custkey = o_custkey",
       {"customer"},
       {"customer", "orders", "lineitem", "supplier", "nation", "region"}},
      {"select * from a left join b on a.id = b.id, c where c.x = a.x group by a.k, b.k",
       {"a", "b"},
       {"a", "b", "c"}},
      {"select * from nation n1, nation n2, (select 1 from region) r, part",
       {"nation", "region"},
       {"nation", "region", "part"}},
      // BigQuery: backticks, an UNNEST after CROSS JOIN and in a comma list.
      {"SELECT item.id FROM `proj.ds.events_2024` AS e CROSS JOIN UNNEST(e.items) AS item",
       {"`proj.ds.events_2024`", "unnest(e.items"},
       {"proj.ds.events_2024"}},
      {"SELECT r.name FROM github.languages r, UNNEST(r.language) AS lang",
       {"github.languages"},
       {"github.languages"}},
      // Words in comments and strings name nothing.
      {"-- from audit_old\n/* join archive */ select 'from x' as s from t",
       {"audit_old", "archive", "t"},
       {"t"}},
      // FROM inside function arguments and IS DISTINCT FROM.
      {"select extract(year from d), substring(s from 2) from t where a is distinct from b",
       {"d", "2", "t", "b"},
       {"t"}},
      // Table functions.
      {"select * from subs s cross join lateral generate_series(1, 3) g",
       {"subs", "lateral"},
       {"subs"}},
      // Statements that write.
      {"insert into a select * from b; update c set x = 1 from d where c.id = d.id; "
       "delete from e where id in (select id from f)",
       {"b", "d", "e", "f"},
       {"a", "b", "c", "d", "e", "f"}},
      {"merge into tgt t using src s on t.id = s.id when matched then update set x = s.x "
       "when not matched then insert (id) values (s.id)",
       {},
       {"tgt", "src"}},
      {"insert into t (a, b) values (1, 2) on conflict (a) do update set b = excluded.b",
       {},
       {"t"}},
      {"select * from t for update", {"t"}, {"t"}},
      // DDL: the tables and views created, dropped or emptied, and those referenced.
      {"create table if not exists audit.events (id int references users(id));\n"
       "drop table if exists old_a, old_b;\ntruncate table tokens;\n"
       "create view v as select * from base",
       {"base"},
       {"audit.events", "users", "old_a", "old_b", "tokens", "v", "base"}},
      // Quoted names lose their quotes.
      {"select * from public.\"Order\" o join [dbo].[Items] i on i.id = o.id",
       {"public.\"order\"", "[dbo].[items]"},
       {"public.order", "dbo.items"}},
      {"SELECT * FROM (SELECT id FROM Events) e", {"events"}, {"events"}},
      {"select * from a join (b join c on c.id = b.id) on b.x = a.x",
       {"a", "b", "c"},
       {"a", "b", "c"}},
      {"with recursive r (n) as (select 1 union all select n + 1 from r) select * from r",
       {"r"},
       {}},
      {"grant select on t to analyst", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(extract_tables(c.sql), c.text);
    EXPECT_EQ(extract_tables_precise(c.sql), c.precise);
  }
}

TEST(ExtractTablesPrecise, UnterminatedConstructsAndOddInputNeverFail) {
  const std::string inputs[] = {"select * from",
                                "select * from (",
                                "select * from t where x = 'a",
                                "select * from t /* open",
                                "select * from {{ ref('a'",
                                ") ) from ( join , ,",
                                "with a as (",
                                "merge",
                                "insert into"};
  for (const std::string& sql : inputs) {
    SCOPED_TRACE(sql);
    (void)extract_tables_precise(sql);
  }
  EXPECT_EQ(extract_tables_precise("select * from t where x = 'a"), std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace marbleton::insights
