#include "sql/query.h"

#include <utility>

#include "sql/psql_script.h"

namespace marbleton::sql {

FileReading::FileReading(std::string_view file, Reading reading) : text_(file) {
  if (reading != Reading::psql) {
    return;
  }
  PsqlScript script = read_psql_script(file);
  if (script.template_block) {
    return;
  }
  server_ = std::make_shared<const std::string>(std::move(script.text));
  text_ = *server_;
  quoting_ = Quoting::postgres;
}

}  // namespace marbleton::sql
