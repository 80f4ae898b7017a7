#include "analyzer/precise_rules.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sql/keywords.h"
#include "sql/lexer.h"
#include "text/text.h"

namespace marbleton::analyzer {

namespace {

using sql::Token;
using sql::TokenKind;

report::Position position_of(const Token& token) {
  return {token.line, token.column};
}

// The first hit of each rule, in the order they were found; later hits of a rule add nothing,
// so memory stays bounded by the number of rules however many statements there are.
class FirstHits {
 public:
  void add(RuleId rule, report::Position position) {
    auto& seen = seen_[static_cast<std::size_t>(rule)];
    if (!seen) {
      seen = true;
      hits_.push_back({rule, position});
    }
  }
  void add(RuleId rule, const Token& token) { add(rule, position_of(token)); }
  bool has(RuleId rule) const { return seen_[static_cast<std::size_t>(rule)]; }
  const std::vector<RuleHit>& hits() const { return hits_; }
  std::vector<RuleHit>&& take() { return std::move(hits_); }

 private:
  std::array<bool, kRuleCount> seen_{};
  std::vector<RuleHit> hits_;
};

// The keywords the rules look at, as the SQL floor classifies them.
using Kw = sql::Keyword;

// A code token with what the rules ask of it, worked out by the lexer as it reads the token:
// every question about a token is then one comparison, however many rules ask and however often
// it is looked at (as the token ahead, the token itself and the one before).
using Item = sql::ClassifiedToken;

bool is_punct(const Item* item, char c) {
  return item != nullptr && item->punct == c;
}

// Columns that tables are commonly partitioned by; a predicate on one prunes partitions.
bool partition_like(std::string_view name, std::span<const std::string> configured) {
  static constexpr std::array<std::string_view, 7> kNames = {"ds",    "dt",  "date", "year",
                                                             "month", "day", "hour"};
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) {
    return true;
  }
  if (name.ends_with("_date") || name.starts_with("partition_")) {
    return true;
  }
  return std::find(configured.begin(), configured.end(), name) != configured.end();
}

// A string literal whose content starts with '%', whatever its prefix (E'%x', N'%x').
bool starts_with_percent(const Token& token) {
  const std::size_t quote = token.text.find('\'');
  return quote != std::string_view::npos && quote + 1 < token.text.size() &&
         token.text[quote + 1] == '%';
}

enum class Clause { none, select_list, from, join_condition, where, other };

enum class Lead { none, select, insert, update, del, merge, with, other };

Lead lead_of(Kw kw) {
  switch (kw) {
    case Kw::select:
      return Lead::select;
    case Kw::insert:
      return Lead::insert;
    case Kw::update:
      return Lead::update;
    case Kw::delete_:
      return Lead::del;
    case Kw::merge:
      return Lead::merge;
    case Kw::with:
      return Lead::with;
    default:
      return Lead::other;
  }
}

// One level of parentheses, or the statement itself. A query frame holds a SELECT (or is the
// statement); other frames are function arguments, value lists and the like.
struct Frame {
  bool query = false;
  Clause clause = Clause::none;
  bool in_where = false;  // inside a WHERE condition, also through function parentheses
  bool has_where = false;
  // The JOIN still waiting for its ON or USING.
  bool join_pending = false;
  report::Position pending_join{};
  // The first item joined by a comma that is not a table function; a Cartesian product unless
  // the frame has a WHERE (which is assumed to tie it).
  bool comma_pending = false;
  report::Position comma_item{};
};

// What one statement's tokens say; turned into hits when the statement ends.
struct StatementFacts {
  bool only_templates = true;
  Lead lead = Lead::none;
  report::Position lead_token{};
  std::size_t joins = 0;
  report::Position first_join{};
  bool select_star = false;
  report::Position star{};
  bool any_where = false;
  report::Position first_where{};
  bool top_where = false;
  bool clause_from = false;
  report::Position first_from{};
  bool any_limit = false;
  bool top_limit = false;
  bool top_order = false;
  report::Position order{};
  bool group_by = false;
  bool order_by = false;
  bool set_operation = false;
  bool with = false;
  bool write = false;
  bool partition_predicate = false;
  FirstHits hits;  // rules that fire on a single token, and Cartesian joins
};

// Frames deeper than this share the innermost kept frame: pathological nesting then costs no
// memory, and real SQL never gets near it.
constexpr std::size_t kMaxFrames = 1024;

class Evaluator {
 public:
  explicit Evaluator(const Context& options) : options_(options) { reset(); }

  // `next` and `after` are the two tokens that follow, or null at the end of the text; they may
  // be the statement's closing ';' or lie beyond it, which the rules allow for: a ';' is no
  // keyword, no string and no '('. `item` must stay where it is until the next visit, which looks
  // back at it.
  // Inlined into the reading loop: it runs once for every token.
  [[gnu::always_inline]] void visit(const Item& item, const Item* next, const Item* after) {
    if (item.punct == ';') {
      finish();
      return;
    }
    const Token& token = item.token;
    kw_ = item.keyword;
    next_kw_ = next != nullptr ? next->keyword : Kw::none;
    StatementFacts& s = statement_;
    // Tested in the order of how common the kinds are; a word that is no keyword, the commonest
    // token, takes the fewest tests.
    s.only_templates = s.only_templates && token.kind == TokenKind::template_block;
    if (token.kind == TokenKind::word) {
      word(item, next);
    } else if (item.punct != '\0') {
      punct(item, next, after);
    } else if (token.kind == TokenKind::op) {
      if (token.text.size() == 1 && token.text[0] == '*' && frame().query &&
          frame().clause == Clause::select_list &&
          (prev_kw_ == Kw::select || prev_kw_ == Kw::distinct || prev_kw_ == Kw::all ||
           is_punct(previous_, ','))) {
        if (!s.select_star) {
          s.select_star = true;
          s.star = position_of(token);
        }
      }
    } else if (token.kind == TokenKind::quoted_identifier) {
      maybe_partition_candidate(token, next);
    }
    prev2_kw_ = prev_kw_;
    prev_kw_ = kw_;
    previous_ = &item;
  }

  // The items were moved `by` places towards the front of their array.
  void items_moved(std::ptrdiff_t by) {
    if (previous_ != nullptr) {
      previous_ -= by;
    }
  }

  // Ends the statement in progress, if any, and folds it into the query's answers.
  void finish() {
    // A statement of nothing but template blocks says nothing about the query.
    if (!statement_.only_templates) {
      while (frames_.size() > 1 || depth_overflow_ > 0) {
        close_frame();
      }
      close_query_parts(frames_.back());
      fold(statement_);
    }
    reset();
  }

  // The query's hits, the join rules' among them; call once, after `finish`.
  RuleHits take_hits() {
    RuleHits out;
    out.joins = joins_;
    // Every statement that joins enough for the query's join rule is a place of it.
    for (const auto& [joins, position] : joined_statements_) {
      if (joins_ >= 3 && joins >= 3) {
        hits_.push_back({RuleId::wide_join_graph, position});
      } else if (joins_ == 2 && joins == 2) {
        hits_.push_back({RuleId::multiple_joins, position});
      }
    }
    out.suggest_limit = suggest_limit_;
    out.hits = std::move(hits_);
    return out;
  }

 private:
  Frame& frame() { return frames_.back(); }
  bool top_level() const { return frames_.size() == 1 && depth_overflow_ == 0; }

  void reset() {
    frames_.assign(1, Frame{});
    frames_.back().query = true;
    depth_overflow_ = 0;
    statement_ = StatementFacts{};
    previous_ = nullptr;
    prev_kw_ = Kw::none;
    prev2_kw_ = Kw::none;
  }

  void cartesian(report::Position position) {
    statement_.hits.add(RuleId::possible_cartesian_join, position);
  }

  // A clause or join keyword ends the join before it: without ON/USING it had no condition.
  void close_join(Frame& f) {
    if (f.join_pending) {
      cartesian(f.pending_join);
      f.join_pending = false;
    }
  }

  // The end of one SELECT's clauses (a set operation, a closing parenthesis, the statement end).
  void close_query_parts(Frame& f) {
    close_join(f);
    if (f.comma_pending && !f.has_where) {
      cartesian(f.comma_item);
    }
    f.comma_pending = false;
    f.has_where = false;
    f.in_where = false;
    f.clause = Clause::none;
  }

  void open_frame(bool query) {
    if (frames_.size() >= kMaxFrames) {
      ++depth_overflow_;
      return;
    }
    Frame f;
    f.query = query;
    f.in_where = !query && frame().in_where;
    frames_.push_back(f);
  }

  void close_frame() {
    if (depth_overflow_ > 0) {
      --depth_overflow_;
      return;
    }
    if (frames_.size() > 1) {
      close_query_parts(frame());
      frames_.pop_back();
    }
  }

  [[gnu::always_inline]] void punct(const Item& item, const Item* next, const Item* after) {
    StatementFacts& s = statement_;
    const char c = item.punct;
    if (c == '(') {
      const bool query = next_kw_ == Kw::select || next_kw_ == Kw::with;
      if (query && prev_kw_ == Kw::in) {
        s.hits.add(RuleId::in_subquery, previous_->token);
      }
      if (next_kw_ == Kw::distinct && prev_kw_ == Kw::count) {
        s.hits.add(RuleId::athena_count_distinct, previous_->token);
      }
      open_frame(query);
      return;
    }
    if (c == ')') {
      close_frame();
      return;
    }
    if (c == ',' && frame().query &&
        (frame().clause == Clause::from || frame().clause == Clause::join_condition) &&
        next != nullptr && next->punct != ';') {
      Frame& f = frame();
      close_join(f);
      f.clause = Clause::from;
      count_join(next->token);
      const bool table_function =
          next_kw_ == Kw::unnest || next_kw_ == Kw::lateral ||
          (next->token.kind == TokenKind::word && is_punct(after, '(') && next_kw_ != Kw::select);
      if (!table_function && !f.comma_pending) {
        f.comma_pending = true;
        f.comma_item = position_of(next->token);
      }
    }
  }

  void count_join(const Token& token) {
    if (statement_.joins++ == 0) {
      statement_.first_join = position_of(token);
    }
  }

  void word(const Item& item, const Item* next) {
    const Token& token = item.token;
    StatementFacts& s = statement_;
    if (s.lead == Lead::none) {
      s.lead = lead_of(kw_);
      s.lead_token = position_of(token);
    } else if (s.lead == Lead::with && kw_ != Kw::none && top_level()) {
      const Lead main = lead_of(kw_);
      if (main != Lead::with && main != Lead::other) {
        s.lead = main;
        s.lead_token = position_of(token);
      }
    }
    if (kw_ != Kw::none) {
      keyword(token, next);
    }
    maybe_partition_candidate(token, next);
  }

  // Most tokens are outside any WHERE condition: those are turned away here, inline.
  void maybe_partition_candidate(const Token& token, const Item* next) {
    if (frame().in_where && !statement_.partition_predicate) {
      partition_candidate(token, next);
    }
  }

  // What a keyword changes: the clause of its frame, the statement's facts, single-token hits.
  void keyword(const Token& token, const Item* next) {
    StatementFacts& s = statement_;
    Frame& f = frame();
    switch (kw_) {
      case Kw::select:
        if (f.query) {
          f.clause = Clause::select_list;
        }
        break;
      case Kw::from: {
        const bool distinct_from =
            prev_kw_ == Kw::distinct && (prev2_kw_ == Kw::is || prev2_kw_ == Kw::not_);
        if (f.query && !distinct_from) {
          close_join(f);
          f.clause = Clause::from;
          f.in_where = false;
          if (!s.clause_from) {
            s.clause_from = true;
            s.first_from = position_of(token);
          }
        }
        break;
      }
      case Kw::join: {
        count_join(token);
        close_join(f);
        f.clause = Clause::from;
        f.in_where = false;
        const bool table_function = next_kw_ == Kw::unnest || next_kw_ == Kw::lateral;
        if (prev_kw_ == Kw::cross) {
          if (!table_function) {
            s.hits.add(RuleId::cross_join, previous_->token);
          }
        } else if (!table_function && prev_kw_ != Kw::natural && prev2_kw_ != Kw::natural) {
          f.join_pending = true;
          f.pending_join = position_of(token);
        }
        break;
      }
      case Kw::on:
      case Kw::using_:
        if (f.join_pending) {
          f.join_pending = false;
          f.clause = Clause::join_condition;
        } else if (kw_ == Kw::using_ && f.clause != Clause::none) {
          f.clause = Clause::from;  // DELETE ... USING a, b
        }
        break;
      case Kw::where:
        close_join(f);
        f.clause = Clause::where;
        f.in_where = true;
        f.has_where = true;
        if (!s.any_where) {
          s.any_where = true;
          s.first_where = position_of(token);
        }
        s.top_where = s.top_where || top_level();
        break;
      case Kw::except:
        if (is_punct(next, '(')) {
          break;
        }
        [[fallthrough]];
      case Kw::union_:
      case Kw::intersect:
        s.set_operation = s.set_operation || kw_ == Kw::union_;
        close_query_parts(f);
        break;
      case Kw::group:
      case Kw::order:
      case Kw::having:
      case Kw::qualify:
      case Kw::window:
      case Kw::limit:
      case Kw::offset:
      case Kw::fetch:
        clause_keyword(token, f);
        break;
      case Kw::like:
      case Kw::ilike:
        if (next != nullptr && next->token.kind == TokenKind::string &&
            starts_with_percent(next->token)) {
          s.hits.add(RuleId::leading_wildcard_like, token);
        }
        break;
      case Kw::with:
        s.with = true;
        break;
      case Kw::insert:
      case Kw::create:
      case Kw::merge:
      case Kw::update:
      case Kw::delete_:
        s.write = true;
        break;
      default:
        break;
    }
  }

  void clause_keyword(const Token& token, Frame& f) {
    StatementFacts& s = statement_;
    // Inside OVER (...) or WITHIN GROUP (...) these keywords belong to the function call.
    if (!f.query) {
      return;
    }
    close_join(f);
    f.clause = Clause::other;
    f.in_where = false;
    if (kw_ == Kw::group && next_kw_ == Kw::by) {
      s.group_by = true;
    } else if (kw_ == Kw::order && next_kw_ == Kw::by) {
      s.order_by = true;
      if (top_level() && !s.top_order) {
        s.top_order = true;
        s.order = position_of(token);
      }
    } else if (kw_ == Kw::limit ||
               (kw_ == Kw::fetch && (next_kw_ == Kw::first || next_kw_ == Kw::next))) {
      s.any_limit = true;
      s.top_limit = s.top_limit || top_level();
    }
  }

  // A column named like a partition key, inside a WHERE condition: a partition filter. Not a
  // function name (DATE(x)), a typed literal (DATE '2024-01-01'), an EXTRACT field or an
  // interval unit.
  // Called only inside a WHERE condition, until a partition predicate is found.
  void partition_candidate(const Token& token, const Item* next) {
    StatementFacts& s = statement_;
    if (is_punct(next, '(') || next_kw_ == Kw::from ||
        (next != nullptr && next->token.kind == TokenKind::string)) {
      return;
    }
    if (previous_ != nullptr && (previous_->token.kind == TokenKind::string ||
                                 previous_->token.kind == TokenKind::number)) {
      return;
    }
    std::string_view name = token.text;
    if (token.kind == TokenKind::quoted_identifier && name.size() >= 2) {
      name = name.substr(1, name.size() - 2);
    }
    // Lowered in place for the usual short names; a long name is rare enough to allocate.
    char buffer[64];
    std::string long_name;
    std::string_view folded;
    if (name.size() <= sizeof buffer) {
      for (std::size_t i = 0; i < name.size(); ++i) {
        buffer[i] = text::lower_ascii_char(name[i]);
      }
      folded = std::string_view(buffer, name.size());
    } else {
      long_name.resize(name.size());
      std::transform(name.begin(), name.end(), long_name.begin(), text::lower_ascii_char);
      folded = long_name;
    }
    if (partition_like(folded, options_.partition_columns)) {
      s.partition_predicate = true;
    }
  }

  // The statement's hits join the query's: each statement that breaks a rule is one place of
  // its finding, at the statement's first hit of it.
  void fold(const StatementFacts& s) {
    joins_ = std::max(joins_, s.joins);
    if (s.joins >= 2) {
      joined_statements_.emplace_back(s.joins, s.first_join);
    }
    FirstHits statement_hits = s.hits;
    auto add_if = [&](RuleId rule, bool fired, report::Position position) {
      if (fired) {
        statement_hits.add(rule, position);
      }
    };
    add_if(RuleId::select_star, s.select_star, s.star);
    const bool reads_rows = ((s.lead == Lead::select || s.lead == Lead::insert) && s.clause_from) ||
                            s.lead == Lead::update || s.lead == Lead::del;
    add_if(RuleId::missing_where, reads_rows && !s.any_where, s.lead_token);
    add_if(RuleId::full_table_scan_likely,
           reads_rows && (s.joins > 0 || s.select_star) && s.clause_from && !s.any_where &&
               !s.any_limit,
           s.first_from);
    if (s.lead == Lead::select && s.joins == 0 && !s.group_by && !s.order_by && !s.set_operation &&
        !s.with && !s.write && !s.any_limit) {
      suggest_limit_ = true;
    }
    add_if(RuleId::unbounded_delete_update,
           (s.lead == Lead::update || s.lead == Lead::del) && !s.top_where, s.lead_token);
    add_if(RuleId::athena_missing_partition_filter, s.any_where && !s.partition_predicate,
           s.first_where);
    add_if(RuleId::athena_order_by_without_limit, s.top_order && !s.top_limit, s.order);
    const std::vector<RuleHit>& found = statement_hits.hits();
    hits_.insert(hits_.end(), found.begin(), found.end());
  }

  const Context& options_;
  // The query's answers so far.
  std::vector<RuleHit> hits_;  // in text order, at most one per rule and statement
  std::size_t joins_ = 0;      // the most joins of any one statement
  // The join count and first join of each statement with two joins or more, in text order.
  std::vector<std::pair<std::size_t, report::Position>> joined_statements_;
  bool suggest_limit_ = false;
  StatementFacts statement_;
  std::vector<Frame> frames_;
  std::size_t depth_overflow_ = 0;
  // The code token before the current one in this statement (null at its start).
  const Item* previous_ = nullptr;
  // The keywords of the current, previous, before-previous and next token.
  Kw kw_ = Kw::none;
  Kw prev_kw_ = Kw::none;
  Kw prev2_kw_ = Kw::none;
  Kw next_kw_ = Kw::none;
};

}  // namespace

RuleHits evaluate_precise_rules(std::string_view sql, const Context& options,
                                sql::Quoting quoting) {
  Evaluator evaluator(options);
  sql::TokenStream stream(sql, quoting);
  // The code tokens (comments dropped) are read a chunk at a time into `items`, which also keeps
  // the token visited last (the evaluator still points at it) and the two of lookahead across a
  // refill, so memory stays the same whatever the length of the text.
  constexpr std::size_t kChunk = 64;
  constexpr std::size_t kKept = 3;
  std::array<Item, kChunk + kKept> items;  // each filled before it is looked at
  std::size_t count = 0;                   // items held
  std::size_t i = 0;                       // the next item to visit
  bool more = true;
  auto refill = [&] {
    const std::size_t keep_from = i > 0 ? i - 1 : 0;
    std::copy(items.begin() + static_cast<std::ptrdiff_t>(keep_from),
              items.begin() + static_cast<std::ptrdiff_t>(count), items.begin());
    evaluator.items_moved(static_cast<std::ptrdiff_t>(keep_from));
    count -= keep_from;
    i -= keep_from;
    Item* const held = items.data();  // a local, which the stores into the array cannot alias
    const std::size_t got = stream.read(held + count, kChunk);
    more = got == kChunk;
    const std::size_t end = count + got;
    std::size_t kept = count;
    for (std::size_t k = count; k < end; ++k) {
      if (held[k].token.kind != TokenKind::comment) {
        if (k != kept) {
          held[kept] = held[k];
        }
        ++kept;
      }
    }
    count = kept;
  };
  refill();
  while (true) {
    if (more) {
      // Every item but the last two has both of its lookahead items in place.
      for (; i + kKept <= count; ++i) {
        evaluator.visit(items[i], &items[i + 1], &items[i + 2]);
      }
      refill();
      continue;
    }
    // The end of the text: the last items have less lookahead.
    for (; i < count; ++i) {
      evaluator.visit(items[i], i + 1 < count ? &items[i + 1] : nullptr,
                      i + 2 < count ? &items[i + 2] : nullptr);
    }
    break;
  }
  evaluator.finish();
  return evaluator.take_hits();
}

}  // namespace marbleton::analyzer
