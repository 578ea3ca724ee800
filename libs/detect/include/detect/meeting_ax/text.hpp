#pragma once
// Small text operations the meeting heuristics share: trimming of Unicode white space, ASCII and
// full Unicode lower-casing, the label fold, and the 64-bit FNV-1a hash of node ids and chat contexts.
#include <cstdint>
#include <string>
#include <string_view>

namespace detect {

// Trimmed of Unicode White_Space at both ends (a view into the text).
std::string_view trim_text(std::string_view text);
// ASCII letters A to Z as a to z; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Full Unicode lower-casing (root locale).
std::string unicode_lower(std::string_view text);
// Trimmed, then ASCII-lower-cased: the form every label vocabulary is compared in.
std::string fold_label(std::string_view text);

// 64-bit FNV-1a with the standard offset basis and prime.
class Fnv1a64 {
 public:
  void bytes(std::string_view data) {
    for (unsigned char c : data) byte(c);
  }
  void byte(unsigned char c) {
    hash_ ^= c;
    hash_ *= 0x100000001b3ULL;
  }
  void u64_le(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace detect
