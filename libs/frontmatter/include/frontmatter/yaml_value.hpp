#pragma once
// A YAML value as the front matter reader gives it: scalars already typed, aliases resolved.
#include <cstdint>
#include <string>
#include <vector>

namespace frontmatter {

struct YamlValue {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, sequence, mapping, tagged };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0.0;
  // A scalar's text as written (without quotes), whatever its type; the tag of a tagged value.
  std::string text;
  // A sequence's items; a mapping's keys and values alternating (key, value, key, value, ...); the
  // single inner value of a tagged value.
  std::vector<YamlValue> children;

  bool is_scalar() const { return kind != Kind::sequence && kind != Kind::mapping && kind != Kind::tagged; }
  friend bool operator==(const YamlValue&, const YamlValue&) = default;
};

// The YAML 1.2 core schema's reading of a plain (unquoted, untagged) scalar: null, boolean,
// integer (decimal, 0x, 0o, 0b, optional sign; beyond 64 bits a float), float (.inf, .nan
// included) or string. A zero followed by more digits is a string.
YamlValue type_plain_scalar(std::string_view text);

}  // namespace frontmatter
