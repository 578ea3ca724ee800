#pragma once
// A 64-bit content hash built field by field; lengths and presence are part of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace transcript {

class Fingerprint {
 public:
  void add(std::uint64_t value) { state_ = mix(state_ ^ mix(value + 0x9E3779B97F4A7C15ULL)); }
  void add(std::string_view text) {
    add(text.size());
    add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)));
  }
  template <class T>
  void add_optional(const std::optional<T>& value) {
    add(static_cast<std::uint64_t>(value.has_value()));
    if (value) add_value(*value);
  }
  std::uint64_t value() const { return state_; }
  // Goes on from the value of an earlier hash.
  static Fingerprint resume(std::uint64_t value) {
    Fingerprint hash;
    hash.state_ = value;
    return hash;
  }

 private:
  void add_value(const std::string& text) { add(std::string_view(text)); }
  void add_value(std::int32_t number) { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(number))); }

  // splitmix64's finaliser
  static std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }

  std::uint64_t state_ = 0x6A09E667F3BCC909ULL;
};

}  // namespace transcript
