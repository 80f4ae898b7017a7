#include "config/config.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "sys/files.h"

namespace marbleton::config {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view source_line(std::string_view text, std::size_t line_number) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < line_number; ++line) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      return {};
    }
    start = lf + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view out = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (!out.empty() && out.back() == '\r') {
    out.remove_suffix(1);
  }
  return out;
}

// The reader's error in the layout users know from compilers: the position, the offending line
// with a marker under it, and the description.
Error toml_error(std::string_view text, const toml::source_region& region,
                 std::string_view description) {
  std::size_t line = region.begin.line == 0 ? 1 : region.begin.line;
  std::size_t column = region.begin.column == 0 ? 1 : region.begin.column;
  std::size_t width = 1;
  if (region.end.line == region.begin.line && region.end.column > region.begin.column) {
    width = region.end.column - region.begin.column;
  }
  std::string number = std::to_string(line);
  std::string gutter(number.size(), ' ');
  std::string message = fmt::format("TOML parse error at line {}, column {}\n", line, column);
  message += fmt::format("{} |\n", gutter);
  message += fmt::format("{} | {}\n", number, source_line(text, line));
  message +=
      fmt::format("{} | {}{}\n", gutter, std::string(column - 1, ' '), std::string(width, '^'));
  message += description;
  return make_error(std::move(message));
}

// How a found value is described in a type error, for example: string "true", integer `5`.
std::string describe_value(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get() ? "true" : "false");
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::none:
      break;
  }
  return "value";
}

Error type_error(std::string_view text, const toml::node& node, std::string_view expected) {
  return toml_error(text, node.source(),
                    fmt::format("invalid type: {}, expected {}", describe_value(node), expected));
}

Result<std::optional<std::string>> read_string(std::string_view text, const toml::table& table,
                                               std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return std::optional<std::string>{};
  }
  if (const auto* value = node->as_string()) {
    return std::optional<std::string>{value->get()};
  }
  return tl::unexpected(type_error(text, *node, "a string"));
}

Result<std::optional<bool>> read_bool(std::string_view text, const toml::table& table,
                                      std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return std::optional<bool>{};
  }
  if (const auto* value = node->as_boolean()) {
    return std::optional<bool>{value->get()};
  }
  return tl::unexpected(type_error(text, *node, "a boolean"));
}

// Fills `rules`; an out-parameter because g++ 12 warns falsely (free-nonheap-object) when a
// hash map travels inside an expected.
std::optional<Error> read_rules(std::string_view text, const toml::node& node,
                                std::unordered_map<std::string, RuleControl>& rules) {
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    return type_error(text, node, "a map");
  }
  for (const auto& [key, value] : *table) {
    const toml::table* control_table = value.as_table();
    if (control_table == nullptr) {
      return type_error(text, value, "struct RuleControl");
    }
    RuleControl control;
    auto enabled = read_bool(text, *control_table, "enabled");
    if (!enabled) {
      return enabled.error();
    }
    auto severity = read_string(text, *control_table, "severity");
    if (!severity) {
      return severity.error();
    }
    control.enabled = *enabled;
    control.severity = std::move(*severity);
    rules.insert_or_assign(std::string(key.str()), std::move(control));
  }
  return std::nullopt;
}

}  // namespace

Result<TessalineConfig> parse_config(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return tl::unexpected(toml_error(text, error.source(), error.description()));
  }

  TessalineConfig config;
  for (auto [key, field] :
       {std::pair{"dialect", &config.dialect}, std::pair{"analysis", &config.analysis},
        std::pair{"fail_on", &config.fail_on}, std::pair{"glob", &config.glob}}) {
    auto value = read_string(text, document, key);
    if (!value) {
      return tl::unexpected(value.error());
    }
    *field = std::move(*value);
  }
  for (auto [key, field] :
       {std::pair{"suggest_limit_for_exploratory", &config.suggest_limit_for_exploratory},
        std::pair{"static_only", &config.static_only}}) {
    auto value = read_bool(text, document, key);
    if (!value) {
      return tl::unexpected(value.error());
    }
    *field = *value;
  }
  if (const toml::node* rules = document.get("rules")) {
    config.rules.emplace();
    if (auto error = read_rules(text, *rules, *config.rules)) {
      return tl::unexpected(std::move(*error));
    }
  }
  return config;
}

Result<TessalineConfig> load_config(const std::optional<std::string>& path) {
  std::string file = path ? *path : kConfigFileName;
  if (!path) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      return TessalineConfig{};
    }
  }
  auto text = sys::read_text_file(file);
  if (!text) {
    return tl::unexpected(text.error());
  }
  return parse_config(*text);
}

}  // namespace marbleton::config
