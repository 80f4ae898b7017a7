#include "analyzer/psql_layer.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "sql/scan.h"
#include "text/text.h"

namespace marbleton::analyzer {
namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A rule found at a byte offset, its line and column worked out later in one walk; an include
// to judge when `include` is set.
struct Found {
  std::size_t offset;
  RuleId rule;
  bool high;
  const sql::MetaCommand* include = nullptr;
};

void judge_command(const sql::MetaCommand& command, std::vector<Found>& found) {
  const std::string_view name = command.name;
  auto add = [&](RuleId rule, bool high = false) {
    found.push_back(Found{command.offset, rule, high});
  };
  if (is_include(command)) {
    found.push_back(Found{command.offset, RuleId::psql_include, false, &command});
  }
  if (name.starts_with("!") || command.backquote || command.pipe) {
    add(RuleId::psql_shell);
  } else if (name == "copy") {
    const std::string lower = text::lower_ascii(command.argument);
    const sql::Tokens words = sql::sql_tokens(lower);
    if (sql::has_token(words, "program")) {
      add(RuleId::psql_shell);
    }
  }
  if (name == "gexec") {
    add(RuleId::psql_unreviewable, true);
  } else if (name == "set") {
    // \set NAME VALUE...: a value of several words or holding a ';' reads as SQL text.
    const std::string_view argument = command.argument;
    const std::size_t space = argument.find_first_of(" \t");
    if (space != std::string_view::npos) {
      const std::string_view value = text::trim(argument.substr(space));
      if (value.find_first_of(" \t;") != std::string_view::npos) {
        add(RuleId::psql_unreviewable);
      }
    }
  } else if (one_of(name, {"c", "connect"})) {
    if (!command.argument.empty() && !command.argument.starts_with("- ") &&
        command.argument != "-") {
      add(RuleId::psql_unreviewable);
    }
  }
}

}  // namespace

bool is_include(const sql::MetaCommand& command) {
  return one_of(command.name, {"i", "ir", "include", "include_relative"});
}

std::optional<std::string> included_name(const sql::MetaCommand& command) {
  const std::string_view argument = command.argument;
  if (argument.empty() || command.backquote) {
    return std::nullopt;
  }
  std::string name;
  std::size_t i = 0;
  // One argument: up to unquoted white space; quoted parts joined to it as psql joins them.
  while (i < argument.size() && argument[i] != ' ' && argument[i] != '\t') {
    const char c = argument[i];
    if (c == ':') {
      return std::nullopt;  // a variable, known only when psql runs
    }
    if (c == '\'' || c == '"') {
      ++i;
      while (i < argument.size()) {
        if (c == '\'' && argument[i] == '\\' && i + 1 < argument.size()) {
          name += argument[i + 1];
          i += 2;
          continue;
        }
        if (argument[i] == c) {
          if (i + 1 < argument.size() && argument[i + 1] == c) {
            name += c;
            i += 2;
            continue;
          }
          break;
        }
        name += argument[i++];
      }
      if (i >= argument.size()) {
        return std::nullopt;  // unterminated: psql refuses it
      }
      ++i;
      continue;
    }
    name += c;
    ++i;
  }
  if (name.empty()) {
    return std::nullopt;
  }
  return name;
}

std::vector<RuleHit> psql_layer_hits(std::string_view sql, const sql::PsqlScript& script,
                                     const IncludeJudge& judge) {
  std::vector<Found> found;
  if (const auto at = sql::first_boundary_disagreement(script)) {
    found.push_back(Found{*at, RuleId::pg_ambiguous_boundary, false});
  }
  for (const sql::MetaCommand& command : script.commands) {
    judge_command(command, found);
  }
  for (const std::size_t at : script.variables) {
    found.push_back(Found{at, RuleId::psql_unreviewable, false});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.offset < b.offset; });
  std::vector<RuleHit> hits;
  hits.reserve(found.size());
  // Lines and columns as the lexer counts them, in one walk over the text.
  text::LineColumnWalk walk(sql);
  for (const Found& f : found) {
    const text::LineColumn place = walk.at(f.offset);
    const report::Position position{place.line, place.column};
    if (f.include != nullptr && judge) {
      judge(*f.include, position, hits);
    } else {
      hits.push_back(RuleHit{f.rule, position, f.high});
    }
  }
  return hits;
}

}  // namespace marbleton::analyzer
