#include "insights/tables.h"

#include <gtest/gtest.h>

namespace marbleton::insights {
namespace {

TEST(ExtractTables, Cases) {
  struct Case {
    std::string sql;
    std::vector<std::string> tables;
  };
  const Case cases[] = {
      {"SELECT * FROM Orders o JOIN Customers c ON o.id = c.id", {"orders", "customers"}},
      {"SELECT * FROM (SELECT id FROM Events) e", {"events"}},
      {"WITH recent AS (SELECT * FROM events) SELECT * FROM recent JOIN users ON recent.uid = "
       "users.id",
       {"events", "recent", "users"}},
      {"select * from Sales s join x on 1=1 left join sales on 1=1", {"sales", "x"}},
      {"select * from t;", {"t"}},
      {"select * from a, b", {"a"}},
      {"select * from a,b", {"a,b"}},
      {"", {}},
      {"select 1", {}},
      {"select * from", {}},
      {"delete from Db.Schema.T where x", {"db.schema.t"}},
      {"insert into t select * from s", {"s"}},
      {"update t set a = 1", {}},
      {"select * from \"My Table\"", {"\"my"}},
      {"select * from\tt1\ncross join\xC2\xA0t2", {"t1", "t2"}},
      {"select * from ((t)) join (select 1)", {"t"}},
      {"select * from ();", {}},
      {"-- from comment_table\nselect 'a from quoted' from t", {"comment_table", "quoted'", "t"}},
      {"select * fromage join(x)", {}},
      {"select * FROM \xC3\x89V\xC3\x89NEMENTS", {"\xC3\x89v\xC3\x89nements"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(extract_tables(c.sql), c.tables);
  }
}

TEST(RenderTablesText, HeadingAndOneLinePerTable) {
  EXPECT_EQ(render_tables_text({}), "Tables used:\n");
  EXPECT_EQ(render_tables_text({"orders", "db.customers"}),
            "Tables used:\n- orders\n- db.customers\n");
}

}  // namespace
}  // namespace marbleton::insights
