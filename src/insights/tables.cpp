#include "insights/tables.h"

namespace marbleton::insights {

std::vector<std::string> extract_tables(std::string_view) {
  return {};
}

}  // namespace marbleton::insights
