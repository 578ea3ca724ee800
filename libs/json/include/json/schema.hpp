#pragma once
// How a type declares its JSON form, once, next to the type:
//
//   struct Word {
//     std::string text;
//     std::int64_t start_ms = 0;
//     std::optional<std::int32_t> speaker;
//   };
//   constexpr auto json_schema(json::tag<Word>) {
//     return json::record<Word>("Word",
//         json::field("text", &Word::text),
//         json::field("startMs", &Word::start_ms),
//         json::field("speaker", &Word::speaker).skip_if_none());
//   }
//
// json_schema is found by argument-dependent lookup, so it lives in the type's namespace. The
// kinds of schema:
// - record<T>(name, fields...): an object with the fields' keys, or an array of the field values
//   in declaration order; `name` appears in texts as "struct <name>". A std::optional field may
//   be missing from the object (not from the array); or_default() lets a field be missing from
//   both forms, keeping the value a default-constructed T holds. Unknown keys are skipped unless
//   deny_unknown_fields(); alias() adds another key for a field.
// - string_enum<E>({{"a", E::a}, ...}): an enum written as one of its strings, read from the
//   string or from {"a": null}. A later entry for the same value is an alias; catch_all(E::x)
//   takes every other string. The unknown-variant text lists every name in order.
// - externally_tagged / internally_tagged / adjacently_tagged / untagged<T>(...): a union. T is
//   a type deriving from std::variant (or a std::variant whose alternatives' namespace holds
//   json_schema), with one alternative<A>(name) per variant alternative; unit<A>(name) for a
//   variant without data, catch_all<A>(name) for the unit variant every unknown name selects.
//   A record used as a struct variant names itself "variant <Enum>::<Variant>", so that its texts
//   read "struct variant <Enum>::<Variant> with 1 element".
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace json {

template <class T>
struct tag {};

template <class T>
concept HasSchema = requires { json_schema(tag<T>{}); };

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

inline constexpr std::size_t kMaxNames = 4;

// Up to kMaxNames names, the first one written, all of them read.
struct Names {
  std::array<std::string_view, kMaxNames> names{};
  std::size_t count = 0;

  constexpr Names with(std::string_view name) const {
    Names out = *this;
    if (out.count == kMaxNames) throw "json: too many aliases";  // fails constant evaluation
    out.names[out.count++] = name;
    return out;
  }
  constexpr bool contains(std::string_view name) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return true;
    }
    return false;
  }
};

}  // namespace detail

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;

  detail::Names keys;
  M T::*member;
  bool defaulted = false;
  bool skip_none = false;

  constexpr std::string_view key() const { return keys.names[0]; }

  // Missing from an object or an array, the field keeps its default value instead of failing.
  constexpr Field or_default() const {
    Field out = *this;
    out.defaulted = true;
    return out;
  }
  // The writer leaves the key out when the optional member holds nothing (else it writes null).
  constexpr Field skip_if_none() const {
    static_assert(detail::is_optional<M>, "skip_if_none needs a std::optional member");
    Field out = *this;
    out.skip_none = true;
    return out;
  }
  // Another key that reads into the same field.
  constexpr Field alias(std::string_view key) const {
    Field out = *this;
    out.keys = keys.with(key);
    return out;
  }
  constexpr bool required() const { return !defaulted && !detail::is_optional<M>; }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{detail::Names{}.with(key), member};
}

template <class T, class... F>
struct Record {
  static constexpr std::size_t kSize = sizeof...(F);

  std::string_view name;
  std::tuple<F...> fields;
  bool deny_unknown = false;
  std::array<std::string_view, kSize> keys{};
  std::array<bool, kSize> required{};
  std::array<std::size_t, kSize> sorted{};  // field indexes in ascending byte order of their keys

  constexpr Record(std::string_view record_name, F... record_fields)
      : name(record_name), fields(record_fields...) {
    std::size_t i = 0;
    ((keys[i] = record_fields.key(), required[i] = record_fields.required(),
      add_aliases(record_fields.keys, i), ++i),
     ...);
    for (std::size_t k = 0; k < kSize; ++k) sorted[k] = k;
    for (std::size_t a = 1; a < kSize; ++a) {
      for (std::size_t b = a; b > 0 && keys[sorted[b]] < keys[sorted[b - 1]]; --b) {
        std::swap(sorted[b], sorted[b - 1]);
      }
    }
  }

  constexpr void add_aliases(const detail::Names& names, std::size_t index) {
    for (std::size_t k = 1; k < names.count; ++k) aliases[alias_count++] = {names.names[k], index};
  }

  // An unknown key fails with "unknown field `k`, expected one of ...".
  constexpr Record deny_unknown_fields() const {
    Record out = *this;
    out.deny_unknown = true;
    return out;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The field a key names (by its key or an alias), or npos.
  constexpr std::size_t find(std::string_view key) const {
    for (std::size_t i = 0; i < kSize; ++i) {
      if (keys[i] == key) return i;
    }
    for (std::size_t i = 0; i < alias_count; ++i) {
      if (aliases[i].first == key) return aliases[i].second;
    }
    return npos;
  }

  std::array<std::pair<std::string_view, std::size_t>, kSize*(detail::kMaxNames - 1)> aliases{};
  std::size_t alias_count = 0;
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::Record, T> && ...), "a field of another type");
  return Record<T, F...>(name, fields...);
}

template <class E, std::size_t N>
struct StringEnum {
  std::array<std::string_view, N> names{};
  std::array<E, N> values{};
  bool has_catch_all = false;
  E catch_all_value{};

  // Every string that names no value reads as `value`.
  constexpr StringEnum catch_all(E value) const {
    StringEnum out = *this;
    out.has_catch_all = true;
    out.catch_all_value = value;
    return out;
  }
};

template <class E, std::size_t N>
constexpr StringEnum<E, N> string_enum(const std::pair<std::string_view, E> (&entries)[N]) {
  StringEnum<E, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    out.names[i] = entries[i].first;
    out.values[i] = entries[i].second;
  }
  return out;
}

template <class A, bool Unit = false>
struct Alternative {
  using Type = A;
  static constexpr bool kUnit = Unit;  // a variant without data: "name" or {"tag": "name"}

  detail::Names names;
  bool catch_all = false;  // a unit variant that also takes every unknown name

  constexpr Alternative alias(std::string_view name) const {
    Alternative out = *this;
    out.names = names.with(name);
    return out;
  }
};

// A variant carrying A (a record, or any value for external, adjacent and untagged unions).
template <class A>
constexpr Alternative<A> alternative(std::string_view name) {
  return Alternative<A>{detail::Names{}.with(name)};
}
// An alternative of an untagged union.
template <class A>
constexpr Alternative<A> alternative() {
  return Alternative<A>{};
}
// A variant without data; A is an empty type (in an untagged union it reads null).
template <class A>
constexpr Alternative<A, true> unit(std::string_view name) {
  return Alternative<A, true>{detail::Names{}.with(name)};
}
// The unit variant that every unknown name selects (its own name selects it too).
template <class A>
constexpr Alternative<A, true> catch_all(std::string_view name) {
  return Alternative<A, true>{detail::Names{}.with(name), true};
}

enum class Tagging { external, internal, adjacent, untagged };

template <class T, Tagging Tag, class... Alts>
struct Union {
  std::string_view name;
  std::string_view tag;
  std::string_view content;
  std::tuple<Alts...> alternatives;
  bool index_tags = false;

  // Read from a parsed value or buffered content (not from text), a tag may also be the
  // alternative's index: 0 for the first; an index past the last fails with "invalid value:
  // integer `5`, expected variant index 0 <= i < 5".
  constexpr Union with_index_tags() const {
    Union out = *this;
    out.index_tags = true;
    return out;
  }

  bool variant_lengths = false;

  // The array form of an internally tagged record variant with surplus elements fails with the
  // variant's own expectation, "invalid length 3, expected struct variant E::V with 2 elements",
  // instead of "... expected 2 elements in sequence".
  constexpr Union with_variant_lengths() const {
    Union out = *this;
    out.variant_lengths = true;
    return out;
  }
};

// "name" for a unit variant, {"name": value} otherwise.
template <class T, class... Alts>
constexpr Union<T, Tagging::external, Alts...> externally_tagged(Alts... alternatives) {
  return {{}, {}, {}, {alternatives...}};
}
// {"tag": "name", ...the variant record's fields} with the tag anywhere, or ["name", fields...].
template <class T, class... Alts>
constexpr Union<T, Tagging::internal, Alts...> internally_tagged(std::string_view name,
                                                                 std::string_view tag,
                                                                 Alts... alternatives) {
  return {name, tag, {}, {alternatives...}};
}
// {"tag": "name", "content": value}, or ["name", value].
template <class T, class... Alts>
constexpr Union<T, Tagging::adjacent, Alts...> adjacently_tagged(std::string_view name,
                                                                 std::string_view tag,
                                                                 std::string_view content,
                                                                 Alts... alternatives) {
  return {name, tag, content, {alternatives...}};
}
// The first alternative, in order, that reads the value.
template <class T, class... Alts>
constexpr Union<T, Tagging::untagged, Alts...> untagged(std::string_view name, Alts... alternatives) {
  return {name, {}, {}, {alternatives...}};
}

}  // namespace json
