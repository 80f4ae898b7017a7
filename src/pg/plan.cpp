#include "pg/plan.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "text/terminal.h"
#include "text/text.h"
#include "text/utf8.h"

namespace marbleton::pg {

namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->get<double>();
}

// Only non-negative JSON integers count; floats such as 1.0, negatives and anything else add 0.
void add_blocks(const json& node, const char* key, std::uint64_t& sum) {
  const json* value = member(node, key);
  if (value == nullptr) {
    return;
  }
  std::uint64_t blocks = 0;
  if (value->is_number_unsigned()) {
    blocks = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() > 0) {
    blocks = static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  sum = blocks > std::numeric_limits<std::uint64_t>::max() - sum
            ? std::numeric_limits<std::uint64_t>::max()
            : sum + blocks;
}

std::string non_empty_text(const json& node, const char* key) {
  const json* value = member(node, key);
  if (value == nullptr || !value->is_string()) {
    return {};
  }
  return value->get<std::string>();
}

void visit_node(const json& node, PlanTotals& totals) {
  const json* type_member = member(node, "Node Type");
  const bool seq_scan = type_member != nullptr && type_member->is_string() &&
                        type_member->get_ref<const std::string&>() == "Seq Scan";

  const double loops = number_member(node, "Actual Loops").value_or(1.0);
  if (auto rows = number_member(node, "Actual Rows")) {
    totals.rows += loops * *rows;
  }

  add_blocks(node, "Shared Hit Blocks", totals.buffers.shared_hit);
  add_blocks(node, "Shared Read Blocks", totals.buffers.shared_read);
  add_blocks(node, "Shared Dirtied Blocks", totals.buffers.shared_dirtied);
  add_blocks(node, "Shared Written Blocks", totals.buffers.shared_written);
  add_blocks(node, "Temp Read Blocks", totals.buffers.temp_read);
  add_blocks(node, "Temp Written Blocks", totals.buffers.temp_written);

  if (!seq_scan) {
    return;
  }
  std::string name = non_empty_text(node, "Relation Name");
  if (name.empty()) {
    name = non_empty_text(node, "Alias");
  }
  if (name.empty()) {
    name = "Seq Scan";
  }
  // A "Filter" member of any value, null included, means the scan is filtered.
  if (member(node, "Filter") == nullptr) {
    totals.warnings.push_back("Seq Scan on " + name + " without filter");
  }
  totals.seq_scans.push_back(std::move(name));
}

std::string optional_decimals(const std::optional<double>& value, int decimals,
                              std::string_view unit) {
  if (!value) {
    return "unknown";
  }
  // A sum past the largest double (rows of nodes with enormous loop counts) is infinite: the
  // word says so instead of "inf".
  if (!std::isfinite(*value)) {
    return "overflow";
  }
  return format_decimals(*value, decimals) + std::string(unit);
}

// nlohmann writes the shortest text that reads back as the same double and appends ".0" to a
// whole number in plain notation, but from 1e15 on it switches to "1e+15" without one; the mark
// is added there too ("1.0e+15"), so every whole number reads as a double.
std::string json_double(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) {
    return "null";
  }
  std::string text = json(*value).dump();
  if (std::trunc(*value) == *value && text.find('.') == std::string::npos) {
    std::size_t exponent = text.find('e');
    if (exponent == std::string::npos) {
      text += ".0";
    } else {
      text.insert(exponent, ".0");
    }
  }
  return text;
}

std::string json_string(const std::string& text) {
  return text::escape_json_controls(
      json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string json_string_list(const std::vector<std::string>& items) {
  if (items.empty()) {
    return "[]";
  }
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    " + json_string(items[i]);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  out += "  ]";
  return out;
}

std::string json_buffers(const std::optional<BufferCounts>& buffers) {
  if (!buffers) {
    return "null";
  }
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"shared_hit", buffers->shared_hit},         {"shared_read", buffers->shared_read},
      {"shared_dirtied", buffers->shared_dirtied}, {"shared_written", buffers->shared_written},
      {"temp_read", buffers->temp_read},           {"temp_written", buffers->temp_written},
  };
  std::string out = "{\n";
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    out += fmt::format("    \"{}\": {}", fields[i].first, fields[i].second);
    out += i + 1 < std::size(fields) ? ",\n" : "\n";
  }
  out += "  }";
  return out;
}

}  // namespace

void walk_plan_node(const json& node, PlanTotals& totals) {
  // An explicit stack: PostgreSQL plans can nest thousands of levels deep.
  std::vector<const json*> pending{&node};
  while (!pending.empty()) {
    const json& current = *pending.back();
    pending.pop_back();
    visit_node(current, totals);
    const json* plans = member(current, "Plans");
    if (plans != nullptr && plans->is_array()) {
      for (auto it = plans->rbegin(); it != plans->rend(); ++it) {
        pending.push_back(&*it);
      }
    }
  }
}

Result<PlanSummary> parse_explain_json(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    // The description quotes the bytes last read, which may end inside a UTF-8 sequence.
    return fail("failed to parse EXPLAIN JSON: " + text::utf8_lossy(e.what()));
  }

  const json* document = &value;
  if (value.is_array()) {
    if (value.empty()) {
      return fail("EXPLAIN JSON array is empty");
    }
    document = &value.front();
  }
  const json* plan = member(*document, "Plan");
  if (plan == nullptr) {
    return fail("EXPLAIN JSON missing Plan key");
  }

  PlanSummary summary;
  summary.planning_time_ms = number_member(*document, "Planning Time");
  summary.execution_time_ms = number_member(*document, "Execution Time");

  PlanTotals totals;
  walk_plan_node(*plan, totals);
  if (totals.rows > 0.0) {
    summary.total_rows = totals.rows;
  }
  summary.seq_scans = std::move(totals.seq_scans);
  if (totals.buffers != BufferCounts{}) {
    summary.buffers = totals.buffers;
  }
  summary.warnings = std::move(totals.warnings);
  return summary;
}

std::string format_decimals(double value, int decimals) {
  // fmt generates the digits of the exact binary value with integer arithmetic and breaks exact
  // ties to even, independent of the C locale and of the floating-point rounding mode.
  return fmt::format("{:.{}f}", value, decimals);
}

std::string render_plan_text(const PlanSummary& summary) {
  std::string out = "PG Explain Analysis\n\n";
  out += "Execution time: " + optional_decimals(summary.execution_time_ms, 2, " ms") + "\n";
  out += "Planning time: " + optional_decimals(summary.planning_time_ms, 2, " ms") + "\n";
  out += "Rows: " + optional_decimals(summary.total_rows, 0, "") + "\n";
  out += "Seq scans: " +
         (summary.seq_scans.empty() ? std::string("none") : text::join(summary.seq_scans, ", ")) +
         "\n";
  if (summary.buffers) {
    const BufferCounts& b = *summary.buffers;
    out += "Buffers:\n";
    out += fmt::format("  shared hit/read/dirtied/written: {}/{}/{}/{}\n", b.shared_hit,
                       b.shared_read, b.shared_dirtied, b.shared_written);
    out += fmt::format("  temp read/written: {}/{}\n", b.temp_read, b.temp_written);
  }
  if (!summary.warnings.empty()) {
    out += "\nWarnings:\n";
    for (const auto& warning : summary.warnings) {
      out += "- " + warning + "\n";
    }
  }
  return out;
}

std::string write_plan_json(const PlanSummary& summary) {
  std::string out = "{\n";
  out += "  \"planning_time_ms\": " + json_double(summary.planning_time_ms) + ",\n";
  out += "  \"execution_time_ms\": " + json_double(summary.execution_time_ms) + ",\n";
  out += "  \"total_rows\": " + json_double(summary.total_rows) + ",\n";
  out += "  \"seq_scans\": " + json_string_list(summary.seq_scans) + ",\n";
  out += "  \"buffers\": " + json_buffers(summary.buffers) + ",\n";
  out += "  \"warnings\": " + json_string_list(summary.warnings) + "\n";
  out += "}\n";
  return out;
}

}  // namespace marbleton::pg
