#include "prompt/answer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyzer/rule_table.h"
#include "prompt/json_reader.h"
#include "text/text.h"

namespace marbleton::prompt {

namespace {

using nlohmann::json;

constexpr std::string_view kUntaggedEvidence =
    "data did not match any variant of untagged enum EvidenceInput";
constexpr std::string_view kFence = "```";

constexpr std::array<std::string_view, 10> kExplanationFields = {
    "summary",       "tables",   "joins",
    "filters",       "risks",    "suggestions",
    "anti_patterns", "findings", "estimated_cost_impact",
    "confidence"};
constexpr std::array<std::string_view, 5> kFindingFields = {"rule_id", "severity", "message",
                                                            "why_it_matters", "evidence"};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<report::Severity> severity_from_name(std::string_view name) {
  return level::parse(name);
}

// An input iterator over bytes that counts how many the parser has taken: nlohmann's SAX events
// carry no position, and the count places each event in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* position, std::size_t* taken) : position_(position), taken_(taken) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    ++position_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }
  bool operator!=(const CountingIterator& other) const { return position_ != other.position_; }

 private:
  const char* position_;
  std::size_t* taken_;
};

// What the next JSON value is read into.
enum class Expect {
  explanation,
  finding,
  finding_element,  // a new element of a findings list
  text,
  string_list,
  list_item,  // a new element of a list of texts
  findings,
  severity,
  evidence,
  evidence_item,  // a new element of an evidence list
  ignore,
  too_many,  // a positional array ran past its last field
};

struct Target {
  Expect expect = Expect::ignore;
  report::SqlExplanation* explanation = nullptr;
  report::Finding* finding = nullptr;
  std::string* text = nullptr;
  std::vector<std::string>* strings = nullptr;
  std::vector<report::Finding>* findings = nullptr;
  report::Severity* severity = nullptr;
  std::string length_error;  // for too_many
};

Target make_target(Expect expect) {
  Target target;
  target.expect = expect;
  return target;
}

Target text_target(std::string& text) {
  Target target = make_target(Expect::text);
  target.text = &text;
  return target;
}

Target strings_target(Expect expect, std::vector<std::string>& strings) {
  Target target = make_target(expect);
  target.strings = &strings;
  return target;
}

Target explanation_field(report::SqlExplanation& explanation, std::size_t index) {
  switch (index) {
    case 0:
      return text_target(explanation.summary);
    case 1:
      return strings_target(Expect::string_list, explanation.tables);
    case 2:
      return strings_target(Expect::string_list, explanation.joins);
    case 3:
      return strings_target(Expect::string_list, explanation.filters);
    case 4:
      return strings_target(Expect::string_list, explanation.risks);
    case 5:
      return strings_target(Expect::string_list, explanation.suggestions);
    case 6:
      return strings_target(Expect::string_list, explanation.anti_patterns);
    case 7: {
      Target target = make_target(Expect::findings);
      target.findings = &explanation.findings;
      return target;
    }
    case 8:
      return text_target(explanation.estimated_cost_impact);
    case 9:
      return text_target(explanation.confidence);
    default:
      break;
  }
  Target target = make_target(Expect::too_many);
  target.length_error = "invalid length " + std::to_string(index + 1) +
                        ", expected struct SqlExplanation with 10 elements";
  return target;
}

Target finding_field(report::Finding& finding, std::size_t index) {
  switch (index) {
    case 0:
      return text_target(finding.rule_id);
    case 1: {
      Target target = make_target(Expect::severity);
      target.severity = &finding.severity;
      return target;
    }
    case 2:
      return text_target(finding.message);
    case 3:
      return text_target(finding.why_it_matters);
    case 4:
      return strings_target(Expect::evidence, finding.evidence);
    default:
      break;
  }
  Target target = make_target(Expect::too_many);
  target.length_error =
      "invalid length " + std::to_string(index + 1) + ", expected struct Finding with 5 elements";
  return target;
}

template <std::size_t N>
std::optional<std::size_t> field_index(const std::array<std::string_view, N>& fields,
                                       std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == name) {
      return i;
    }
  }
  return std::nullopt;
}

// How a value of the wrong type is described in "invalid type: X, expected Y".
const char* expected_description(Expect expect) {
  switch (expect) {
    case Expect::explanation:
      return "struct SqlExplanation";
    case Expect::finding:
    case Expect::finding_element:
      return "struct Finding";
    case Expect::string_list:
    case Expect::findings:
      return "a sequence";
    case Expect::severity:
      return "enum Severity";
    default:
      break;
  }
  return "a string";
}

enum class FrameType {
  explanation_object,
  explanation_array,
  finding_object,
  finding_array,
  string_list,
  findings_list,
  evidence_list,
  skip,  // a value read only to be passed over
};

struct Frame {
  FrameType type = FrameType::skip;
  report::SqlExplanation* explanation = nullptr;
  report::Finding* finding = nullptr;
  std::vector<std::string>* strings = nullptr;
  std::vector<report::Finding>* findings = nullptr;
  std::size_t count = 0;  // positional arrays: values begun so far
  std::size_t depth = 1;  // skip: containers open inside it, itself included
  // evidence list: holds something that is not a text; skip: evidence of no accepted shape.
  bool invalid = false;
  std::set<std::string, std::less<>> keys;  // objects: keys met so far
  Target pending;                           // objects: where the value after the key goes
};

// Reads an explanation from nlohmann's SAX events with a small explicit stack, so that nesting
// costs memory, never native stack. The first problem stops the parse, as a streaming reader
// would: the message names what was found and where.
class ExplanationReader {
 public:
  explicit ExplanationReader(std::string_view text) : text_(text) {}

  Result<report::SqlExplanation> read() {
    // A byte-order mark is not JSON, though nlohmann would skip it.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      return marbleton::fail("expected value" + position_suffix(text_, 1));
    }
    CountingIterator first(text_.data(), &taken_);
    CountingIterator last(text_.data() + text_.size(), &taken_);
    if (!json::sax_parse(first, last, this, json::input_format_t::json, /*strict=*/false)) {
      return marbleton::fail(error_);
    }
    for (std::size_t i = token_end_; i < text_.size(); ++i) {
      if (!is_json_space(text_[i])) {
        return marbleton::fail("trailing characters" + position_suffix(text_, i + 1));
      }
    }
    return std::move(result_);
  }

  // The SAX interface.
  bool null() {
    token_end_ = taken_;
    return other_scalar("null", /*is_null=*/true);
  }
  bool boolean(bool value) {
    token_end_ = taken_;
    return other_scalar(std::string("boolean `") + (value ? "true" : "false") + "`", false);
  }
  bool number_integer(json::number_integer_t value) {
    token_end_ = number_end();
    return other_scalar("integer `" + std::to_string(value) + "`", false);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    token_end_ = number_end();
    return other_scalar("integer `" + std::to_string(value) + "`", false);
  }
  bool number_float(json::number_float_t /*value*/, const json::string_t& raw) {
    token_end_ = number_end();
    return other_scalar("floating point `" + raw + "`", false);
  }
  bool binary(json::binary_t& /*value*/) {
    token_end_ = taken_;
    return other_scalar("bytes", false);
  }
  bool string(json::string_t& value) {
    token_end_ = taken_;
    if (in_skip()) {
      return true;
    }
    Target target = next_target();
    switch (target.expect) {
      case Expect::text:
        *target.text = std::move(value);
        return true;
      case Expect::list_item:
      case Expect::evidence_item:
        target.strings->push_back(std::move(value));
        return true;
      case Expect::severity: {
        auto severity = severity_from_name(value);
        if (!severity) {
          return fail("unknown variant `" + value +
                      "`, expected one of `low`, `medium`, `high`, `unknown`");
        }
        *target.severity = *severity;
        return true;
      }
      case Expect::evidence:
        target.strings->clear();
        // Models write "unknown" or blanks for "no evidence"; neither is worth showing.
        if (!text::trim(value).empty() && value != "unknown") {
          target.strings->push_back(std::move(value));
        }
        return true;
      case Expect::ignore:
        return true;
      default:
        break;
    }
    return mismatch("string \"" + value + "\"", target);
  }
  bool start_object(std::size_t /*size*/) {
    token_end_ = taken_;
    if (enter_skip()) {
      return true;
    }
    Target target = next_target();
    switch (target.expect) {
      case Expect::explanation:
        push_explanation(FrameType::explanation_object, *target.explanation);
        return true;
      case Expect::finding:
        push_finding(FrameType::finding_object, *target.finding);
        return true;
      case Expect::finding_element:
        target.findings->emplace_back();
        push_finding(FrameType::finding_object, target.findings->back());
        return true;
      case Expect::evidence:
        // Buffered like any value, then refused as a whole once it ends.
        push_skip(/*invalid=*/true);
        return true;
      case Expect::evidence_item:
        frames_.back().invalid = true;
        push_skip(false);
        return true;
      case Expect::ignore:
        push_skip(false);
        return true;
      default:
        break;
    }
    return mismatch("map", target);
  }
  bool key(json::string_t& name) {
    token_end_ = taken_;
    Frame& frame = frames_.back();
    if (frame.type == FrameType::skip) {
      return true;
    }
    if (!frame.keys.insert(name).second) {
      return fail("duplicate field `" + name + "`");
    }
    if (frame.type == FrameType::explanation_object) {
      auto index = field_index(kExplanationFields, name);
      frame.pending =
          index ? explanation_field(*frame.explanation, *index) : make_target(Expect::ignore);
    } else {
      auto index = field_index(kFindingFields, name);
      frame.pending = index ? finding_field(*frame.finding, *index) : make_target(Expect::ignore);
    }
    return true;
  }
  bool end_object() { return end_container(); }
  bool start_array(std::size_t /*size*/) {
    token_end_ = taken_;
    if (enter_skip()) {
      return true;
    }
    Target target = next_target();
    switch (target.expect) {
      case Expect::explanation:
        push_explanation(FrameType::explanation_array, *target.explanation);
        return true;
      case Expect::finding:
        push_finding(FrameType::finding_array, *target.finding);
        return true;
      case Expect::finding_element:
        target.findings->emplace_back();
        push_finding(FrameType::finding_array, target.findings->back());
        return true;
      case Expect::string_list:
        push_strings(FrameType::string_list, *target.strings);
        return true;
      case Expect::findings: {
        Frame frame;
        frame.type = FrameType::findings_list;
        frame.findings = target.findings;
        frames_.push_back(std::move(frame));
        return true;
      }
      case Expect::evidence:
        target.strings->clear();
        push_strings(FrameType::evidence_list, *target.strings);
        return true;
      case Expect::evidence_item:
        frames_.back().invalid = true;
        push_skip(false);
        return true;
      case Expect::ignore:
        push_skip(false);
        return true;
      default:
        break;
    }
    return mismatch("sequence", target);
  }
  bool end_array() { return end_container(); }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const json::exception& error) {
    error_ = describe_syntax_error(text_, position, last_token, error);
    return false;
  }

 private:
  bool in_skip() const { return !frames_.empty() && frames_.back().type == FrameType::skip; }

  bool enter_skip() {
    if (!in_skip()) {
      return false;
    }
    ++frames_.back().depth;
    return true;
  }

  void push_skip(bool invalid) {
    Frame frame;
    frame.type = FrameType::skip;
    frame.invalid = invalid;
    frames_.push_back(std::move(frame));
  }

  void push_explanation(FrameType type, report::SqlExplanation& explanation) {
    Frame frame;
    frame.type = type;
    frame.explanation = &explanation;
    frames_.push_back(std::move(frame));
  }

  // `finding` stays put while its frame is open: its list grows only when the list is on top.
  void push_finding(FrameType type, report::Finding& finding) {
    Frame frame;
    frame.type = type;
    frame.finding = &finding;
    frames_.push_back(std::move(frame));
  }

  void push_strings(FrameType type, std::vector<std::string>& strings) {
    Frame frame;
    frame.type = type;
    frame.strings = &strings;
    frames_.push_back(std::move(frame));
  }

  Target next_target() {
    if (frames_.empty()) {
      Target target = make_target(Expect::explanation);
      target.explanation = &result_;
      return target;
    }
    Frame& frame = frames_.back();
    switch (frame.type) {
      case FrameType::explanation_object:
      case FrameType::finding_object:
        return frame.pending;
      case FrameType::explanation_array:
        return explanation_field(*frame.explanation, frame.count++);
      case FrameType::finding_array:
        return finding_field(*frame.finding, frame.count++);
      case FrameType::string_list:
        return strings_target(Expect::list_item, *frame.strings);
      case FrameType::findings_list: {
        Target target = make_target(Expect::finding_element);
        target.findings = frame.findings;
        return target;
      }
      case FrameType::evidence_list:
        return strings_target(Expect::evidence_item, *frame.strings);
      case FrameType::skip:
        break;
    }
    return make_target(Expect::ignore);
  }

  // A null, boolean or number.
  bool other_scalar(const std::string& unexpected, bool is_null) {
    if (in_skip()) {
      return true;
    }
    Target target = next_target();
    switch (target.expect) {
      case Expect::ignore:
        return true;
      case Expect::evidence:
        if (is_null) {
          target.strings->clear();
          return true;
        }
        return fail(std::string(kUntaggedEvidence));
      case Expect::evidence_item:
        frames_.back().invalid = true;
        return true;
      default:
        break;
    }
    return mismatch(unexpected, target);
  }

  bool mismatch(const std::string& unexpected, const Target& target) {
    if (target.expect == Expect::too_many) {
      return fail(target.length_error);
    }
    return fail("invalid type: " + unexpected + ", expected " +
                expected_description(target.expect));
  }

  bool end_container() {
    token_end_ = taken_;
    Frame& frame = frames_.back();
    switch (frame.type) {
      case FrameType::skip:
        if (--frame.depth > 0) {
          return true;
        }
        if (frame.invalid) {
          return fail(std::string(kUntaggedEvidence));
        }
        break;
      case FrameType::explanation_object:
        if (frame.keys.count("summary") == 0) {
          return fail("missing field `summary`");
        }
        break;
      case FrameType::finding_object:
        for (std::string_view required : {"rule_id", "message", "why_it_matters"}) {
          if (frame.keys.count(required) == 0) {
            return fail("missing field `" + std::string(required) + "`");
          }
        }
        break;
      case FrameType::explanation_array:
        if (frame.count == 0) {
          return fail("invalid length 0, expected struct SqlExplanation with 10 elements");
        }
        break;
      case FrameType::finding_array:
        // rule_id (0), message (2) and why_it_matters (3) are required; severity defaults.
        if (frame.count < 4) {
          const std::size_t missing = frame.count == 0 ? 0 : (frame.count <= 2 ? 2 : 3);
          return fail("invalid length " + std::to_string(missing) +
                      ", expected struct Finding with 5 elements");
        }
        break;
      case FrameType::evidence_list:
        if (frame.invalid) {
          return fail(std::string(kUntaggedEvidence));
        }
        break;
      case FrameType::string_list:
      case FrameType::findings_list:
        break;
    }
    frames_.pop_back();
    return true;
  }

  // Where the number that just ended stops: nlohmann has read one byte past it by now, so find
  // its end from where the previous token stopped. The lexer accepted it, so this cannot stray.
  std::size_t number_end() const {
    std::size_t i = token_end_;
    const std::size_t n = text_.size();
    while (i < n && (is_json_space(text_[i]) || text_[i] == ',' || text_[i] == ':')) {
      ++i;
    }
    if (i < n && text_[i] == '-') {
      ++i;
    }
    if (i < n && text_[i] == '0') {
      ++i;
    } else {
      while (i < n && is_digit(text_[i])) {
        ++i;
      }
    }
    if (i < n && text_[i] == '.') {
      ++i;
      while (i < n && is_digit(text_[i])) {
        ++i;
      }
    }
    if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < n && (text_[i] == '+' || text_[i] == '-')) {
        ++i;
      }
      while (i < n && is_digit(text_[i])) {
        ++i;
      }
    }
    return i;
  }

  bool fail(const std::string& message) {
    error_ = message + position_suffix(text_, token_end_);
    return false;
  }

  std::string_view text_;
  std::size_t taken_ = 0;      // bytes handed to the parser so far
  std::size_t token_end_ = 0;  // where the last token seen ends
  std::vector<Frame> frames_;
  report::SqlExplanation result_;
  std::string error_;
};

// The lines after the opening fence up to the closing one (or the end), trimmed; nothing when
// the fence has no line after it.
std::optional<std::string> fenced_block(std::string_view trimmed) {
  if (trimmed.size() < kFence.size() || trimmed.substr(0, kFence.size()) != kFence) {
    return std::nullopt;
  }
  const std::vector<std::string_view> all_lines = text::lines(trimmed);
  std::vector<std::string> taken;
  for (std::size_t i = 1; i < all_lines.size(); ++i) {
    std::string_view line = all_lines[i];
    std::size_t start = 0;
    std::size_t width = 0;
    while (start < line.size() && text::whitespace_at(line, start, width)) {
      start += width;
    }
    if (line.substr(start, kFence.size()) == kFence) {
      break;
    }
    taken.emplace_back(line);
  }
  if (taken.empty()) {
    return std::nullopt;
  }
  return std::string(text::trim(text::join(taken, "\n")));
}

// The first complete outermost {...} of `trimmed`, skipping braces inside JSON strings.
std::optional<std::string> first_balanced_object(std::string_view trimmed) {
  bool in_string = false;
  bool escaped = false;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) {
        start = i;
      }
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) {
        return std::string(text::trim(trimmed.substr(start, i - start + 1)));
      }
    }
  }
  return std::nullopt;
}

// Step 1 of the merge: the static entries not yet present, in static order.
void append_missing(std::vector<std::string>& items, const std::vector<std::string>& extra) {
  for (const auto& item : extra) {
    if (std::find(items.begin(), items.end(), item) == items.end()) {
      items.push_back(item);
    }
  }
}

// A model's cost level ranks as the level it names; any other text ranks as unknown.
int level_rank(std::string_view text) {
  return level::rank(level::parse(text).value_or(level::Level::unknown));
}

}  // namespace

Result<report::SqlExplanation> read_explanation_json(std::string_view json) {
  ExplanationReader reader(json);
  Result<report::SqlExplanation> explanation = reader.read();
  if (explanation) {
    // The answer names rules by text; those of the table are read into their ids here, once.
    for (report::Finding& finding : explanation->findings) {
      finding.rule = analyzer::rule_id_of(finding.rule_id);
    }
  }
  return explanation;
}

Result<report::SqlExplanation> parse_sql_explanation(std::string_view answer) {
  const std::string_view trimmed = text::trim(answer);
  if (auto explanation = read_explanation_json(trimmed)) {
    return explanation;
  }
  if (auto block = fenced_block(trimmed)) {
    if (auto explanation = read_explanation_json(*block)) {
      return explanation;
    }
  }
  if (auto object = first_balanced_object(trimmed)) {
    if (auto explanation = read_explanation_json(*object)) {
      return explanation;
    }
  }
  auto final_attempt = read_explanation_json(answer);
  if (final_attempt) {
    // Unreachable in practice: the untrimmed answer differs from the first candidate only by
    // white space around it. Reading it is still a success, not an error.
    return final_attempt;
  }
  return marbleton::fail("Model did not return valid JSON. Try --json to inspect. Error: " +
                         final_attempt.error().message + "\nRaw:\n" + std::string(answer));
}

void merge_static_analysis(report::SqlExplanation& explanation,
                           const analyzer::StaticAnalysis& analysis) {
  append_missing(explanation.anti_patterns, analysis.anti_patterns);
  append_missing(explanation.risks, analysis.risks);
  append_missing(explanation.suggestions, analysis.suggestions);
  for (const auto& finding : analysis.findings) {
    const bool present = std::any_of(explanation.findings.begin(), explanation.findings.end(),
                                     [&](const report::Finding& existing) {
                                       return existing.rule_id == finding.rule_id &&
                                              existing.message == finding.message &&
                                              existing.evidence == finding.evidence;
                                     });
    if (!present) {
      explanation.findings.push_back(finding);
    }
  }
  if (level::parse(explanation.estimated_cost_impact) == level::Level::unknown ||
      level_rank(explanation.estimated_cost_impact) < level::rank(analysis.risk_level)) {
    explanation.estimated_cost_impact = level::name(analysis.risk_level);
  }
  if (level::parse(explanation.confidence) == level::Level::unknown && !analysis.findings.empty()) {
    explanation.confidence = level::name(level::Level::medium);
  }
}

}  // namespace marbleton::prompt
