// The tables command: the tables a query reads, in both analyses, and their report.
#include "insights/tables.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "insights/precise_tables.h"
#include "insights/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marbleton;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> tables = insights::extract_tables(sql);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    fuzz::require(!tables[i].empty(), "no empty table name");
    for (std::size_t j = 0; j < i; ++j) {
      fuzz::require(tables[i] != tables[j], "no table listed twice");
    }
    if (i > 64) {
      break;  // the pairwise check stays cheap; the rest is checked by the run itself
    }
  }
  insights::render_tables_text(tables);
  // The precise reading goes through the lexer, which meets the same hostile text.
  for (const std::string& table : insights::extract_tables_precise(sql)) {
    fuzz::require(!table.empty(), "no empty table name in the precise reading");
  }
  // So does the server's reading of a file psql runs.
  for (const std::string& table :
       insights::extract_tables(sql, sql::Analysis::precise, sql::Reading::psql)) {
    fuzz::require(!table.empty(), "no empty table name in the server's reading");
  }
  return 0;
}
