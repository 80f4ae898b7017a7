#include "cli/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "text/text.h"
#include "text/utf8.h"

namespace marbleton::cli {

namespace {

constexpr std::string_view kHelpHint = "For more information, try '--help'.\n";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kHelpArgument = "Print help for the subcommand(s)";
constexpr std::string_view kHelpOption = "Print help";
constexpr std::string_view kVersionOption = "Print version";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kInvalidFloat = "invalid float literal";
constexpr std::string_view kNotFinite = "not a finite number";
// Names wider than this get their description on the next line, so that one long option does not
// push every description to the right. Descriptions are not wrapped: each stays on one line.
constexpr std::size_t kMaxNameColumn = 40;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "-5", "-0.5", "-.5": taken as the value of a pending option rather than as an option itself, so
// that the number parser can say what is wrong with it.
bool looks_like_negative_number(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') {
    return false;
  }
  return is_digit(arg[1]) || (arg[1] == '.' && arg.size() > 2 && is_digit(arg[2]));
}

bool can_be_value(std::string_view arg) {
  if (arg.starts_with("--")) {
    return false;
  }
  if (arg.size() > 1 && arg[0] == '-') {
    return looks_like_negative_number(arg);
  }
  return true;
}

std::string join(std::span<const std::string_view> items, std::string_view separator) {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) {
      out += separator;
    }
    out += items[k];
  }
  return out;
}

std::string display(const OptionDecl& decl) {
  if (decl.form == Form::positional) {
    return "<" + std::string(decl.name) + ">" + (decl.arity == Arity::repeated ? "..." : "");
  }
  std::string out = "--" + std::string(decl.name);
  if (decl.kind != ValueKind::flag) {
    out += " <" + std::string(decl.value_name) + ">";
  }
  return out;
}

std::string possible_values_line(const OptionDecl& decl) {
  return "\n  [possible values: " + join(decl.choices, ", ") + "]";
}

// The complete text of a usage error: message, optional usage line, hint.
ParseExit usage_error(const std::string& message, const std::optional<std::string>& usage) {
  std::string text = "error: " + message + "\n";
  if (usage) {
    text += "\nUsage: " + *usage + "\n";
  }
  text += "\n";
  text += kHelpHint;
  return ParseExit{2, std::move(text)};
}

struct Row {
  std::string left;
  std::string right;
};

std::string render_rows(const std::vector<Row>& rows) {
  std::size_t column = 0;
  for (const auto& row : rows) {
    if (row.left.size() <= kMaxNameColumn) {
      column = std::max(column, row.left.size());
    }
  }
  const std::size_t indent = column + 2;
  std::string out;
  for (const auto& row : rows) {
    out += row.left;
    if (!row.right.empty()) {
      out += row.left.size() <= column ? std::string(indent - row.left.size(), ' ')
                                       : "\n" + std::string(indent, ' ');
      out += row.right;
    }
    out += "\n";
  }
  return out;
}

std::string describe(const OptionDecl& decl) {
  std::vector<std::string> parts;
  if (!decl.help.empty()) {
    parts.emplace_back(decl.help);
  }
  if (decl.default_value) {
    parts.push_back("[default: " + std::string(*decl.default_value) + "]");
  }
  if (!decl.choices.empty()) {
    parts.push_back("[possible values: " + join(decl.choices, ", ") + "]");
  }
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) {
      out += ' ';
    }
    out += part;
  }
  return out;
}

struct Matched {
  std::vector<Value> values;
  std::size_t first_seen = 0;
};

class Parser {
 public:
  Parser(const CommandDecl& program, const std::vector<std::string>& argv)
      : program_(program), argv_(argv) {
    bin_ = std::string(program.name);
    if (!argv.empty()) {
      const std::string& path = argv.front();
      const auto slash = path.find_last_of('/');
      std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
      if (!base.empty()) {
        bin_ = text::utf8_lossy(base);
      }
    }
  }

  std::variant<Args, ParseExit> run() {
    bool only_positionals = false;
    for (std::size_t i = 1; i < argv_.size(); ++i) {
      const std::string& arg = argv_[i];
      if (!only_positionals) {
        if (arg == "--") {
          only_positionals = true;
          continue;
        }
        if (arg.starts_with("--")) {
          if (auto exit = take_long(i)) {
            return *exit;
          }
          continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
          return take_short(arg);
        }
        if (sub_ == nullptr) {
          if (arg == "help") {
            return help_subcommand(i + 1);
          }
          sub_ = find_subcommand(arg);
          if (sub_ == nullptr) {
            return usage_error("unrecognized subcommand '" + text::utf8_lossy(arg) + "'",
                               usage(nullptr));
          }
          continue;
        }
      }
      if (auto exit = take_positional(arg)) {
        return *exit;
      }
    }
    return finish();
  }

 private:
  const CommandDecl* find_subcommand(std::string_view name) const {
    for (const auto& sub : program_.subcommands) {
      if (sub.name == name) {
        return &sub;
      }
    }
    return nullptr;
  }

  // The options accepted in the command `sub` (the program itself when null), in help order:
  // its own, then the program's global ones.
  std::vector<const OptionDecl*> visible(const CommandDecl* sub) const {
    std::vector<const OptionDecl*> out;
    if (sub == nullptr) {
      for (const auto& decl : program_.options) {
        out.push_back(&decl);
      }
      return out;
    }
    for (const auto& decl : sub->options) {
      out.push_back(&decl);
    }
    for (const auto& decl : program_.options) {
      if (decl.scope == Scope::global) {
        out.push_back(&decl);
      }
    }
    return out;
  }

  std::string command_path(const CommandDecl* sub) const {
    return sub == nullptr ? bin_ : bin_ + " " + std::string(sub->name);
  }

  bool has_subcommands(const CommandDecl* sub) const {
    return sub == nullptr && !program_.subcommands.empty();
  }

  // The usage line of help and of most errors: optional options folded into [OPTIONS], required
  // ones and positionals spelled out.
  std::string usage(const CommandDecl* sub) const {
    std::string out = command_path(sub);
    const auto decls = visible(sub);
    const bool any_optional = std::any_of(decls.begin(), decls.end(), [](const OptionDecl* d) {
      return d->form == Form::option && d->presence == Presence::optional;
    });
    if (any_optional) {
      out += " [OPTIONS]";
    }
    for (const OptionDecl* decl : decls) {
      if (decl->form == Form::option && decl->presence == Presence::required) {
        out += " " + display(*decl);
      }
    }
    for (const OptionDecl* decl : decls) {
      if (decl->form == Form::positional) {
        out += decl->presence == Presence::required ? " " + display(*decl)
                                                    : " [" + std::string(decl->name) + "]";
      }
    }
    if (has_subcommands(sub)) {
      out += " [COMMAND]";
    }
    return out;
  }

  // The usage line of conflict and missing-argument errors: the command's required arguments
  // and `extra`, options before positionals.
  std::string focused_usage(const CommandDecl* sub, const OptionDecl* extra) const {
    std::string out = command_path(sub);
    const auto decls = visible(sub);
    for (const Form form : {Form::option, Form::positional}) {
      for (const OptionDecl* decl : decls) {
        if (decl->form == form && (decl->presence == Presence::required || decl == extra)) {
          out += " " + display(*decl);
        }
      }
    }
    if (extra != nullptr && std::find(decls.begin(), decls.end(), extra) == decls.end()) {
      out += " " + display(*extra);
    }
    if (has_subcommands(sub)) {
      out += " [COMMAND]";
    }
    return out;
  }

  const OptionDecl* find_long(std::string_view name) const {
    for (const OptionDecl* decl : visible(sub_)) {
      if (decl->form == Form::option && decl->name == name) {
        return decl;
      }
    }
    return nullptr;
  }

  std::optional<ParseExit> take_long(std::size_t& i) {
    std::string_view body = argv_[i];
    body.remove_prefix(2);
    const auto eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> joined;
    if (eq != std::string_view::npos) {
      joined = body.substr(eq + 1);
    }
    if (name == "help") {
      if (joined) {
        return unexpected_value(*joined, "--help");
      }
      return help(sub_);
    }
    if (name == "version" && sub_ == nullptr && !program_.version.empty()) {
      if (joined) {
        return unexpected_value(*joined, "--version");
      }
      return ParseExit{0, std::string(program_.name) + " " + std::string(program_.version) + "\n"};
    }
    const OptionDecl* decl = find_long(name);
    if (decl == nullptr) {
      return usage_error("unexpected argument '--" + text::utf8_lossy(name) + "' found",
                         usage(sub_));
    }
    if (decl->kind == ValueKind::flag) {
      if (joined) {
        return unexpected_value(*joined, display(*decl));
      }
      record(*decl, true);
      return std::nullopt;
    }
    std::string_view raw;
    if (joined) {
      raw = *joined;
    } else if (i + 1 < argv_.size() && can_be_value(argv_[i + 1])) {
      raw = argv_[++i];
    } else {
      std::string message =
          "a value is required for '" + display(*decl) + "' but none was supplied";
      if (decl->kind == ValueKind::choice) {
        message += possible_values_line(*decl);
      }
      return usage_error(message, std::nullopt);
    }
    auto value = parse_value(*decl, raw);
    if (auto* exit = std::get_if<ParseExit>(&value)) {
      return *exit;
    }
    record(*decl, std::get<Value>(std::move(value)));
    return std::nullopt;
  }

  // Only -h means something; any other single-dash word is reported by its first letter.
  ParseExit take_short(std::string_view arg) {
    if (arg[1] == 'h') {
      return help(sub_);
    }
    const std::size_t length = text::utf8_step(arg, 1).length;
    return usage_error(
        "unexpected argument '-" + text::utf8_lossy(arg.substr(1, length)) + "' found",
        usage(sub_));
  }

  std::optional<ParseExit> take_positional(std::string_view arg) {
    std::size_t index = 0;
    for (const OptionDecl* decl : visible(sub_)) {
      if (decl->form != Form::positional) {
        continue;
      }
      if (index++ < positionals_taken_) {
        continue;
      }
      // A repeated positional stays the current one and collects every value that follows.
      if (decl->arity != Arity::repeated) {
        ++positionals_taken_;
      }
      auto value = parse_value(*decl, arg);
      if (auto* exit = std::get_if<ParseExit>(&value)) {
        return *exit;
      }
      record(*decl, std::get<Value>(std::move(value)));
      return std::nullopt;
    }
    return usage_error("unexpected argument '" + text::utf8_lossy(arg) + "' found", usage(sub_));
  }

  ParseExit unexpected_value(std::string_view value, const std::string& option) const {
    return usage_error("unexpected value '" + text::utf8_lossy(value) + "' for '" + option +
                           "' found; no more were expected",
                       usage(sub_));
  }

  std::variant<Value, ParseExit> parse_value(const OptionDecl& decl, std::string_view raw) const {
    if (decl.kind == ValueKind::path) {
      return Value{std::string(raw)};
    }
    if (!text::is_valid_utf8(raw)) {
      return usage_error("invalid UTF-8 was detected in one or more arguments", usage(sub_));
    }
    const std::string invalid =
        "invalid value '" + std::string(raw) + "' for '" + display(decl) + "'";
    switch (decl.kind) {
      case ValueKind::flag:
        return Value{true};
      case ValueKind::text:
      case ValueKind::path:
        return Value{std::string(raw)};
      case ValueKind::unsigned64:
      case ValueKind::word: {
        const std::uint64_t max = decl.kind == ValueKind::word
                                      ? std::numeric_limits<std::size_t>::max()
                                      : std::numeric_limits<std::uint64_t>::max();
        auto number = parse_unsigned(raw, max);
        if (auto* reason = std::get_if<std::string>(&number)) {
          return usage_error(invalid + ": " + *reason, std::nullopt);
        }
        return Value{std::get<std::uint64_t>(number)};
      }
      case ValueKind::float64: {
        auto number = parse_float(raw);
        if (auto* reason = std::get_if<std::string>(&number)) {
          return usage_error(invalid + ": " + *reason, std::nullopt);
        }
        // A size of NaN or infinity has no meaning and would be printed as "NaN TB".
        if (!std::isfinite(std::get<double>(number))) {
          return usage_error(invalid + ": " + std::string(kNotFinite), std::nullopt);
        }
        return Value{std::get<double>(number)};
      }
      case ValueKind::choice:
        for (std::size_t k = 0; k < decl.choices.size(); ++k) {
          if (decl.choices[k] == raw) {
            return Value{Choice{k}};
          }
        }
        return usage_error(invalid + possible_values_line(decl), std::nullopt);
    }
    return usage_error(invalid, std::nullopt);
  }

  void record(const OptionDecl& decl, Value value) {
    Matched& matched = matched_[&decl];
    if (matched.values.empty()) {
      matched.first_seen = seen_++;
    }
    if (decl.arity == Arity::single) {
      matched.values.clear();
    }
    matched.values.push_back(std::move(value));
  }

  bool owned_by(const OptionDecl* decl, std::span<const OptionDecl> options) const {
    return !options.empty() && decl >= options.data() && decl < options.data() + options.size();
  }

  // Conflicts hold between options of one command; a global option also belongs to the
  // subcommand it is given with.
  bool same_owner(const OptionDecl* a, const OptionDecl* b) const {
    if (owned_by(a, program_.options) && owned_by(b, program_.options)) {
      return true;
    }
    const auto in_subcommand = [this](const OptionDecl* decl) {
      return owned_by(decl, sub_->options) ||
             (owned_by(decl, program_.options) && decl->scope == Scope::global);
    };
    return sub_ != nullptr && in_subcommand(a) && in_subcommand(b);
  }

  static bool names(const OptionDecl& decl, std::string_view name) {
    return std::find(decl.conflicts.begin(), decl.conflicts.end(), name) != decl.conflicts.end();
  }

  std::optional<ParseExit> check_conflicts() const {
    std::vector<const OptionDecl*> present;
    for (const auto& [decl, matched] : matched_) {
      present.push_back(decl);
    }
    std::sort(present.begin(), present.end(), [this](const OptionDecl* a, const OptionDecl* b) {
      return matched_.at(a).first_seen < matched_.at(b).first_seen;
    });
    for (const OptionDecl* first : present) {
      std::vector<const OptionDecl*> others;
      for (const OptionDecl* other : present) {
        if (other != first && same_owner(first, other) &&
            (names(*first, other->name) || names(*other, first->name))) {
          others.push_back(other);
        }
      }
      if (others.empty()) {
        continue;
      }
      std::string message = "the argument '" + display(*first) + "' cannot be used with";
      if (others.size() == 1) {
        message += " '" + display(*others.front()) + "'";
      } else {
        message += ":";
        for (const OptionDecl* other : others) {
          message += "\n  " + display(*other);
        }
      }
      return usage_error(message, focused_usage(sub_, first));
    }
    return std::nullopt;
  }

  std::optional<ParseExit> check_required() const {
    std::string missing;
    for (const OptionDecl* decl : visible(sub_)) {
      if (decl->presence == Presence::required && !matched_.contains(decl)) {
        missing += "\n  " + display(*decl);
      }
    }
    if (missing.empty()) {
      return std::nullopt;
    }
    return usage_error("the following required arguments were not provided:" + missing,
                       focused_usage(sub_, nullptr));
  }

  void apply(std::span<const OptionDecl> options, Args& args) const {
    for (const auto& decl : options) {
      if (auto found = matched_.find(&decl); found != matched_.end()) {
        for (const auto& value : found->second.values) {
          decl.store(args, value);
        }
      } else if (decl.default_value) {
        decl.store(args, std::get<Value>(parse_value(decl, *decl.default_value)));
      } else if (decl.kind == ValueKind::flag) {
        decl.store(args, Value{false});
      }
    }
  }

  std::variant<Args, ParseExit> finish() const {
    if (auto exit = check_conflicts()) {
      return *exit;
    }
    if (auto exit = check_required()) {
      return *exit;
    }
    Args args;
    apply(program_.options, args);
    if (sub_ != nullptr) {
      sub_->select(args);
      apply(sub_->options, args);
    }
    return args;
  }

  static bool uses(const CommandDecl& command, const OptionDecl& decl) {
    return decl.scope != Scope::global ||
           std::find(command.uses.begin(), command.uses.end(), decl.name) != command.uses.end();
  }

  // The options `sub` accepts, split for help: those it uses, and the global ones it accepts
  // without using them. Refused ones are in neither.
  std::pair<std::vector<const OptionDecl*>, std::vector<const OptionDecl*>> listed(
      const CommandDecl* sub) const {
    const CommandDecl& command = sub == nullptr ? program_ : *sub;
    std::pair<std::vector<const OptionDecl*>, std::vector<const OptionDecl*>> out;
    for (const OptionDecl* decl : visible(sub)) {
      if (decl->form != Form::option) {
        continue;
      }
      if (uses(command, *decl)) {
        out.first.push_back(decl);
      } else if (sub == nullptr || decl->unused == Unused::ignored) {
        out.second.push_back(decl);
      }
    }
    return out;
  }

  std::vector<Row> option_rows(const CommandDecl* sub) const {
    std::vector<Row> rows;
    for (const OptionDecl* decl : listed(sub).first) {
      rows.push_back({"      " + display(*decl), describe(*decl)});
    }
    rows.push_back({"  -h, --help", std::string(kHelpOption)});
    if (sub == nullptr && !program_.version.empty()) {
      rows.push_back({"      --version", std::string(kVersionOption)});
    }
    return rows;
  }

  ParseExit help(const CommandDecl* sub) const {
    const CommandDecl& command = sub == nullptr ? program_ : *sub;
    std::string text;
    if (!command.about.empty()) {
      text += std::string(command.about) + "\n\n";
    }
    text += "Usage: " + usage(sub) + "\n";
    if (has_subcommands(sub)) {
      std::vector<Row> rows;
      for (const auto& each : program_.subcommands) {
        rows.push_back({"  " + std::string(each.name), std::string(each.about)});
      }
      rows.push_back({"  help", std::string(kHelpAbout)});
      text += "\nCommands:\n" + render_rows(rows);
    }
    std::vector<Row> arguments;
    for (const OptionDecl* decl : visible(sub)) {
      if (decl->form == Form::positional) {
        arguments.push_back({"  " + display(*decl), describe(*decl)});
      }
    }
    if (!arguments.empty()) {
      text += "\nArguments:\n" + render_rows(arguments);
    }
    text += "\nOptions:\n" + render_rows(option_rows(sub));
    std::vector<Row> ignored;
    for (const OptionDecl* decl : listed(sub).second) {
      ignored.push_back({"      " + display(*decl), describe(*decl)});
    }
    if (!ignored.empty()) {
      // The program's own help lists the options that only its commands use; a command's help,
      // those that ride along with every command and that this one does nothing with.
      text += sub == nullptr ? "\nOptions used only by the commands:\n"
                             : "\nOptions accepted but ignored by this command:\n";
      text += render_rows(ignored);
    }
    text += examples(command.examples);
    return ParseExit{0, std::move(text)};
  }

  static std::string examples(std::span<const std::string_view> lines) {
    if (lines.empty()) {
      return "";
    }
    std::string out = "\nExamples:\n";
    for (const auto line : lines) {
      out += "  " + std::string(line) + "\n";
    }
    return out;
  }

  ParseExit help_of_help() const {
    std::string text = std::string(kHelpAbout) + "\n\nUsage: " + bin_ + " help [COMMAND]\n";
    text += "\nArguments:\n" + render_rows({{"  [COMMAND]", std::string(kHelpArgument)}});
    if (!program_.subcommands.empty()) {
      // Examples are written with the declared program name, like the commands' own.
      const std::string example =
          std::string(program_.name) + " help " + std::string(program_.subcommands.front().name);
      const std::string_view lines[] = {example};
      text += examples(lines);
    }
    return ParseExit{0, std::move(text)};
  }

  // `help`, `help <command>`: the words after "help" name the command whose help is wanted.
  ParseExit help_subcommand(std::size_t start) const {
    std::vector<std::string_view> words;
    for (std::size_t i = start; i < argv_.size(); ++i) {
      const std::string_view arg = argv_[i];
      if (arg == "-h" || arg == "--help") {
        return help_of_help();
      }
      if (arg.size() > 1 && arg[0] == '-') {
        std::string shown(arg.substr(0, arg.find('=')));
        return usage_error("unexpected argument '" + text::utf8_lossy(shown) + "' found",
                           bin_ + " help [COMMAND]");
      }
      words.push_back(arg);
    }
    if (words.empty()) {
      return help(nullptr);
    }
    const CommandDecl* sub = nullptr;
    if (words.front() != "help") {
      sub = find_subcommand(words.front());
      if (sub == nullptr) {
        return usage_error("unrecognized subcommand '" + text::utf8_lossy(words.front()) + "'",
                           usage(nullptr));
      }
    }
    if (words.size() > 1) {
      return usage_error("unrecognized subcommand '" + text::utf8_lossy(words[1]) + "'",
                         usage(nullptr));
    }
    return sub == nullptr ? help_of_help() : help(sub);
  }

  const CommandDecl& program_;
  const std::vector<std::string>& argv_;
  std::string bin_;
  const CommandDecl* sub_ = nullptr;
  std::map<const OptionDecl*, Matched> matched_;
  std::size_t seen_ = 0;
  std::size_t positionals_taken_ = 0;
};

}  // namespace

std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) {
    return std::string("cannot parse integer from empty string");
  }
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) {
      return std::string(kInvalidDigit);
    }
  }
  std::uint64_t value = 0;
  // Left to right, a bad character is reported before an overflow that happens at it.
  for (const char c : digits) {
    if (!is_digit(c)) {
      return std::string(kInvalidDigit);
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::string("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

std::variant<double, std::string> parse_float(std::string_view text) {
  if (text.empty()) {
    return std::string("cannot parse float from empty string");
  }
  std::string_view rest = text;
  bool negative = false;
  if (rest.front() == '+' || rest.front() == '-') {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (text::equals_ascii_ignoring_case(rest, "inf") ||
      text::equals_ascii_ignoring_case(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (text::equals_ascii_ignoring_case(rest, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // digits ["." digits] [exponent], with at least one digit before the exponent.
  std::size_t at = 0;
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  while (at < rest.size() && is_digit(rest[at])) {
    ++at;
    ++integer_digits;
  }
  if (at < rest.size() && rest[at] == '.') {
    ++at;
    while (at < rest.size() && is_digit(rest[at])) {
      ++at;
      ++fraction_digits;
    }
  }
  if (integer_digits + fraction_digits == 0) {
    return std::string(kInvalidFloat);
  }
  const std::size_t mantissa_end = at;
  if (at < rest.size() && (rest[at] == 'e' || rest[at] == 'E')) {
    ++at;
    if (at < rest.size() && (rest[at] == '+' || rest[at] == '-')) {
      ++at;
    }
    const std::size_t exponent_start = at;
    while (at < rest.size() && is_digit(rest[at])) {
      ++at;
    }
    if (at == exponent_start) {
      return std::string(kInvalidFloat);
    }
  }
  if (at != rest.size()) {
    return std::string(kInvalidFloat);
  }
  double value = 0;
  const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero: the decimal magnitude of the first significant
    // digit, shifted by the exponent, tells which.
    const std::string_view mantissa = rest.substr(0, mantissa_end);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) {
      return negative ? -0.0 : 0.0;
    }
    std::int64_t magnitude = first < point ? static_cast<std::int64_t>(point - first)
                                           : -static_cast<std::int64_t>(first - point - 1);
    if (mantissa_end < rest.size()) {
      std::string_view exponent = rest.substr(mantissa_end + 1);
      const bool exponent_negative = exponent.front() == '-';
      if (exponent.front() == '-' || exponent.front() == '+') {
        exponent.remove_prefix(1);
      }
      std::int64_t shift = 0;
      for (const char c : exponent) {
        shift = std::min<std::int64_t>(shift * 10 + (c - '0'), 1000000000);
      }
      magnitude += exponent_negative ? -shift : shift;
    }
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc()) {
    return std::string(kInvalidFloat);
  }
  return negative ? -value : value;
}

std::variant<Args, ParseExit> parse_command_line(const CommandDecl& program,
                                                 const std::vector<std::string>& argv) {
  return Parser(program, argv).run();
}

}  // namespace marbleton::cli
