// The precise analysis must not depend on how a query is laid out. Every SQL file of the
// fixtures and of the table-accuracy corpus is rewritten in ways that keep its meaning (white
// space, comments, keyword case, line ends, a byte order mark, a trailing semicolon, wrapping in
// a common table expression), and the precise results of each rewrite are compared with those
// of the file as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/precise_rules.h"
#include "analyzer/rule_table.h"
#include "insights/precise_lineage.h"
#include "insights/precise_tables.h"
#include "sql/keywords.h"
#include "sql/lexer.h"
#include "text/text.h"

namespace marbleton::insights {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> sql_files() {
  std::vector<fs::path> files;
  // The fixtures and the corpus of the table-accuracy bench, two floors up from them.
  const fs::path fixtures = MARBLETON_FIXTURES;
  const fs::path corpus = fixtures.parent_path().parent_path() / "bench" / "accuracy" / "corpus";
  for (const fs::path& root : {fixtures, corpus}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".sql") {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What the precise analysis says about a query, as compared across rewrites.
struct Facts {
  std::vector<std::string> tables;
  std::vector<std::string> rules;  // the rule ids hit, sorted, under both dialects
  std::size_t joins = 0;
  LineageReport lineage;
};

std::string describe(const Facts& facts) {
  std::ostringstream out;
  out << "tables:";
  for (const auto& table : facts.tables) {
    out << ' ' << table;
  }
  out << "\nrules:";
  for (const auto& rule : facts.rules) {
    out << ' ' << rule;
  }
  out << "\njoins: " << facts.joins << "\nprojections:";
  for (const auto& projection : facts.lineage.projections) {
    out << " [" << projection.column << " <- " << projection.source << ']';
  }
  out << "\nfilters:";
  for (const auto& filter : facts.lineage.filters) {
    out << " [" << filter << ']';
  }
  out << "\njoin conditions:";
  for (const auto& join : facts.lineage.joins) {
    out << " [" << join << ']';
  }
  return out.str();
}

Facts facts_of(std::string_view sql) {
  Facts facts;
  facts.tables = extract_tables_precise(sql);
  for (const analyzer::Dialect dialect : {analyzer::Dialect::generic, analyzer::Dialect::athena}) {
    analyzer::Context options;
    options.analysis = analyzer::Analysis::precise;
    options.dialect = dialect;
    const analyzer::RuleHits hits = analyzer::evaluate_precise_rules(sql, options);
    for (const analyzer::RuleHit& hit : hits.hits) {
      facts.rules.emplace_back(analyzer::rule_info(hit.rule).rule_id);
    }
    facts.joins = hits.joins;
  }
  std::sort(facts.rules.begin(), facts.rules.end());
  facts.rules.erase(std::unique(facts.rules.begin(), facts.rules.end()), facts.rules.end());
  facts.lineage = extract_lineage_report_precise(sql);
  return facts;
}

// The file's tokens and the text between them, so that a rewrite changes only what lies
// between tokens (or the case of keywords) and never what a token holds.
struct Layout {
  std::vector<sql::Token> tokens;
  std::string_view text;

  // The text rebuilt with `gap(i, between)` written before token i (between: what the file had
  // there) and `token(i)` for the token itself; `tail` gets what follows the last token.
  std::string rebuild(const std::function<std::string(std::size_t, std::string_view)>& gap,
                      const std::function<std::string(std::size_t)>& token) const {
    std::string out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      out += gap(i, text.substr(at, tokens[i].offset - at));
      out += token(i);
      at = tokens[i].offset + tokens[i].text.size();
    }
    out += gap(tokens.size(), text.substr(at));
    return out;
  }
  std::string as_written(std::size_t i) const { return std::string(tokens[i].text); }
  bool after_line_comment(std::size_t i) const {
    return i > 0 && tokens[i - 1].kind == sql::TokenKind::comment &&
           tokens[i - 1].text.starts_with("--");
  }
};

// Each gap of white space between two tokens replaced by `separator`; a line comment keeps a
// line end after it. Where tokens touch, they still touch.
std::string respace(const Layout& layout, std::string_view separator) {
  return layout.rebuild(
      [&](std::size_t i, std::string_view between) {
        if (between.empty() || i == 0 || i == layout.tokens.size()) {
          return std::string(between);
        }
        std::string out(separator);
        if (layout.after_line_comment(i) && separator.find('\n') == std::string_view::npos) {
          out += '\n';
        }
        return out;
      },
      [&](std::size_t i) { return layout.as_written(i); });
}

// A comment put into each gap of white space between two tokens.
std::string commented(const Layout& layout, std::string_view comment) {
  return layout.rebuild(
      [&](std::size_t i, std::string_view between) {
        if (between.empty() || i == 0 || i == layout.tokens.size()) {
          return std::string(between);
        }
        return std::string(between) + std::string(comment);
      },
      [&](std::size_t i) { return layout.as_written(i); });
}

// Words the precise readers treat as keywords: those of the shared vocabulary and those the
// table and lineage readers compare against.
bool is_keyword_word(std::string_view word) {
  static const std::vector<std::string_view> kMore = {
      "and",          "as",         "asc",
      "between",      "case",       "cascade",
      "check",        "constraint", "current_timestamp",
      "default",      "desc",       "drop",
      "else",         "end",        "exists",
      "foreign",      "full",       "function",
      "if",           "index",      "inner",
      "into",         "key",        "left",
      "materialized", "null",       "or",
      "outer",        "over",       "partition",
      "primary",      "procedure",  "recursive",
      "references",   "replace",    "restrict",
      "returning",    "right",      "rows",
      "set",          "table",      "temp",
      "temporary",    "then",       "truncate",
      "unique",       "view",       "when",
      "alter",        "only",       "if"};
  if (sql::keyword_of(word) != sql::Keyword::none) {
    return true;
  }
  return std::any_of(kMore.begin(), kMore.end(), [&](std::string_view keyword) {
    return text::equals_ascii_ignoring_case(word, keyword);
  });
}

std::string keyword_case(const Layout& layout, bool upper) {
  return layout.rebuild(
      [](std::size_t, std::string_view between) { return std::string(between); },
      [&](std::size_t i) {
        std::string word = layout.as_written(i);
        if (layout.tokens[i].kind == sql::TokenKind::word && is_keyword_word(word)) {
          for (char& c : word) {
            if (c >= 'a' && c <= 'z' && upper) {
              c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z' && !upper) {
              c = static_cast<char>(c - 'A' + 'a');
            }
          }
        }
        return word;
      });
}

std::string replace_line_feeds(std::string_view sql, std::string_view line_end) {
  std::string out;
  for (const char c : sql) {
    if (c == '\n') {
      out += line_end;
    } else {
      out += c;
    }
  }
  return out;
}

// The last token that is not a comment, or npos.
std::size_t last_code_token(const Layout& layout) {
  for (std::size_t i = layout.tokens.size(); i > 0; --i) {
    if (layout.tokens[i - 1].kind != sql::TokenKind::comment) {
      return i - 1;
    }
  }
  return std::string::npos;
}

// Without its trailing semicolon when it has one, with one when it has none.
std::string toggle_semicolon(const Layout& layout) {
  const std::size_t last = last_code_token(layout);
  if (last == std::string::npos) {
    return std::string(layout.text);
  }
  const sql::Token& token = layout.tokens[last];
  if (token.kind == sql::TokenKind::punct && token.text == ";") {
    return std::string(layout.text.substr(0, token.offset)) +
           std::string(layout.text.substr(token.offset + 1));
  }
  return std::string(layout.text) + "\n;\n";
}

// The statements of the file as token ranges [begin, end): what lies between semicolons,
// holding code.
struct Range {
  std::size_t begin;
  std::size_t end;
};
std::vector<Range> statements_of(const Layout& layout) {
  std::vector<Range> statements;
  std::size_t begin = 0;
  bool code = false;
  for (std::size_t i = 0; i <= layout.tokens.size(); ++i) {
    const bool ends =
        i == layout.tokens.size() ||
        (layout.tokens[i].kind == sql::TokenKind::punct && layout.tokens[i].text == ";");
    if (ends) {
      if (code) {
        statements.push_back({begin, i});
      }
      begin = i + 1;
      code = false;
    } else if (layout.tokens[i].kind != sql::TokenKind::comment) {
      code = true;
    }
  }
  return statements;
}

bool is_single_query(const Layout& layout) {
  const std::vector<Range> statements = statements_of(layout);
  if (statements.size() != 1) {
    return false;
  }
  for (std::size_t i = statements[0].begin; i < statements[0].end; ++i) {
    const sql::Token& token = layout.tokens[i];
    if (token.kind == sql::TokenKind::comment) {
      continue;
    }
    // Template statements ({% if %}) may put text around the query: not one query.
    return sql::is_keyword(token, "select") || sql::is_keyword(token, "with");
  }
  return false;
}

// "WITH q AS (<the query>) SELECT * FROM q".
std::string wrapped(const Layout& layout) {
  const Range statement = statements_of(layout)[0];
  std::size_t begin = layout.tokens[statement.begin].offset;
  const sql::Token& last = layout.tokens[statement.end - 1];
  const std::size_t end = last.offset + last.text.size();
  return "WITH q AS (\n" + std::string(layout.text.substr(begin, end - begin)) +
         "\n)\nSELECT * FROM q\n";
}

struct Rewrite {
  std::string name;
  std::function<std::string(const Layout&)> apply;
  // Whether the lineage is compared with ASCII case folded: the lineage writes expressions as
  // they are written, keywords included.
  bool fold_lineage_case = false;
};

std::vector<Rewrite> rewrites() {
  return {
      {"white space as line feeds",
       [](const Layout& l) {
         return respace(l, "\n");
       }},
      {"white space as one space",
       [](const Layout& l) {
         return respace(l, " ");
       }},
      {"white space as tabs",
       [](const Layout& l) {
         return respace(l, "\t\t");
       }},
      {"block comments between tokens",
       [](const Layout& l) {
         return commented(l, "/* c */ ");
       }},
      {"line comments between tokens",
       [](const Layout& l) {
         return commented(l, "-- c\n");
       }},
      {"keywords in upper case", [](const Layout& l) { return keyword_case(l, true); }, true},
      {"keywords in lower case", [](const Layout& l) { return keyword_case(l, false); }, true},
      {"CRLF line ends",
       [](const Layout& l) {
         return replace_line_feeds(l.text, "\r\n");
       }},
      {"lone CR line ends",
       [](const Layout& l) {
         return replace_line_feeds(l.text, "\r");
       }},
      {"a leading byte order mark",
       [](const Layout& l) {
         return "\xEF\xBB\xBF" + std::string(l.text);
       }},
      {"the trailing semicolon toggled", toggle_semicolon},
  };
}

LineageReport folded(LineageReport report) {
  for (auto& projection : report.projections) {
    projection.column = text::lower_ascii(projection.column);
    projection.source = text::lower_ascii(projection.source);
  }
  for (auto& filter : report.filters) {
    filter = text::lower_ascii(filter);
  }
  for (auto& join : report.joins) {
    join = text::lower_ascii(join);
  }
  return report;
}

// A string literal holding a line end is rewritten with it: the lineage shows the literal as
// written, so line ends are compared as line feeds.
LineageReport line_ends_as_line_feeds(LineageReport report) {
  auto fix = [](std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r') {
        out += '\n';
        if (i + 1 < s.size() && s[i + 1] == '\n') {
          ++i;
        }
      } else {
        out += s[i];
      }
    }
    s = out;
  };
  for (auto& projection : report.projections) {
    fix(projection.column);
    fix(projection.source);
  }
  for (auto& filter : report.filters) {
    fix(filter);
  }
  for (auto& join : report.joins) {
    fix(join);
  }
  return report;
}

TEST(PreciseMetamorphic, FormattingNeverChangesTheResults) {
  const std::vector<fs::path> files = sql_files();
  ASSERT_GE(files.size(), 60U);
  std::size_t wrapped_files = 0;
  for (const fs::path& path : files) {
    const std::string sql = read_file(path);
    const Layout layout{sql::lex(sql), sql};
    const Facts original = facts_of(sql);
    for (const Rewrite& rewrite : rewrites()) {
      const std::string changed = rewrite.apply(layout);
      Facts after = facts_of(changed);
      Facts expected = original;
      after.lineage = line_ends_as_line_feeds(std::move(after.lineage));
      expected.lineage = line_ends_as_line_feeds(std::move(expected.lineage));
      if (rewrite.fold_lineage_case) {
        after.lineage = folded(std::move(after.lineage));
        expected.lineage = folded(std::move(expected.lineage));
      }
      EXPECT_EQ(describe(after), describe(expected))
          << path.string() << ": " << rewrite.name << "\n--- rewritten:\n"
          << changed;
    }
    if (is_single_query(layout)) {
      // Wrapped in a common table expression the query reads the same tables, has the same
      // joins, and its lineage (which follows "SELECT * FROM q" into q's body) is the same. The
      // rules that look at the outermost query's own clauses see the wrapper instead: it selects
      // every column (SELECT_STAR, and FULL_TABLE_SCAN_LIKELY, which a star without filter or
      // limit raises) and has no ORDER BY of its own (ATHENA_ORDER_BY_WITHOUT_LIMIT, which asks
      // about the outermost ORDER BY only). Every other rule must agree.
      ++wrapped_files;
      const std::string changed = wrapped(layout);
      Facts after = facts_of(changed);
      Facts expected = original;
      for (Facts* facts : {&after, &expected}) {
        for (const char* rule :
             {"SELECT_STAR", "FULL_TABLE_SCAN_LIKELY", "ATHENA_ORDER_BY_WITHOUT_LIMIT"}) {
          std::erase(facts->rules, rule);
        }
      }
      EXPECT_EQ(describe(after), describe(expected))
          << path.string() << ": wrapped\n--- rewritten:\n"
          << changed;
    }
  }
  EXPECT_GT(wrapped_files, 20U);
}

// The layouts that changed results before, each as the smallest query that shows it.
TEST(PreciseMetamorphic, LayoutsThatChangedResults) {
  const auto tables = [](std::string_view sql) {
    return facts_of(sql).tables;
  };
  const auto has_rule = [](std::string_view sql, std::string_view rule) {
    const std::vector<std::string> rules = facts_of(sql).rules;
    return std::find(rules.begin(), rules.end(), rule) != rules.end();
  };
  using Names = std::vector<std::string>;
  // A byte order mark before the first keyword, or before a comment.
  EXPECT_EQ(tables("\xEF\xBB\xBFSELECT * FROM orders\n"), Names{"orders"});
  EXPECT_TRUE(has_rule("\xEF\xBB\xBFSELECT * FROM orders\n", "SELECT_STAR"));
  EXPECT_TRUE(has_rule("\xEF\xBB\xBF-- x\nDELETE FROM sessions", "MISSING_WHERE"));
  EXPECT_TRUE(has_rule("\xEF\xBB\xBF-- x\nDELETE FROM sessions", "UNBOUNDED_DELETE_UPDATE"));
  EXPECT_EQ(facts_of("\xEF\xBB\xBFSELECT a FROM t WHERE x = 1").lineage.filters, Names{"x = 1"});
  // Lone carriage returns end a line comment.
  EXPECT_EQ(tables("-- header\rSELECT * FROM orders\r"), Names{"orders"});
  // A common table expression's own WITH: its filters are not the query's.
  const LineageReport nested =
      facts_of(
          "WITH q AS (WITH c AS (SELECT a FROM t WHERE x = 1) SELECT a FROM c) SELECT * FROM q")
          .lineage;
  EXPECT_EQ(nested.filters, Names{});
  ASSERT_EQ(nested.projections.size(), 1U);
  EXPECT_EQ(nested.projections[0].column, "a");
  // An array literal is one projection, on one line or several; a bracketed name stays a name.
  for (const char* sql : {"SELECT [\n'a',\n'b'] AS x, y FROM t", "SELECT ['a', 'b'] AS x, y FROM t",
                          "SELECT [1,\n 2] AS x, y FROM t"}) {
    const LineageReport report = facts_of(sql).lineage;
    ASSERT_EQ(report.projections.size(), 2U) << sql;
    EXPECT_EQ(report.projections[0].column, "x") << sql;
    EXPECT_EQ(report.projections[1].column, "y") << sql;
  }
  EXPECT_EQ(tables("SELECT [my col] FROM [dbo].[Items]"), Names{"dbo.items"});
  // Dialect strings: a backslash-escaped quote, triple-quoted strings; the standard reading
  // stands where nothing touches the closing quote.
  EXPECT_EQ(tables("SELECT 'it\\'s' AS s FROM t WHERE a = 1; SELECT * FROM u"), (Names{"t", "u"}));
  EXPECT_EQ(tables("SELECT '\\'hello\\' world' AS s FROM t"), Names{"t"});
  EXPECT_EQ(tables("SELECT '''it's''' AS s, \"\"\"say \"hi\" \"\"\" AS h FROM t"), Names{"t"});
  EXPECT_EQ(tables("SELECT 'C:\\' AS p FROM t; SELECT '''' AS q FROM u"), (Names{"t", "u"}));
}

}  // namespace
}  // namespace marbleton::insights
