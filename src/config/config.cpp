#include "config/config.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/environment.h"
#include "sys/files.h"
#include "text/text.h"

namespace marbleton::config {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Far above any real configuration; a bound so that no file can make the load grow without end.
constexpr std::uint64_t kMaxConfigBytes = 1024 * 1024;

// A found configuration comes with the checkout, which anyone who can push to the repository
// controls. A link from there to /proc/self/environ or a key file would print that file's content
// inside the TOML parse error of every run, so the file must resolve to a place inside the tree
// of the directory it was found in.
std::optional<Error> check_inside_directory(const std::string& name,
                                            const std::filesystem::path& directory,
                                            bool working_directory) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::weakly_canonical(directory, error);
  if (error) {
    return make_error(
        name + ": cannot resolve " +
        (working_directory ? std::string("the working directory") : directory.string()) + ": " +
        error.message());
  }
  const std::filesystem::path target = std::filesystem::canonical(name, error);
  if (error) {
    return make_error(name + ": cannot resolve the file: " + error.message());
  }
  const auto differ = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (differ.first != root.end()) {
    return make_error(name + " resolves to " + target.string() + ", which is outside " +
                      (working_directory ? std::string("the working directory") : root.string()));
  }
  return std::nullopt;
}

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

constexpr std::string_view kTopKeys[] = {"dialect",
                                         "analysis",
                                         "fail_on",
                                         "glob",
                                         "suggest_limit_for_exploratory",
                                         "static_only",
                                         "rules",
                                         "psql_timeout_seconds"};
constexpr std::string_view kRuleControlKeys[] = {"enabled", "severity"};
constexpr std::string_view kDialectValues[] = {"generic", "athena", "postgres"};
constexpr std::string_view kAnalysisValues[] = {"text", "precise"};
constexpr std::string_view kLevelValues[] = {"low", "medium", "high"};

std::string join(std::span<const std::string_view> words) {
  std::string out;
  for (const auto word : words) {
    out += out.empty() ? "" : ", ";
    out += word;
  }
  return out;
}

std::size_t line_of(const toml::source_region& region) {
  return region.begin.line == 0 ? 1 : region.begin.line;
}

// Reads the document into the configuration, noting each key's line and, when `rule_ids` is
// given, what has no effect. Type errors end the reading.
class DocumentReader {
 public:
  DocumentReader(std::string_view text, std::optional<std::span<const std::string_view>> rule_ids)
      : text_(text), rule_ids_(rule_ids) {}

  std::optional<Error> read(const toml::table& document, CheckedConfig& out) {
    for (const auto& [key, node] : document) {
      const std::string name(key.str());
      if (std::find(std::begin(kTopKeys), std::end(kTopKeys), name) == std::end(kTopKeys)) {
        unknown_key(name, name, line_of(key.source()), kTopKeys);
        continue;
      }
      out.lines[name] = line_of(key.source());
    }
    TessalineConfig& config = out.config;
    const std::pair<std::string_view, std::optional<std::string>*> strings[] = {
        {"dialect", &config.dialect},
        {"analysis", &config.analysis},
        {"fail_on", &config.fail_on},
        {"glob", &config.glob}};
    for (auto [key, field] : strings) {
      auto value = read_string(document, key);
      if (!value) {
        return value.error();
      }
      *field = std::move(*value);
    }
    for (auto [key, field] :
         {std::pair{"suggest_limit_for_exploratory", &config.suggest_limit_for_exploratory},
          std::pair{"static_only", &config.static_only}}) {
      auto value = read_bool(document, key);
      if (!value) {
        return value.error();
      }
      *field = *value;
    }
    auto timeout = read_integer(document, "psql_timeout_seconds");
    if (!timeout) {
      return timeout.error();
    }
    config.psql_timeout_seconds = *timeout;
    if (*timeout && (**timeout < 1 || **timeout > kMaxPsqlTimeoutSeconds)) {
      warn(line_of(document.get("psql_timeout_seconds")->source()),
           "psql_timeout_seconds: " + std::to_string(**timeout) +
               " has no effect; accepted values: 1 to " + std::to_string(kMaxPsqlTimeoutSeconds) +
               " (seconds)");
    }
    check_value("dialect", config.dialect, document, kDialectValues);
    check_value("analysis", config.analysis, document, kAnalysisValues);
    check_value("fail_on", config.fail_on, document, kLevelValues);
    if (const toml::node* rules = document.get("rules")) {
      config.rules.emplace();
      if (auto error = read_rules(*rules, *config.rules, out.lines)) {
        return error;
      }
    }
    std::stable_sort(
        warnings_.begin(), warnings_.end(),
        [](const ConfigWarning& a, const ConfigWarning& b) { return a.line < b.line; });
    out.warnings = std::move(warnings_);
    return std::nullopt;
  }

 private:
  Result<std::optional<std::string>> read_string(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      return std::optional<std::string>{};
    }
    if (const auto* value = node->as_string()) {
      return std::optional<std::string>{value->get()};
    }
    return tl::unexpected(type_error(text_, *node, "a string"));
  }

  Result<std::optional<std::int64_t>> read_integer(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      return std::optional<std::int64_t>{};
    }
    if (const auto* value = node->as_integer()) {
      return std::optional<std::int64_t>{value->get()};
    }
    return tl::unexpected(type_error(text_, *node, "an integer"));
  }

  Result<std::optional<bool>> read_bool(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      return std::optional<bool>{};
    }
    if (const auto* value = node->as_boolean()) {
      return std::optional<bool>{value->get()};
    }
    return tl::unexpected(type_error(text_, *node, "a boolean"));
  }

  // Fills `rules`; an out-parameter because g++ 12 warns falsely (free-nonheap-object) when a
  // hash map travels inside an expected.
  std::optional<Error> read_rules(const toml::node& node,
                                  std::unordered_map<std::string, RuleControl>& rules,
                                  KeyLines& lines) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
      return type_error(text_, node, "a map");
    }
    for (const auto& [key, value] : *table) {
      const toml::table* control_table = value.as_table();
      if (control_table == nullptr) {
        return type_error(text_, value, "struct RuleControl");
      }
      const std::string rule(key.str());
      const std::string name = "rules." + rule;
      lines[name] = line_of(key.source());
      if (rule_ids_ && std::find(rule_ids_->begin(), rule_ids_->end(), rule) == rule_ids_->end()) {
        std::string message = name + ": unknown rule id; ";
        if (auto match = closest_match(rule, *rule_ids_)) {
          message += "did you mean " + std::string(*match) + "?";
        } else {
          message += "`marbleton rules` lists the rule ids";
        }
        warn(line_of(key.source()), std::move(message));
      }
      for (const auto& [field, field_value] : *control_table) {
        const std::string field_name(field.str());
        const std::string dotted = name + "." + field_name;
        if (std::find(std::begin(kRuleControlKeys), std::end(kRuleControlKeys), field_name) ==
            std::end(kRuleControlKeys)) {
          unknown_key(dotted, field_name, line_of(field.source()), kRuleControlKeys);
          continue;
        }
        lines[dotted] = line_of(field.source());
      }
      RuleControl control;
      auto enabled = read_bool(*control_table, "enabled");
      if (!enabled) {
        return enabled.error();
      }
      auto severity = read_string(*control_table, "severity");
      if (!severity) {
        return severity.error();
      }
      check_value(name + ".severity", *severity, *control_table, kLevelValues, "severity");
      control.enabled = *enabled;
      control.severity = std::move(*severity);
      rules.insert_or_assign(rule, std::move(control));
    }
    return std::nullopt;
  }

  void warn(std::size_t line, std::string message) {
    if (rule_ids_) {
      warnings_.push_back({line, std::move(message)});
    }
  }

  void unknown_key(const std::string& shown, std::string_view key, std::size_t line,
                   std::span<const std::string_view> accepted) {
    std::string message = shown + ": unknown key; ";
    if (auto match = closest_match(key, accepted)) {
      message += "did you mean " + std::string(*match) + "?";
    } else {
      message += "accepted keys: " + join(accepted);
    }
    warn(line, std::move(message));
  }

  // A string value that is set but not one of `accepted` has no effect, as if absent.
  void check_value(const std::string& shown, const std::optional<std::string>& value,
                   const toml::table& table, std::span<const std::string_view> accepted,
                   std::string_view key = {}) {
    if (!value || std::find(accepted.begin(), accepted.end(), *value) != accepted.end()) {
      return;
    }
    const toml::node* node = table.get(key.empty() ? std::string_view(shown) : key);
    std::string message = shown + ": unknown value \"" + *value +
                          "\" has no effect; accepted values: " + join(accepted);
    if (auto match = closest_match(*value, accepted)) {
      message += "; did you mean " + std::string(*match) + "?";
    }
    warn(node == nullptr ? 1 : line_of(node->source()), std::move(message));
  }

  std::string_view text_;
  std::optional<std::span<const std::string_view>> rule_ids_;
  std::vector<ConfigWarning> warnings_;
};

// Every dotted key, table header and inline table adds a level of nested tables, and the TOML
// library builds, walks and frees those levels recursively: a key of some ten thousand dotted
// parts overflows the stack. No configuration needs more than a handful of levels, so anything
// deeper is refused before the library sees it.
constexpr std::size_t kMaxTableDepth = 128;

// Finds the first key that would nest tables deeper than kMaxTableDepth, counting the parts of
// the current table header, of each dotted key and of the keys leading into inline tables. It
// follows the document's structure closely enough to skip strings and comments (a "." there is
// no key separator); where the text stops making sense as TOML it stops looking, because the
// library rejects the document at that point before it builds anything deeper. Iterative, so
// nesting cannot exhaust the stack here either.
class TableDepthScanner {
 public:
  explicit TableDepthScanner(std::string_view text) : text_(text) {}

  // The byte offset of the first key that goes too deep.
  std::optional<std::size_t> find_too_deep() {
    while (true) {
      skip_blank_lines();
      if (pos_ >= text_.size()) {
        return std::nullopt;
      }
      key_start_ = pos_;
      const bool ok = at('[') ? scan_header() : scan_key_value();
      if (too_deep_) {
        return key_start_;
      }
      if (!ok || !finish_line()) {
        return std::nullopt;
      }
    }
  }

 private:
  struct Frame {
    char close;         // ']' for an array, '}' for an inline table
    std::size_t depth;  // tables above the values inside it
  };

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  void skip_spaces() {
    while (at(' ') || at('\t')) {
      ++pos_;
    }
  }

  void skip_comment() {
    if (at('#')) {
      const std::size_t lf = text_.find('\n', pos_);
      pos_ = lf == std::string_view::npos ? text_.size() : lf;
    }
  }

  // Spaces, comments and line breaks, as between the elements of an array.
  void skip_blank_lines() {
    while (true) {
      skip_spaces();
      skip_comment();
      if (!at('\n') && !at('\r')) {
        return;
      }
      ++pos_;
    }
  }

  // The rest of a line after a header or a key/value pair: spaces, a comment, the line break.
  bool finish_line() {
    skip_spaces();
    skip_comment();
    return pos_ >= text_.size() || at('\n') || at("\r\n");
  }

  // A string starting at pos_ in any of the four forms; false when it never ends.
  bool skip_string() {
    const char quote = text_[pos_];
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? std::string_view("\"\"\"") : "'''";
    if (at(triple)) {
      pos_ += 3;
      while (pos_ < text_.size()) {
        if (escapes && at('\\')) {
          pos_ += 2;
        } else if (at(triple)) {
          pos_ += 3;
          // Up to two quotes right before the closing ones belong to the content.
          for (int extra = 0; extra < 2 && at(quote); ++extra) {
            ++pos_;
          }
          return true;
        } else {
          ++pos_;
        }
      }
      return false;
    }
    ++pos_;
    while (pos_ < text_.size() && !at('\n')) {
      if (escapes && at('\\')) {
        pos_ += 2;
      } else if (at(quote)) {
        ++pos_;
        return true;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  static bool ends_bare_key(char c) {
    return std::string_view(" \t.=[]\"'#\n\r,{}").find(c) != std::string_view::npos;
  }

  // A dotted key at pos_; returns its number of parts, 0 when there is no key.
  std::size_t scan_key() {
    std::size_t parts = 0;
    while (true) {
      skip_spaces();
      if (at('"') || at('\'')) {
        if (!skip_string()) {
          return 0;
        }
      } else {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !ends_bare_key(text_[pos_])) {
          ++pos_;
        }
        if (pos_ == start) {
          return 0;
        }
      }
      ++parts;
      skip_spaces();
      if (!at('.')) {
        return parts;
      }
      ++pos_;
    }
  }

  bool within_limit(std::size_t depth) {
    too_deep_ = depth > kMaxTableDepth;
    return !too_deep_;
  }

  // "[a.b]" or "[[a.b]]"; its parts are the depth of the key/value pairs below it.
  bool scan_header() {
    const std::string_view close = at("[[") ? "]]" : "]";
    pos_ += close.size();
    const std::size_t parts = scan_key();
    if (parts == 0 || !within_limit(parts) || !at(close)) {
      return false;
    }
    pos_ += close.size();
    header_depth_ = parts;
    return true;
  }

  // "key = value" below the current header.
  bool scan_key_value() {
    const std::size_t parts = scan_key();
    if (parts == 0 || !within_limit(header_depth_ + parts) || !at('=')) {
      return false;
    }
    ++pos_;
    return scan_value(header_depth_ + parts);
  }

  // One value and, for arrays and inline tables, everything inside it.
  bool scan_value(std::size_t depth) {
    std::vector<Frame> open;
    bool want_key = false;  // inside an inline table, after "{" or ","
    while (true) {
      if (want_key) {
        skip_blank_lines();
        key_start_ = pos_;
        const std::size_t parts = scan_key();
        if (parts == 0 || !within_limit(open.back().depth + parts) || !at('=')) {
          return false;
        }
        ++pos_;
        want_key = false;
        open.push_back({'=', open.back().depth + parts});
      }
      // A value; the pseudo-frame '=' holds the depth of an inline table's pair.
      open.empty() ? skip_spaces() : skip_blank_lines();
      if (pos_ >= text_.size()) {
        return false;
      }
      const std::size_t here = open.empty() ? depth : open.back().depth;
      if (at('"') || at('\'')) {
        if (!skip_string()) {
          return false;
        }
      } else if (at('[') || at('{')) {
        const bool array = at('[');
        ++pos_;
        open.push_back({array ? ']' : '}', here});
        skip_blank_lines();
        if (!at(open.back().close)) {
          want_key = !array;
          continue;
        }
      } else {
        // Numbers, booleans and dates (which may hold a space) run to the next delimiter.
        while (pos_ < text_.size() &&
               std::string_view(",]}#\n\r").find(text_[pos_]) == std::string_view::npos) {
          ++pos_;
        }
      }
      // After a value: close what ends here, then a separator.
      while (true) {
        if (!open.empty() && open.back().close == '=') {
          open.pop_back();
        }
        if (open.empty()) {
          return true;
        }
        skip_blank_lines();
        if (at(open.back().close)) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (!at(',')) {
          return false;
        }
        ++pos_;
        skip_blank_lines();
        if (at(open.back().close)) {
          continue;  // a trailing comma
        }
        want_key = open.back().close == '}';
        break;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t key_start_ = 0;
  std::size_t header_depth_ = 0;
  bool too_deep_ = false;
};

// The offset of the first byte outside US-ASCII that is not inside a string or a comment. TOML
// allows such characters nowhere else, so the document is invalid either way; but some of them
// (U+00A1 to U+0499) reach an unreachable branch in the library's white-space test, which is
// undefined behaviour, so they are refused here before it reads them.
std::optional<std::size_t> find_stray_non_ascii(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '#') {
      const std::size_t lf = text.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
    } else if (c == '"' || c == '\'') {
      const bool multi_line = text.substr(i, 3) == std::string(3, c);
      const std::string_view close = multi_line ? text.substr(i, 3) : text.substr(i, 1);
      const bool escapes = c == '"';
      i += close.size();
      while (i < n && text.substr(i, close.size()) != close) {
        if (!multi_line && text[i] == '\n') {
          break;  // an unterminated single-line string; the library reports it
        }
        i += (escapes && text[i] == '\\' && i + 1 < n) ? 2 : 1;
      }
      i = std::min(n, i + close.size());
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// The library's error form for a problem found before it parses, at byte `offset` of `text`.
Error early_toml_error(std::string_view text, std::size_t offset, std::string_view message) {
  // Columns count characters, as the library's own positions do.
  const text::LineColumn at = text::line_column_at(text, offset);
  const toml::source_position position{static_cast<toml::source_index>(at.line),
                                       static_cast<toml::source_index>(at.column)};
  return toml_error(text, toml::source_region{position, position, nullptr}, message);
}

std::optional<Error> check_table_depth(std::string_view text) {
  const std::optional<std::size_t> offset = TableDepthScanner(text).find_too_deep();
  if (!offset) {
    return std::nullopt;
  }
  return early_toml_error(text, *offset,
                          fmt::format("key nests tables deeper than {} levels", kMaxTableDepth));
}

Result<CheckedConfig> read_config(std::string_view text,
                                  std::optional<std::span<const std::string_view>> rule_ids) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  if (auto error = check_table_depth(text)) {
    return tl::unexpected(std::move(*error));
  }
  if (auto stray = find_stray_non_ascii(text)) {
    return tl::unexpected(early_toml_error(
        text, *stray, "characters outside US-ASCII are allowed only in strings and comments"));
  }
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return tl::unexpected(toml_error(text, error.source(), error.description()));
  }
  CheckedConfig checked;
  if (auto error = DocumentReader(text, rule_ids).read(document, checked)) {
    return tl::unexpected(std::move(*error));
  }
  return checked;
}

// The found file as typed from the working directory.
std::string shown_path(std::size_t levels_up) {
  std::string out;
  for (std::size_t k = 0; k < levels_up; ++k) {
    out += "../";
  }
  return out + kConfigFileName;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The owner and permission bits of the file a found name resolves to and of its directory,
// once it is known to resolve to a file inside the tree of the directory it was found in.
Result<Placement> file_placement(const FoundConfig& found) {
  const std::string name = shown_path(found.levels_up);
  if (auto outside = check_inside_directory(name, found.directory, found.levels_up == 0)) {
    return tl::unexpected(std::move(*outside));
  }
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(name, error);
  if (error) {
    return fail(name + ": cannot resolve the file: " + error.message());
  }
  Placement where;
  where.directory = target.parent_path();
  struct stat file {};
  struct stat directory {};
  if (::stat(target.c_str(), &file) != 0 || ::stat(where.directory.c_str(), &directory) != 0) {
    return fail(name + ": cannot read its owner and permissions: " + sys::describe_errno(errno));
  }
  where.file_owner = file.st_uid;
  where.file_mode = file.st_mode & 07777;
  where.directory_owner = directory.st_uid;
  where.directory_mode = directory.st_mode & 07777;
  return where;
}

// The owner and permission bits of a ".git" (a link not followed) and of its directory.
std::optional<Placement> marker_placement(const std::filesystem::path& marker) {
  Placement where;
  where.directory = marker.parent_path();
  struct stat entry {};
  struct stat directory {};
  if (::lstat(marker.c_str(), &entry) != 0 || ::stat(where.directory.c_str(), &directory) != 0) {
    return std::nullopt;
  }
  where.file_owner = entry.st_uid;
  where.file_mode = entry.st_mode & 07777;
  where.directory_owner = directory.st_uid;
  where.directory_mode = directory.st_mode & 07777;
  return where;
}

// A read error that names the file. The reader names it itself when it refuses a special or too
// large file.
Error read_error(const std::string& path, const Error& error) {
  if (error.message.starts_with(path + " is ")) {
    return error;
  }
  return make_error("failed to read " + path + ": " + error.message);
}

Result<LoadedConfig> read_file(const std::string& path,
                               std::span<const std::string_view> rule_ids) {
  auto text = sys::read_text_file(path, kMaxConfigBytes);
  if (!text) {
    return tl::unexpected(read_error(path, text.error()));
  }
  auto checked = read_config(*text, rule_ids);
  if (!checked) {
    return fail("failed to parse " + path + ": " + checked.error().message);
  }
  LoadedConfig loaded;
  loaded.config = std::move(checked->config);
  loaded.path = path;
  loaded.lines = std::move(checked->lines);
  loaded.warnings = std::move(checked->warnings);
  return loaded;
}

}  // namespace

Result<TessalineConfig> parse_config(std::string_view text) {
  auto checked = read_config(text, std::nullopt);
  if (!checked) {
    return tl::unexpected(std::move(checked.error()));
  }
  return std::move(checked->config);
}

Result<CheckedConfig> check_config(std::string_view text,
                                   std::span<const std::string_view> rule_ids) {
  return read_config(text, rule_ids);
}

std::optional<std::string_view> closest_match(std::string_view word,
                                              std::span<const std::string_view> candidates) {
  auto normal = [](char c) {
    return c == '-' ? '_' : text::lower_ascii_char(c);
  };
  // Levenshtein distance over the normalised characters, one row at a time.
  auto distance = [&](std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
      row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t above = row[j];
        const std::size_t change = normal(a[i - 1]) == normal(b[j - 1]) ? 0 : 1;
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + change});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
  std::optional<std::string_view> best;
  std::size_t best_distance = allowed + 1;
  for (const auto candidate : candidates) {
    const std::size_t d = distance(word, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

std::optional<FoundConfig> find_config_file(const std::filesystem::path& start,
                                            const EntryProbe& exists) {
  std::filesystem::path directory = start;
  for (std::size_t levels_up = 0;; ++levels_up) {
    if (exists(directory / kConfigFileName)) {
      return FoundConfig{directory, levels_up};
    }
    const std::filesystem::path parent = directory.parent_path();
    if (exists(directory / ".git") || parent == directory || parent.empty()) {
      return std::nullopt;
    }
    directory = parent;
  }
}

namespace {

constexpr std::uint32_t kGroupOrOthersWrite = 0022;

// Owned by someone who is neither `user` nor root.
bool foreign(std::uint32_t owner, std::uint32_t user) {
  return owner != user && owner != 0;
}

// Why a file found outside a repository is not read; none when it may be.
std::optional<std::string> unsafe_placement(const Placement& where, std::uint32_t user) {
  if (foreign(where.file_owner, user)) {
    return "it is owned by another user (uid " + std::to_string(where.file_owner) + ")";
  }
  if ((where.file_mode & kGroupOrOthersWrite) != 0) {
    return "other users can write to it";
  }
  if (foreign(where.directory_owner, user)) {
    return "the directory it lies in, " + where.directory.string() +
           ", is owned by another user (uid " + std::to_string(where.directory_owner) + ")";
  }
  if ((where.directory_mode & kGroupOrOthersWrite) != 0) {
    return "other users can write to the directory it lies in, " + where.directory.string();
  }
  return std::nullopt;
}

// Whether the ".git" at `path` marks a repository top (see discover_config).
bool counts_as_marker(const std::filesystem::path& path, std::uint32_t user,
                      const MarkerProbe& marker) {
  const std::optional<Placement> where = marker(path);
  if (!where) {
    return false;
  }
  return !foreign(where->file_owner, user) || (where->directory_mode & kGroupOrOthersWrite) == 0;
}

bool inside_repository(const std::filesystem::path& start, const EntryProbe& exists) {
  for (std::filesystem::path directory = start;; directory = directory.parent_path()) {
    if (exists(directory / ".git")) {
      return true;
    }
    if (directory.parent_path() == directory || directory.parent_path().empty()) {
      return false;
    }
  }
}

}  // namespace

Result<Discovery> discover_config(const DiscoveryPlace& place, const EntryProbe& exists,
                                  const PlacementProbe& placement, const MarkerProbe& marker) {
  Discovery out;
  // A marker that does not count is as if absent, for where the repository ends too.
  const EntryProbe counted = [&](const std::filesystem::path& path) {
    if (!exists(path)) {
      return false;
    }
    return path.filename() != ".git" || counts_as_marker(path, place.user, marker);
  };
  if (inside_repository(place.start, counted)) {
    out.found = find_config_file(place.start, counted);
    return out;
  }
  std::filesystem::path directory = place.start;
  for (std::size_t levels_up = 0;; ++levels_up) {
    if (exists(directory / kConfigFileName)) {
      const FoundConfig candidate{directory, levels_up};
      auto where = placement(candidate);
      if (!where) {
        return tl::unexpected(std::move(where.error()));
      }
      const std::optional<std::string> refused = unsafe_placement(*where, place.user);
      if (!refused) {
        out.found = candidate;
        return out;
      }
      out.notices.push_back("warning: ignoring " + shown_path(levels_up) + ": " + *refused +
                            "; outside a git repository, a configuration is read only when it "
                            "and its directory belong to you or root and no one else can write "
                            "to them");
    }
    const std::filesystem::path parent = directory.parent_path();
    if ((place.home && directory == *place.home) || parent == directory || parent.empty()) {
      return out;
    }
    directory = parent;
  }
}

std::string format_warning(const LoadedConfig& loaded, const ConfigWarning& warning) {
  return "warning: " + loaded.path.value_or(kConfigFileName) + ":" + std::to_string(warning.line) +
         ": " + warning.message;
}

Result<LoadedConfig> load_config(const std::optional<std::string>& path,
                                 std::span<const std::string_view> rule_ids) {
  if (path) {
    return read_file(*path, rule_ids);
  }
  std::error_code error;
  const std::filesystem::path start = std::filesystem::current_path(error);
  if (error) {
    // A working directory that is gone has nothing to search; only a file of that name there
    // would need it resolved.
    if (!entry_exists(kConfigFileName)) {
      return LoadedConfig{};
    }
    return fail(std::string(kConfigFileName) +
                ": cannot resolve the working directory: " + error.message());
  }
  DiscoveryPlace place{start, std::nullopt, sys::effective_user()};
  if (auto home = sys::home_directory()) {
    // Compared by name with the directories of the climb, which come from the working
    // directory as the system resolves it.
    std::error_code unresolved;
    place.home = std::filesystem::weakly_canonical(*home, unresolved);
    if (unresolved) {
      place.home = home->lexically_normal();
    }
  }
  // Inside a repository the probe is not asked, so the check that a found file stays inside
  // its directory's tree is made here again for every file read.
  auto discovery = discover_config(place, entry_exists, file_placement, marker_placement);
  if (!discovery) {
    return tl::unexpected(std::move(discovery.error()));
  }
  if (!discovery->found) {
    LoadedConfig none;
    none.notices = std::move(discovery->notices);
    return none;
  }
  const FoundConfig& found = *discovery->found;
  const std::string name = shown_path(found.levels_up);
  if (auto outside = check_inside_directory(name, found.directory, found.levels_up == 0)) {
    return tl::unexpected(std::move(*outside));
  }
  auto loaded = read_file(name, rule_ids);
  if (loaded) {
    loaded->notices = std::move(discovery->notices);
  }
  return loaded;
}

}  // namespace marbleton::config
