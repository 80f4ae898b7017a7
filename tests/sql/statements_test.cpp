#include "sql/statements.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sql/keywords.h"
#include "sql/query.h"

namespace marbleton::sql {
namespace {

// Statements are cut at ';' tokens only, so semicolons in strings, comments, quoted names and
// dollar quotes cut nothing; comments and template blocks that stand for no value are dropped,
// and statements left empty with them.
TEST(SignificantStatements, CutAtSemicolonsOutsideEverythingElse) {
  struct Case {
    std::string input;
    std::vector<std::vector<std::string>> statements;
  };
  const Case cases[] = {
      {"", {}},
      {";;", {}},
      {"-- only a comment\n;", {}},
      {"select 1", {{"select", "1"}}},
      {"select ';' ; -- x;\n select \"a;b\";", {{"select", "';'"}, {"select", "\"a;b\""}}},
      {"a; /* ; */ b; $$;$$", {{"a"}, {"b"}, {"$$;$$"}}},
      {"{% if x %}; select {{ y }} {# z #}", {{"select", "{{ y }}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::vector<std::string>> got;
    for (const Statement& statement : significant_statements(c.input)) {
      std::vector<std::string> texts;
      for (const Tok& tok : statement.toks) {
        texts.emplace_back(tok.text);
      }
      got.push_back(texts);
    }
    EXPECT_EQ(got, c.statements);
  }
}

// Tokens keep their place in the query, and parentheses are paired within their statement.
TEST(SignificantStatements, KeepPositionsAndPairParentheses) {
  const std::string sql = "select 1;\n  select f((a), b) )";
  const auto statements = significant_statements(sql);
  ASSERT_EQ(statements.size(), 2u);
  const Statement& second = statements[1];
  const auto at = position_in(sql, second.toks[0]);
  EXPECT_EQ(at.line, 2u);
  EXPECT_EQ(at.column, 3u);
  // select f ( ( a ) , b ) )
  ASSERT_EQ(second.toks.size(), 10u);
  EXPECT_EQ(second.match[2], 8u);
  EXPECT_EQ(second.match[8], 2u);
  EXPECT_EQ(second.match[3], 5u);
  EXPECT_EQ(second.match[9], kNoMatch);
  EXPECT_EQ(second.toks[0].kind, TokenKind::word);
  EXPECT_TRUE(is_symbol(second.toks[2], "("));
}

TEST(Keywords, ClassifiedOnceIgnoringCase) {
  EXPECT_EQ(keyword_of(std::string_view("SeLeCt")), Keyword::select);
  EXPECT_EQ(keyword_of(std::string_view("intersect")), Keyword::intersect);
  EXPECT_EQ(keyword_of(std::string_view("selects")), Keyword::none);
  const auto tokens = lex("'select' select");
  EXPECT_EQ(keyword_of(&tokens[0]), Keyword::none);
  EXPECT_EQ(keyword_of(&tokens[1]), Keyword::select);
  EXPECT_EQ(keyword_of(nullptr), Keyword::none);
}

// The look-up reads a word in two 64-bit loads when 16 bytes may be read, byte by byte
// otherwise; both must give the same answer for every word, keyword or not, and no token of
// another kind may spell a keyword.
TEST(Keywords, BothReadingsAgreeOnKeywordsNearMissesAndOtherTokens) {
  const std::vector<std::pair<std::string, Keyword>> cases = {
      {"select", Keyword::select},
      {"SELECT", Keyword::select},
      {"Intersect", Keyword::intersect},
      {"DISTINCT", Keyword::distinct},
      {"by", Keyword::by},
      {"On", Keyword::on},
      {"qualify", Keyword::qualify},
      {"lateral", Keyword::lateral},
      {"selec", Keyword::none},
      {"selectt", Keyword::none},
      {"intersects", Keyword::none},
      {"distinc", Keyword::none},
      {"s_elect", Keyword::none},
      {"fr0m", Keyword::none},
      {"o", Keyword::none},
      {"", Keyword::none},
      {"intersect_intersect", Keyword::none},
      {"from_date_of_the_year", Keyword::none},
      // Bytes that `| 0x20` would turn into a letter's neighbour, never into a letter.
      {"fro@", Keyword::none},
      {"FROM\x80", Keyword::none},
      {"'from'", Keyword::none},
      {"\"from\"", Keyword::none},
      {"`from`", Keyword::none},
      {"[from]", Keyword::none},
      {"{{from}}", Keyword::none},
      {"$from$", Keyword::none},
  };
  for (const auto& [word, expected] : cases) {
    // Every keyword in the list, and these words, at the end of a text (few bytes readable) and
    // followed by more text (the two loads).
    const std::string padded = word + " and some more text after it";
    EXPECT_EQ(keyword_of(std::string_view(word)), expected) << word;
    EXPECT_EQ(keyword_of(std::string_view(padded).substr(0, word.size()), padded.size()), expected)
        << word;
  }
  const std::vector<std::pair<std::string, Keyword>> all = {
      {"all", Keyword::all},
      {"by", Keyword::by},
      {"count", Keyword::count},
      {"create", Keyword::create},
      {"cross", Keyword::cross},
      {"delete", Keyword::delete_},
      {"distinct", Keyword::distinct},
      {"except", Keyword::except},
      {"fetch", Keyword::fetch},
      {"first", Keyword::first},
      {"from", Keyword::from},
      {"group", Keyword::group},
      {"having", Keyword::having},
      {"ilike", Keyword::ilike},
      {"in", Keyword::in},
      {"insert", Keyword::insert},
      {"intersect", Keyword::intersect},
      {"is", Keyword::is},
      {"join", Keyword::join},
      {"lateral", Keyword::lateral},
      {"like", Keyword::like},
      {"limit", Keyword::limit},
      {"merge", Keyword::merge},
      {"natural", Keyword::natural},
      {"next", Keyword::next},
      {"not", Keyword::not_},
      {"offset", Keyword::offset},
      {"on", Keyword::on},
      {"order", Keyword::order},
      {"qualify", Keyword::qualify},
      {"select", Keyword::select},
      {"union", Keyword::union_},
      {"unnest", Keyword::unnest},
      {"update", Keyword::update},
      {"using", Keyword::using_},
      {"values", Keyword::values},
      {"where", Keyword::where},
      {"window", Keyword::window},
      {"with", Keyword::with},
  };
  for (const auto& [word, expected] : all) {
    std::string upper = word;
    for (char& c : upper) {
      c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string padded = upper + "________________";
    EXPECT_EQ(keyword_of(std::string_view(upper)), expected) << word;
    EXPECT_EQ(keyword_of(std::string_view(padded).substr(0, word.size()), padded.size()), expected)
        << word;
    // One letter more or less is another word.
    EXPECT_EQ(keyword_of(std::string_view(padded).substr(0, word.size() + 1), padded.size()),
              Keyword::none)
        << word;
    EXPECT_EQ(keyword_of(std::string_view(word).substr(0, word.size() - 1)), Keyword::none) << word;
  }
  // Every kind of token that is not a word spells no keyword, whatever it holds.
  // Trailing spaces, so that every token is read in two loads.
  const std::string text =
      "'select' \"from\" `join` [where] {{ with }} -- union\n/* on */ 12 (                ";
  for (const Token& token : lex(text)) {
    if (token.kind != TokenKind::word) {
      EXPECT_EQ(keyword_of(token.text, text.size() - token.offset), Keyword::none) << token.text;
    }
  }
}

// A query is cut once, however many readers ask for its statements.
TEST(Query, HandsOutOneCutOfItsStatements) {
  const Query query("select a from t; select b from u", Analysis::precise);
  EXPECT_TRUE(query.precise());
  const std::vector<Statement>& first = query.statements();
  EXPECT_EQ(&first, &query.statements());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].toks[1].text, "b");
  EXPECT_FALSE(Query("select 1", Analysis::text).precise());
}

std::uint64_t only_hash(std::string_view sql) {
  const auto spans = statement_spans(sql);
  EXPECT_EQ(spans.size(), 1u) << sql;
  return spans.empty() ? 0 : spans[0].hash;
}

TEST(StatementSpans, HashIgnoresCommentsWhiteSpaceAndTheCaseOfWords) {
  const std::uint64_t plain = only_hash("select * from orders where id = 1");
  for (const char* same : {"SELECT *\n  FROM Orders -- all\n WHERE id=1;",
                           "/* lead */ select * from orders where id = 1 ;",
                           "select\t*\r\nfrom orders where id = 1;  -- trailing"}) {
    EXPECT_EQ(only_hash(same), plain) << same;
  }
  // Literals and quoted names keep their case; another token is another statement.
  for (const char* other :
       {"select * from orders where id = 2", "select * from \"Orders\" where id = 1",
        "select * from orders where name = 'X'"}) {
    EXPECT_NE(only_hash(other), plain) << other;
  }
  EXPECT_NE(only_hash("select 'a' from t"), only_hash("select 'A' from t"));
}

TEST(StatementSpans, PlacesAndTheStatementAtAPoint) {
  const std::string_view sql = "-- head\nselect 1;\n\n  select 2; -- note\n;select 3";
  const auto spans = statement_spans(sql);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].start, (TextPoint{2, 1}));
  EXPECT_EQ(spans[0].end, (TextPoint{2, 9}));
  EXPECT_EQ(spans[1].start, (TextPoint{4, 3}));
  EXPECT_EQ(spans[2].start, (TextPoint{5, 2}));
  EXPECT_EQ(sql.substr(spans[1].start_offset, spans[1].end_offset - spans[1].start_offset),
            "select 2;");
  EXPECT_EQ(statement_at(spans, {1, 1}), 0u);
  EXPECT_EQ(statement_at(spans, {2, 9}), 0u);
  EXPECT_EQ(statement_at(spans, {3, 1}), 1u);
  EXPECT_EQ(statement_at(spans, {4, 12}), 2u);
  EXPECT_EQ(statement_at(spans, {9, 1}), 2u);
  EXPECT_EQ(statement_at({}, {1, 1}), 0u);
  EXPECT_TRUE(statement_spans("-- only a comment\n;;").empty());
}

}  // namespace
}  // namespace marbleton::sql
