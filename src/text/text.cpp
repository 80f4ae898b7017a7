#include "text/text.h"

#include <string.h>

#include <algorithm>

namespace marbleton::text {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = lower_ascii_char(c);
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

namespace {

// glibc's memmem is linear in the haystack (a shift-table search for short needles, Two-Way for
// long ones), unlike string_view::find, which re-compares the needle at every candidate byte.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) {
    return std::string_view::npos;
  }
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  if (hit == nullptr) {
    return std::string_view::npos;
  }
  return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) {
    return true;
  }
  return find_from(text, needle, 0) != std::string_view::npos;
}

std::size_t count_matches(std::string_view text, std::string_view needle) {
  if (needle.empty()) {
    return 0;
  }
  std::size_t count = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t found = find_from(text, needle, from);
    if (found == std::string_view::npos) {
      return count;
    }
    ++count;
    from = found + needle.size();
  }
}

bool whitespace_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  length = 0;
  if (b0 < 0x80) {
    if (is_ascii_whitespace(static_cast<char>(b0))) {
      length = 1;
    }
    return length != 0;
  }
  const std::size_t remaining = text.size() - pos;
  auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[pos + k]);
  };
  if (b0 == 0xC2 && remaining >= 2) {
    // U+0085, U+00A0
    if (byte(1) == 0x85 || byte(1) == 0xA0) {
      length = 2;
    }
  } else if (b0 == 0xE1 && remaining >= 3) {
    // U+1680
    if (byte(1) == 0x9A && byte(2) == 0x80) {
      length = 3;
    }
  } else if (b0 == 0xE2 && remaining >= 3) {
    const auto b1 = byte(1);
    const auto b2 = byte(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      length = 3;
    }
    // U+205F
    if (b1 == 0x81 && b2 == 0x9F) {
      length = 3;
    }
  } else if (b0 == 0xE3 && remaining >= 3) {
    // U+3000
    if (byte(1) == 0x80 && byte(2) == 0x80) {
      length = 3;
    }
  }
  return length != 0;
}

std::pair<std::size_t, std::size_t> next_word(std::string_view text, std::size_t pos) {
  std::size_t width = 0;
  while (pos < text.size() && whitespace_at(text, pos, width)) {
    pos += width;
  }
  std::size_t end = pos;
  while (end < text.size() && !whitespace_at(text, end, width)) {
    ++end;
  }
  return {pos, end};
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (auto word = next_word(text, 0); word.first < text.size();
       word = next_word(text, word.second)) {
    tokens.push_back(text.substr(word.first, word.second - word.first));
  }
  return tokens;
}

std::string collapse_whitespace(std::string_view text) {
  // The words are copied as they are found: a list of them would take sixteen bytes per word,
  // several times the text itself when the words are short.
  std::string out;
  out.reserve(text.size());
  for (auto word = next_word(text, 0); word.first < text.size();
       word = next_word(text, word.second)) {
    if (!out.empty()) {
      out.push_back(' ');
    }
    out.append(text.substr(word.first, word.second - word.first));
  }
  return out;
}

LineColumn line_column_at(std::string_view text, std::size_t offset) {
  return LineColumnWalk(text).at(offset);
}

// A byte order mark is no character of the text: editors do not show it, and the lexer counts it
// as no column, so every place in a file reports the same column whoever computes it.
LineColumnWalk::LineColumnWalk(std::string_view text)
    : text_(text),
      start_(text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0),
      pos_(start_) {}

LineColumn LineColumnWalk::at(std::size_t offset) {
  if (offset < pos_) {
    pos_ = start_;
    here_ = LineColumn{};
  }
  const std::size_t end = std::min(offset, text_.size());
  for (; pos_ < end; ++pos_) {
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte == '\n') {
      ++here_.line;
      here_.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++here_.column;
    }
  }
  return here_;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t ws = 0;
  while (begin < text.size() && whitespace_at(text, begin, ws)) {
    begin += ws;
  }
  // Find the end of the last non-white-space character by scanning forward once, which is
  // simpler and safer with multi-byte white space than stepping back through UTF-8.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    if (whitespace_at(text, i, ws)) {
      i += ws;
    } else {
      ++i;
      end = i;
    }
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_chars(std::string_view text, std::string_view set) {
  std::size_t begin = text.find_first_not_of(set);
  if (begin == std::string_view::npos) {
    return text.substr(0, 0);
  }
  std::size_t end = text.find_last_not_of(set);
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') {
      --end;
    }
    out.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out.append(separator);
    }
    out.append(items[i]);
  }
  return out;
}

}  // namespace marbleton::text
