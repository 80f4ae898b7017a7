#include "sql/psql_script.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "sql/lexer.h"
#include "text/text.h"

namespace marbleton::sql {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// psql's own count of where a statement may end: not inside parentheses, and not inside the
// BEGIN ... END body of a statement that starts CREATE [OR REPLACE] FUNCTION or PROCEDURE, where
// BEGIN and CASE open and END closes (psql 15's heuristic, word for word).
struct Nesting {
  std::size_t parens = 0;
  std::size_t begins = 0;
  std::size_t words = 0;  // words of the statement so far
  std::array<char, 4> lead{};

  bool at_top() const { return parens == 0 && begins == 0; }
  void open() { ++parens; }
  void close() {
    if (parens > 0) {
      --parens;
    }
  }
  void word(std::string_view spelled) {
    if (spelled.empty() || spelled.front() == '$') {
      return;  // a $1 parameter, no identifier to psql
    }
    const auto is = [&](std::string_view word) {
      return text::equals_ascii_ignoring_case(spelled, word);
    };
    if (words == 0) {
      lead.fill('\0');
    }
    if (words < lead.size() &&
        (is("create") || is("function") || is("procedure") || is("or") || is("replace"))) {
      lead[words] = static_cast<char>(spelled.front() | 0x20);
    }
    ++words;
    const bool routine = lead[0] == 'c' &&
                         (lead[1] == 'f' || lead[1] == 'p' ||
                          (lead[1] == 'o' && lead[2] == 'r' && (lead[3] == 'f' || lead[3] == 'p')));
    if (!routine || parens != 0) {
      return;
    }
    if (is("begin")) {
      ++begins;
    } else if (is("case")) {
      if (begins >= 1) {
        ++begins;
      }
    } else if (is("end")) {
      if (begins > 0) {
        --begins;
      }
    }
  }
  // A ';' psql ends the statement at.
  void ended() { words = 0; }
  // The query buffer sent or reset.
  void reset() { *this = Nesting{}; }
};

// Meta-commands that take the rest of their line as it stands.
bool takes_whole_line(std::string_view name) {
  return name.starts_with("!") ||
         one_of(name, {"copy", "h", "help", "ef", "ev", "sf", "sf+", "sv", "sv+"});
}

// Meta-commands that send the query buffer to the server, or drop it.
bool sends_buffer(std::string_view name) {
  return one_of(name, {"g", "gx", "gset", "gexec", "gdesc", "crosstabview", "watch", "r", "reset"});
}

// Meta-commands whose argument may be "|command".
bool may_pipe(std::string_view name) {
  return one_of(name, {"g", "gx", "o", "out", "w", "write"});
}

struct ParsedMeta {
  MetaCommand command;
  std::size_t resume = 0;  // where the SQL goes on
  bool joined = false;     // ended by a double backslash with SQL after it on the line
};

// The meta-command whose backslash is at `at`, read as psql reads its arguments: white space
// separates them, '...' (with backslash escapes), "..." and `...` quote, and an unquoted
// backslash or the line's end ends the command.
ParsedMeta parse_meta(std::string_view in, std::size_t at) {
  const std::size_t n = in.size();
  ParsedMeta out;
  MetaCommand& command = out.command;
  command.offset = at;
  std::size_t i = at + 1;
  while (i < n && !is_space(in[i]) && in[i] != '\\') {
    ++i;
  }
  command.name = std::string(in.substr(at + 1, i - at - 1));
  const std::size_t args_begin = i;
  const std::size_t line_end = std::min(in.find('\n', i), n);
  std::size_t args_end = line_end;
  if (takes_whole_line(command.name)) {
    command.end = out.resume = line_end;
  } else {
    std::size_t j = i;
    while (j < line_end && is_space(in[j])) {
      ++j;
    }
    if (j < line_end && in[j] == '|' && may_pipe(command.name)) {
      command.pipe = true;
      command.end = out.resume = line_end;
    } else {
      while (i < line_end && in[i] != '\\') {
        const char c = in[i];
        if (c == '\'' || c == '"' || c == '`') {
          command.backquote = command.backquote || c == '`';
          ++i;
          while (i < line_end) {
            if (c == '\'' && in[i] == '\\' && i + 1 < line_end) {
              i += 2;
              continue;
            }
            if (in[i] == c) {
              if (c != '`' && i + 1 < line_end && in[i + 1] == c) {
                i += 2;
                continue;
              }
              ++i;
              break;
            }
            ++i;
          }
          continue;
        }
        ++i;
      }
      args_end = i;
      if (i + 1 < n && in[i] == '\\' && in[i + 1] == '\\') {
        // "\\" ends the command and the line goes on as SQL.
        command.end = out.resume = i + 2;
        out.joined = true;
      } else {
        command.end = out.resume = i;
      }
    }
  }
  command.argument = std::string(text::trim(in.substr(args_begin, args_end - args_begin)));
  return out;
}

// The first tokens of a statement, enough to tell a SET of standard_conforming_strings.
class Head {
 public:
  void add(const Token& token) {
    if (count_ == 0) {
      copy_ = is_keyword(token, "copy");
    } else if (copy_ && after_from_ && is_keyword(token, "stdin")) {
      stdin_ = true;
    }
    after_from_ = is_keyword(token, "from");
    if (count_ < tokens_.size()) {
      tokens_[count_] = token;
    }
    ++count_;
  }
  void clear() {
    count_ = 0;
    copy_ = after_from_ = stdin_ = false;
  }
  // A COPY ... FROM STDIN: psql hands the lines after it to the server as data, up to "\.".
  bool copy_from_stdin() const { return stdin_; }

  // The setting the statement gives standard_conforming_strings: true for on, false for off,
  // nothing when it sets nothing.
  std::optional<bool> standard_strings() const {
    const std::size_t n = std::min(count_, tokens_.size());
    std::size_t i = 0;
    auto word = [&](std::string_view w) {
      if (i < n && is_keyword(tokens_[i], w)) {
        ++i;
        return true;
      }
      return false;
    };
    if (word("reset")) {
      if (word("standard_conforming_strings") || word("all")) {
        return true;
      }
      return std::nullopt;
    }
    if (!word("set")) {
      return std::nullopt;
    }
    if (!word("session")) {
      word("local");
    }
    if (!word("standard_conforming_strings")) {
      return std::nullopt;
    }
    if (!word("to") && !(i < n && tokens_[i].text == "=" && ++i != 0)) {
      return std::nullopt;
    }
    if (i >= n) {
      return std::nullopt;
    }
    std::string value = text::lower_ascii(tokens_[i].text);
    if (tokens_[i].kind == TokenKind::string && value.size() >= 2) {
      value = value.substr(1, value.size() - 2);
    }
    if (one_of(value, {"on", "true", "yes", "1", "t", "y", "default"})) {
      return true;
    }
    if (one_of(value, {"off", "false", "no", "0", "f", "n", "of"})) {
      return false;
    }
    return std::nullopt;
  }

 private:
  std::array<Token, 6> tokens_{};
  std::size_t count_ = 0;
  bool copy_ = false;
  bool after_from_ = false;
  bool stdin_ = false;
};

// Where the data of a COPY FROM STDIN ends that follows the line holding `from`: past the line
// that is "\." alone (or at the end of the text), whose line feed it ends before. The data
// starts on the next line.
std::size_t copy_data_end(std::string_view text, std::size_t from) {
  std::size_t line = std::min(text.find('\n', from), text.size());
  while (line < text.size()) {
    const std::size_t begin = line + 1;
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    std::string_view content = text.substr(begin, end - begin);
    if (content.ends_with('\r')) {
      content.remove_suffix(1);
    }
    if (content == "\\.") {
      return end;
    }
    line = end;
  }
  return text.size();
}

// True when a \copy argument reads its data from the script: FROM STDIN (or pstdin, psql's own
// standard input, which with -f is not the script: left out).
bool copy_reads_script(std::string_view argument) {
  const std::string lower = text::lower_ascii(argument);
  std::size_t at = lower.find("from");
  while (at != std::string::npos) {
    std::size_t i = at + 4;
    while (i < lower.size() && is_space(lower[i])) {
      ++i;
    }
    if (i > at + 4 && lower.compare(i, 5, "stdin") == 0 &&
        (i + 5 == lower.size() || is_space(lower[i + 5]))) {
      return true;
    }
    at = lower.find("from", at + 4);
  }
  return false;
}

}  // namespace

PsqlScript read_psql_script(std::string_view sql) {
  PsqlScript out;
  out.text = std::string(sql);
  std::string& text = out.text;
  // psql reads a line with the C library, which stops at a NUL byte: the rest of the line is
  // lost.
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    if (!out.nul) {
      out.nul = at;
    }
    for (; at < text.size() && text[at] != '\n'; ++at) {
      text[at] = ' ';
    }
  }
  // psql skips a byte order mark at the start of a file; the server never sees it. It is kept
  // in the text, where the lexer skips it in either reading, counting no column.
  // The server's reading goes over `text` as it is rewritten: behind the reading, and ahead of
  // it only where the reading then starts over.
  const std::string_view server(text);

  Quoting quoting = Quoting::postgres;
  Nesting nesting;
  Head head;
  // The statement is over (at a ';' psql ends it at, or a meta-command that sends the buffer):
  // true when it changed how later literals read, so the reading starts over after it.
  // Set when the statement just over is a COPY FROM STDIN: its data follows.
  bool copy_data = false;
  auto statement_over = [&] {
    const std::optional<bool> standard = head.standard_strings();
    copy_data = head.copy_from_stdin();
    head.clear();
    nesting.ended();
    if (!standard) {
      return false;
    }
    const Quoting wanted = *standard ? Quoting::postgres : Quoting::postgres_backslash_strings;
    const bool changed = wanted != quoting;
    quoting = wanted;
    return changed;
  };

  // Past a join, the rest of its line stands `shift` bytes before its place in the file, up to
  // `shift_until` (the line's end).
  std::size_t shift = 0;
  std::size_t shift_until = 0;
  auto file_at = [&](std::size_t at) {
    return at < shift_until ? at + shift : at;
  };

  // Blanks the data of a COPY FROM STDIN, which psql reads from the line after the one holding
  // `from` up to a line "\\." (the rest of that line is SQL still); the reading starts over at
  // `from`.
  auto skip_copy_data = [&](std::size_t from) {
    copy_data = false;
    const std::size_t begin = std::min(server.find('\n', from), server.size());
    const std::size_t end = copy_data_end(server, from);
    for (std::size_t i = begin; i < end; ++i) {
      if (text[i] != '\n') {
        text[i] = ' ';
      }
    }
    out.copy_data.emplace_back(file_at(begin), file_at(end));
    return from;
  };

  std::size_t base = 0;
  bool restart = true;
  while (restart && base < server.size()) {
    restart = false;
    TokenStream stream(server.substr(base), quoting);
    Token token{};
    while (stream.next(token)) {
      const std::size_t at = base + token.offset;
      if (token.kind == TokenKind::comment) {
        continue;
      }
      if (token.kind == TokenKind::op && token.text == "\\") {
        const char next = at + 1 < server.size() ? server[at + 1] : '\0';
        if (next == ';') {
          // "\;" puts a ';' into the buffer without sending it: the server still runs two
          // statements.
          text[at] = ' ';
          out.server_ends.push_back(file_at(at + 1));
          statement_over();
          base = copy_data ? skip_copy_data(at + 2) : at + 2;
        } else if (next == ':') {
          // "\:" is a plain colon.
          text[at] = ' ';
          head.add(Token{TokenKind::op, server.substr(at + 1, 1), at + 1, 0, 0});
          base = at + 2;
        } else {
          ParsedMeta meta = parse_meta(server, at);
          for (std::size_t i = at; i < meta.command.end; ++i) {
            text[i] = ' ';
          }
          const bool sends = sends_buffer(meta.command.name);
          if (sends) {
            text[at] = ';';
            statement_over();
            nesting.reset();
          }
          base = meta.resume;
          if (copy_data ||
              (meta.command.name == "copy" && copy_reads_script(meta.command.argument))) {
            base = skip_copy_data(meta.command.end);
            meta.joined = false;
          }
          meta.command.offset = file_at(at);
          meta.command.end = file_at(meta.command.end);
          if (meta.joined) {
            const std::size_t to = at + (sends ? 1 : 0);
            const std::size_t line_end = std::min(server.find('\n', meta.resume), server.size());
            const std::size_t moved = line_end - meta.resume;
            std::copy(text.begin() + static_cast<std::ptrdiff_t>(meta.resume),
                      text.begin() + static_cast<std::ptrdiff_t>(line_end),
                      text.begin() + static_cast<std::ptrdiff_t>(to));
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(to + moved),
                      text.begin() + static_cast<std::ptrdiff_t>(line_end), ' ');
            base = to;
            if (at >= shift_until) {
              shift = 0;
            }
            shift += meta.resume - to;
            shift_until = line_end;
          }
          out.commands.push_back(std::move(meta.command));
        }
        restart = true;
        break;
      }
      if (token.kind == TokenKind::punct && token.text == ";") {
        if (!nesting.at_top()) {
          text[at] = ' ';
          continue;
        }
        out.server_ends.push_back(file_at(at));
        if (statement_over() || copy_data) {
          base = copy_data ? skip_copy_data(at + 1) : at + 1;
          restart = true;
          break;
        }
        continue;
      }
      switch (token.kind) {
        case TokenKind::punct:
          if (token.text == "(") {
            nesting.open();
          } else if (token.text == ")") {
            nesting.close();
          }
          break;
        case TokenKind::word:
          nesting.word(token.text);
          break;
        case TokenKind::op:
          if (token.text == ":" && at + 1 < server.size() &&
              (is_name_start(server[at + 1]) || server[at + 1] == '\'' || server[at + 1] == '"')) {
            out.variables.push_back(file_at(at));
          } else if (token.text == "{" && at + 1 < server.size() &&
                     (server[at + 1] == '{' || server[at + 1] == '%' || server[at + 1] == '#') &&
                     !out.template_block) {
            out.template_block = file_at(at);
          }
          break;
        case TokenKind::string:
          if (quoting == Quoting::postgres_backslash_strings &&
              (token.text.front() == '\'' ||
               ((token.text.front() == 'N' || token.text.front() == 'n') && token.text.size() > 1 &&
                token.text[1] == '\''))) {
            // A backslash-escaped quote, written the standard way: the literal ends where it did.
            for (std::size_t i = token.text.front() == '\'' ? 1 : 2; i + 1 < token.text.size();
                 ++i) {
              if (token.text[i] == '\\') {
                if (token.text[i + 1] == '\'') {
                  text[at + i] = '\'';
                }
                ++i;
              }
            }
          }
          break;
        default:
          break;
      }
      head.add(token);
    }
  }

  // The common reading's statement ends, by the same nesting rules, outside the meta-commands.
  Nesting common;
  std::size_t meta = 0;
  // COPY data is data in any reading: the common one reads it blanked as well, so that a quote
  // in a row of a dump opens nothing.
  std::string without_data;
  if (!out.copy_data.empty()) {
    without_data = std::string(sql);
    for (const auto& [begin, end] : out.copy_data) {
      for (std::size_t i = begin; i < end && i < without_data.size(); ++i) {
        if (without_data[i] != '\n') {
          without_data[i] = ' ';
        }
      }
    }
  }
  TokenStream stream(out.copy_data.empty() ? sql : std::string_view(without_data), Quoting::common);
  Token token{};
  while (stream.next(token)) {
    while (meta < out.commands.size() && out.commands[meta].end <= token.offset) {
      ++meta;
    }
    if (meta < out.commands.size() && out.commands[meta].offset <= token.offset) {
      if (token.offset == out.commands[meta].offset && sends_buffer(out.commands[meta].name)) {
        common.reset();
      }
      continue;
    }
    if (token.kind == TokenKind::word) {
      common.word(token.text);
    } else if (token.kind == TokenKind::punct && token.text == "(") {
      common.open();
    } else if (token.kind == TokenKind::punct && token.text == ")") {
      common.close();
    } else if (token.kind == TokenKind::punct && token.text == ";" && common.at_top()) {
      out.common_ends.push_back(token.offset);
      common.ended();
    }
  }
  return out;
}

std::optional<std::size_t> first_boundary_disagreement(const PsqlScript& script) {
  const std::vector<std::size_t>& a = script.server_ends;
  const std::vector<std::size_t>& b = script.common_ends;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] != b[j]) {
      return std::min(a[i], b[j]);
    }
    ++i;
    ++j;
  }
  if (i < a.size()) {
    return a[i];
  }
  if (j < b.size()) {
    return b[j];
  }
  return std::nullopt;
}

}  // namespace marbleton::sql
