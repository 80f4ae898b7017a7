#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/lexer.h"
#include "sql/statements.h"

// One query as every reader sees it: its text, the analysis chosen for it, and its statements,
// cut on first demand and then shared, so the readers of one file lex it once between them.
namespace marbleton::sql {

// How SQL is read: `text` by the heuristics on its words (the default), `precise` through the
// lexer. The readers' own choice; the command line and the configuration are translated into it
// where they are read.
enum class Analysis { text, precise };

// Who runs a file, which decides how a reader that cuts it into statements reads it: `common`,
// SQL of any of the lexer's dialects, read as written in its common reading; `psql`, a file
// `psql -f` runs (the postgres dialect), read as psql and the server read it. A file holding a
// template block (a dbt model) is rendered before any server sees it: it is read template-first,
// in the common reading, under either.
enum class Reading { common, psql };

// The text and quoting a reader lexes a file with. For a file psql runs that holds no template
// block that is the server's text of it (`PsqlScript::text`: as long as the file, so that
// offsets, lines and columns stay the file's) in the server's quoting; otherwise the file itself
// in the common reading. Linear; never fails.
class FileReading {
 public:
  // Views `file`, which must outlive the reading when it is read in the common reading.
  FileReading(std::string_view file, Reading reading);

  std::string_view text() const { return text_; }
  Quoting quoting() const { return quoting_; }

 private:
  // Owns the server's text; shared, so that views into it survive copies and moves.
  std::shared_ptr<const std::string> server_;
  std::string_view text_;
  Quoting quoting_ = Quoting::common;
};

class Query {
 public:
  // Views `text`, which must outlive the query.
  Query(std::string_view text, Analysis analysis, Reading reading = Reading::common)
      : text_(text), analysis_(analysis), reading_(reading) {}

  // The file as written.
  std::string_view text() const { return text_; }
  Analysis analysis() const { return analysis_; }
  bool precise() const { return analysis_ == Analysis::precise; }

  // The significant statements of the text as `reading` reads it, cut on the first call and
  // kept for the next ones. Their tokens view the text the reading lexed, which has the file's
  // length and, outside what psql takes out of a file, its bytes.
  const std::vector<Statement>& statements() const {
    if (!statements_) {
      read_.emplace(text_, reading_);
      statements_ = significant_statements(read_->text(), read_->quoting());
    }
    return *statements_;
  }

 private:
  std::string_view text_;
  Analysis analysis_;
  Reading reading_;
  mutable std::optional<FileReading> read_;
  mutable std::optional<std::vector<Statement>> statements_;
};

}  // namespace marbleton::sql
