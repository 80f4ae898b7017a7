#pragma once

#include <string_view>
#include <vector>

#include "analyzer/rules.h"
#include "report/ci.h"
#include "report/records.h"

namespace marbleton::analyzer {

// `report::locate_findings` with the statements cut and normalised by the SQL lexer: a finding's
// fingerprint follows the text of the statement of its first location, comments, white space and
// the case of words aside. The statements are cut as `dialect` reads the file (see
// `statement_reading`), so that under the postgres dialect a finding names the statement the
// server runs.
std::vector<report::LocatedFinding> locate_findings(std::string_view path, std::string_view sql,
                                                    const std::vector<report::Finding>& findings,
                                                    Dialect dialect = Dialect::generic);

}  // namespace marbleton::analyzer
