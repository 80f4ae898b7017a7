#include "insights/lineage.h"

namespace marbleton::insights {

LineageReport extract_lineage_report(std::string_view) {
  return {};
}

}  // namespace marbleton::insights
