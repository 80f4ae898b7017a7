#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sql/statements.h"

// One query as every reader sees it: its text, the analysis chosen for it, and its statements,
// cut on first demand and then shared, so the readers of one file lex it once between them.
namespace marbleton::sql {

// How SQL is read: `text` by the heuristics on its words (the default), `precise` through the
// lexer. The readers' own choice; the command line and the configuration are translated into it
// where they are read.
enum class Analysis { text, precise };

class Query {
 public:
  // Views `text`, which must outlive the query.
  Query(std::string_view text, Analysis analysis) : text_(text), analysis_(analysis) {}

  std::string_view text() const { return text_; }
  Analysis analysis() const { return analysis_; }
  bool precise() const { return analysis_ == Analysis::precise; }

  // The significant statements of the text, cut on the first call and kept for the next ones.
  const std::vector<Statement>& statements() const {
    if (!statements_) {
      statements_ = significant_statements(text_);
    }
    return *statements_;
  }

 private:
  std::string_view text_;
  Analysis analysis_;
  mutable std::optional<std::vector<Statement>> statements_;
};

}  // namespace marbleton::sql
