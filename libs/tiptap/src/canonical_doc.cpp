#include "canonical_doc.hpp"

#include <charconv>
#include <cstdint>

namespace tiptap::detail {

namespace {

constexpr int kMaxDepth = 200;

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }
  const char* position() const { return p_; }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth + 1, nullptr);
      case '[': return array(depth + 1, nullptr);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // An object; with `members`, its members' keys and value spans.
  bool object(int depth, std::vector<CanonicalDoc::Member>* members) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '{'
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view key;
      if (!plain_key(key) || (!first && !(previous < key))) return false;
      previous = key;
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      const char* start = p_;
      if (!value(depth)) return false;
      if (members) members->push_back({key, std::string_view(start, static_cast<std::size_t>(p_ - start))});
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  // An array; with `elements`, the spans of its elements.
  bool array(int depth, std::vector<std::string_view>* elements) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '['
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      const char* start = p_;
      if (!value(depth)) return false;
      if (elements) elements->emplace_back(start, static_cast<std::size_t>(p_ - start));
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

 private:
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // An integer of 64 bits as dump() writes it: no fraction, exponent, plus sign or leading zero, no "-0".
  bool number() {
    const char* start = p_;
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !in(static_cast<unsigned char>(*p_), '0', '9')) return false;
    if (*p_ == '0') {
      ++p_;
      if (negative) return false;
    } else {
      while (p_ != end_ && in(static_cast<unsigned char>(*p_), '0', '9')) ++p_;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (negative) {
      std::int64_t parsed = 0;
      auto [end, error] = std::from_chars(start, p_, parsed);
      return error == std::errc() && end == p_;
    }
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(start, p_, parsed);
    return error == std::errc() && end == p_;
  }

  // One UTF-8 sequence of a code point (no surrogate, no overlong form, at most U+10FFFF).
  bool utf8_sequence() {
    const auto c = static_cast<unsigned char>(*p_);
    auto next = [this](std::size_t k, unsigned char low, unsigned char high) {
      return p_ + k < end_ && in(static_cast<unsigned char>(p_[k]), low, high);
    };
    std::size_t length = 0;
    if (in(c, 0xC2, 0xDF)) {
      length = next(1, 0x80, 0xBF) ? 2 : 0;
    } else if (c == 0xE0) {
      length = next(1, 0xA0, 0xBF) && next(2, 0x80, 0xBF) ? 3 : 0;
    } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
      length = next(1, 0x80, 0xBF) && next(2, 0x80, 0xBF) ? 3 : 0;
    } else if (c == 0xED) {
      length = next(1, 0x80, 0x9F) && next(2, 0x80, 0xBF) ? 3 : 0;
    } else if (c == 0xF0) {
      length = next(1, 0x90, 0xBF) && next(2, 0x80, 0xBF) && next(3, 0x80, 0xBF) ? 4 : 0;
    } else if (in(c, 0xF1, 0xF3)) {
      length = next(1, 0x80, 0xBF) && next(2, 0x80, 0xBF) && next(3, 0x80, 0xBF) ? 4 : 0;
    } else if (c == 0xF4) {
      length = next(1, 0x80, 0x8F) && next(2, 0x80, 0xBF) && next(3, 0x80, 0xBF) ? 4 : 0;
    }
    p_ += length;
    return length != 0;
  }

  // The escape after a backslash as dump() writes it: a short form, or \u00xx (lower-case hex) for
  // another control code.
  bool escape() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': ++p_; return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - p_ < 5 || p_[1] != '0' || p_[2] != '0') return false;
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      return -1;
    };
    const int high = hex(p_[3]), low = hex(p_[4]);
    if (high < 0 || low < 0) return false;
    const int code = high * 16 + low;
    if (code >= 0x20 || code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D) return false;
    p_ += 5;
    return true;
  }

  bool string() {
    ++p_;  // '"'
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++p_;
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }

  // A key without escapes (its bytes then order as the key's own bytes do).
  bool plain_key(std::string_view& key) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    if (!string()) return false;
    key = std::string_view(start, static_cast<std::size_t>(p_ - 1 - start));
    return key.find('\\') == std::string_view::npos;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<CanonicalDoc> canonical_doc(std::string_view text) {
  Scanner scanner(text);
  CanonicalDoc doc;
  if (text.empty() || text.front() != '{' || !scanner.object(1, &doc.members) || !scanner.at_end()) return std::nullopt;
  bool is_doc = false;
  for (const auto& member : doc.members) {
    if (member.key == "type") is_doc = member.value == R"("doc")";
    if (member.key != "content" || member.value == "null") continue;
    if (member.value.front() != '[') return std::nullopt;
    Scanner content(member.value);
    if (!content.array(1, &doc.blocks)) return std::nullopt;
  }
  if (!is_doc) return std::nullopt;
  return doc;
}

}  // namespace tiptap::detail
