// simulate's refusals: the preview of what check_previewable lets through is one statement to
// every reader that may run it, the server (through psql) and the common reading, so the LIMIT
// it adds bounds everything that runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analyzer/simulate.h"
#include "fuzz_support.h"
#include "sql/lexer.h"
#include "sql/psql_script.h"
#include "text/utf8.h"

namespace {

using marbleton::sql::Quoting;
using marbleton::sql::Token;
using marbleton::sql::TokenKind;

// The number of statements `sql` holds in `quoting`: ';' tokens that something other than
// comments follows or precedes, counted as the server counts what it runs.
std::size_t statements(std::string_view sql, Quoting quoting) {
  marbleton::sql::TokenStream stream(sql, quoting);
  Token token{};
  std::size_t count = 0;
  bool open = false;
  while (stream.next(token)) {
    if (token.kind == TokenKind::comment) {
      continue;
    }
    if (token.kind == TokenKind::punct && token.text == ";") {
      count += open ? 1 : 0;
      open = false;
    } else {
      open = true;
    }
  }
  return count + (open ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(1, 1000);
  const std::string sql = input.ConsumeRemainingBytesAsString();
  // simulate reads its file as UTF-8 and refuses anything else before it gets this far.
  if (!text::is_valid_utf8(sql) || !analyzer::check_previewable(sql)) {
    return 0;
  }
  for (const std::string& preview :
       {analyzer::build_preview_sql(sql, limit), analyzer::build_preview_sql_precise(sql, limit)}) {
    // A template (a dbt model) is rendered before any server sees it.
    const sql::PsqlScript previewed = sql::read_psql_script(preview);
    fuzz::require(
        previewed.template_block.has_value() || statements(previewed.text, Quoting::postgres) <= 1,
        "the server runs the preview as one statement");
    fuzz::require(statements(preview, Quoting::common) <= 1,
                  "the common reading sees the preview as one statement");
  }
  return 0;
}
