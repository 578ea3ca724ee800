#pragma once
// Codec<T>: how a value of T is read from a source and written to an output.
//
// Built in: bool, the integer types (range-checked, floats refused), float and double (any
// number), std::string, nlohmann::json (any value), std::optional (null is none),
// std::vector (an array), std::map<std::string, T> (an object; a repeated key keeps its last
// value), and every type with a json_schema (see schema.hpp). A type with its own JSON form can
// specialise Codec with the same two members.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/detail/content.hpp"
#include "json/detail/messages.hpp"
#include "json/detail/text_source.hpp"
#include "json/detail/tree_source.hpp"
#include "json/schema.hpp"

namespace json {

namespace detail {

template <class Src, class T, class... F>
bool read_schema(const Record<T, F...>& record, Src& src, T& out);
template <class Out, class T, class... F>
void write_schema(const Record<T, F...>& record, Out& out, const T& value);
template <class Src, class E, std::size_t N>
bool read_schema(const StringEnum<E, N>& schema, Src& src, E& out);
template <class Out, class E, std::size_t N>
void write_schema(const StringEnum<E, N>& schema, Out& out, const E& value);
template <class Src, class T, Tagging Tag, class... Alts>
bool read_schema(const Union<T, Tag, Alts...>& schema, Src& src, T& out);
template <class Out, class T, Tagging Tag, class... Alts>
void write_schema(const Union<T, Tag, Alts...>& schema, Out& out, const T& value);

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

}  // namespace detail

template <class T>
struct Codec {
  static_assert(HasSchema<T>,
                "no JSON form for this type: declare json_schema(json::tag<T>) next to it");
  static constexpr auto schema = json_schema(tag<T>{});

  template <class Src>
  static bool read(Src& src, T& out) {
    return detail::read_schema(schema, src, out);
  }
  template <class Out>
  static void write(Out& out, const T& value) {
    detail::write_schema(schema, out, value);
  }
};

template <>
struct Codec<bool> {
  template <class Src>
  static bool read(Src& src, bool& out) {
    return src.read_bool(out);
  }
  template <class Out>
  static void write(Out& out, bool value) {
    out.boolean(value);
  }
};

template <detail::Integer I>
struct Codec<I> {
  template <class Src>
  static bool read(Src& src, I& out) {
    return src.read_integer(out);
  }
  template <class Out>
  static void write(Out& out, I value) {
    if constexpr (std::is_signed_v<I>) {
      out.integer(static_cast<std::int64_t>(value));
    } else {
      out.integer(static_cast<std::uint64_t>(value));
    }
  }
};

template <std::floating_point F>
struct Codec<F> {
  template <class Src>
  static bool read(Src& src, F& out) {
    return src.read_float(out, sizeof(F) == 4 ? "f32" : "f64");
  }
  template <class Out>
  static void write(Out& out, F value) {
    out.number(value);
  }
};

template <>
struct Codec<std::string> {
  template <class Src>
  static bool read(Src& src, std::string& out) {
    return src.read_string(out);
  }
  template <class Out>
  static void write(Out& out, const std::string& value) {
    out.string(value);
  }
};

template <>
struct Codec<nlohmann::json> {
  template <class Src>
  static bool read(Src& src, nlohmann::json& out) {
    return src.read_any(out);
  }
  template <class Out>
  static void write(Out& out, const nlohmann::json& value) {
    out.value(value);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static bool read(Src& src, std::optional<T>& out) {
    bool is_none = false;
    if (!src.read_option(is_none)) return false;
    if (is_none) {
      out.reset();
      return true;
    }
    return Codec<T>::read(src, out.emplace());
  }
  template <class Out>
  static void write(Out& out, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(out, *value);
    } else {
      out.null();
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  // The first element reserves room for a few (about 256 bytes of them): the short arrays of a
  // provider's answers (its words, its alternatives) then take one allocation each instead of one per
  // doubling.
  static constexpr std::size_t kFirstReserve = std::clamp<std::size_t>(256 / sizeof(T), 1, 8);

  template <class Src>
  static bool read(Src& src, std::vector<T, A>& out) {
    out.clear();
    return src.read_seq([&](auto& seq) {
      for (;;) {
        bool has = false;
        if (!seq.next(has)) return false;
        if (!has) return true;
        if (out.capacity() == 0) out.reserve(kFirstReserve);
        if constexpr (std::is_same_v<T, bool>) {  // no bool& into a std::vector<bool>
          bool element = false;
          if (!Codec<bool>::read(src, element)) return false;
          out.push_back(element);
        } else if (!Codec<T>::read(src, out.emplace_back())) {
          return false;
        }
      }
    });
  }
  template <class Out>
  static void write(Out& out, const std::vector<T, A>& value) {
    out.begin_array();
    for (const auto& element : value) Codec<T>::write(out, element);
    out.end_array();
  }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  template <class Src>
  static bool read(Src& src, std::map<std::string, T, C, A>& out) {
    out.clear();
    return src.read_map([&](auto& map) {
      for (;;) {
        std::string_view key;
        bool has = false;
        if (!map.next_key(key, has)) return false;
        if (!has) return true;
        std::string name(key);
        T value{};
        if (!map.value() || !Codec<T>::read(src, value)) return false;
        out.insert_or_assign(std::move(name), std::move(value));
      }
    });
  }
  template <class Out>
  static void write(Out& out, const std::map<std::string, T, C, A>& value) {
    out.begin_object();
    for (const auto& [key, element] : value) {
      out.key(key);
      Codec<T>::write(out, element);
    }
    out.end_object();
  }
};

namespace detail {

// Calls f(std::integral_constant<std::size_t, K>) for the K equal to `index`.
template <std::size_t N, class F>
bool dispatch_index(std::size_t index, F&& f) {
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    bool ok = false;
    (void)((index == K && (ok = f(std::integral_constant<std::size_t, K>{}), true)) || ...);
    return ok;
  }(std::make_index_sequence<N>{});
}

// ---- records

template <std::size_t I, class Src, class T, class... F>
bool read_record_field(const Record<T, F...>& record, Src& src, T& out) {
  using Member = typename std::tuple_element_t<I, std::tuple<F...>>::Member;
  return Codec<Member>::read(src, out.*(std::get<I>(record.fields).member));
}

template <std::size_t I, class Src, class Seq, class T, class... F>
bool read_record_element(const Record<T, F...>& record, Src& src, Seq& seq, T& out) {
  bool has = false;
  if (!seq.next(has)) return false;
  if (has) return read_record_field<I>(record, src, out);
  if (std::get<I>(record.fields).defaulted) return true;
  return src.fail(invalid_length(I, struct_with_elements(record.name, sizeof...(F))));
}

template <class Src, class T, class... F>
bool read_schema(const Record<T, F...>& record, Src& src, T& out) {
  constexpr std::size_t kSize = sizeof...(F);
  auto on_seq = [&](auto& seq) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_record_element<I>(record, src, seq, out) && ...);
    }(std::make_index_sequence<kSize>{});
  };
  auto on_map = [&](auto& map) {
    std::array<bool, kSize> seen{};
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!map.next_key(key, has)) return false;
      if (!has) break;
      const std::size_t index = record.find(key);
      if (index == record.npos) {
        if (record.deny_unknown) return src.fail(unknown_field(key, record.keys));
        if (!map.skip_value()) return false;
        continue;
      }
      if (seen[index]) return src.fail(duplicate_field(record.keys[index]));
      seen[index] = true;
      if (!map.value()) return false;
      if (!dispatch_index<kSize>(index, [&](auto i) {
            return read_record_field<decltype(i)::value>(record, src, out);
          })) {
        return false;
      }
    }
    for (std::size_t i = 0; i < kSize; ++i) {
      if (!seen[i] && record.required[i]) return src.fail(missing_field(record.keys[i]));
    }
    return true;
  };
  return src.read_struct(Expecting("struct ", record.name), on_seq, on_map);
}

template <std::size_t I, class Out, class T, class... F>
void write_record_field(const Record<T, F...>& record, Out& out, const T& value) {
  const auto& field = std::get<I>(record.fields);
  using Member = typename std::tuple_element_t<I, std::tuple<F...>>::Member;
  const Member& member = value.*(field.member);
  if constexpr (is_optional<Member>) {
    if (field.skip_none && !member) return;
  }
  out.key(field.key());
  Codec<Member>::write(out, member);
}

// A record as an object; a tagged union puts its tag entry first (or in its sorted place).
template <class Out, class T, class... F>
void write_record(const Record<T, F...>& record, Out& out, const T& value,
                  std::string_view tag_key = {}, std::string_view tag_value = {}) {
  constexpr std::size_t kSize = sizeof...(F);
  bool tag_pending = !tag_key.empty();
  auto write_tag = [&] {
    out.key(tag_key);
    out.string(tag_value);
    tag_pending = false;
  };
  out.begin_object();
  if (out.sort_keys()) {
    for (std::size_t index : record.sorted) {
      if (tag_pending && tag_key < record.keys[index]) write_tag();
      dispatch_index<kSize>(index, [&](auto i) {
        write_record_field<decltype(i)::value>(record, out, value);
        return true;
      });
    }
  } else {
    if (tag_pending) write_tag();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write_record_field<I>(record, out, value), ...);
    }(std::make_index_sequence<kSize>{});
  }
  if (tag_pending) write_tag();
  out.end_object();
}

template <class Out, class T, class... F>
void write_schema(const Record<T, F...>& record, Out& out, const T& value) {
  write_record(record, out, value);
}

// ---- string enums

template <class E, std::size_t N>
struct EnumNames {
  const StringEnum<E, N>& schema;

  std::ptrdiff_t find(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (schema.names[i] == name) return static_cast<std::ptrdiff_t>(i);
    }
    return schema.has_catch_all ? static_cast<std::ptrdiff_t>(N) : -1;
  }
  std::string unknown(std::string_view name) const { return unknown_variant(name, schema.names); }
};

template <class Src, class E, std::size_t N>
bool read_schema(const StringEnum<E, N>& schema, Src& src, E& out) {
  return src.read_enum(EnumNames<E, N>{schema}, [&](std::size_t index, bool has_value) {
    out = index < N ? schema.values[index] : schema.catch_all_value;
    return !has_value || src.read_unit();
  });
}

template <class Out, class E, std::size_t N>
void write_schema(const StringEnum<E, N>& schema, Out& out, const E& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (schema.values[i] == value) {
      out.string(schema.names[i]);
      return;
    }
  }
  out.null();  // a value the schema does not list
}

// ---- unions

template <class... V>
std::variant<V...>& as_variant(std::variant<V...>& value) {
  return value;
}
template <class... V>
const std::variant<V...>& as_variant(const std::variant<V...>& value) {
  return value;
}

template <class T, Tagging Tag, class... Alts>
struct UnionNames {
  const Union<T, Tag, Alts...>& schema;

  std::ptrdiff_t find(std::string_view name) const {
    std::ptrdiff_t found = -1;
    std::ptrdiff_t fallback = -1;
    std::ptrdiff_t i = 0;
    std::apply(
        [&](const auto&... alternative) {
          ((found < 0 && alternative.names.contains(name) ? found = i : 0,
            alternative.catch_all ? fallback = i : 0, ++i),
           ...);
        },
        schema.alternatives);
    return found >= 0 ? found : fallback;
  }
  // How many alternatives an integer tag may select (0: integers are no tags).
  std::size_t index_tag_limit() const { return schema.index_tags ? sizeof...(Alts) : 0; }
  std::string unknown(std::string_view name) const {
    std::vector<std::string_view> listed;
    std::apply(
        [&](const auto&... alternative) {
          ((listed.insert(listed.end(), alternative.names.names.begin(),
                          alternative.names.names.begin() +
                              static_cast<std::ptrdiff_t>(alternative.names.count))),
           ...);
        },
        schema.alternatives);
    return unknown_variant(name, listed);
  }
};

template <std::size_t K, class... Alts>
using AlternativeAt = std::tuple_element_t<K, std::tuple<Alts...>>;

// The variant of a record union read from its members; a unit variant ignores them.
template <class Alt, class Src, class T>
bool read_variant_body(Src& src, T& out) {
  auto& slot = as_variant(out).template emplace<typename Alt::Type>();
  if constexpr (Alt::kUnit) {
    return src.read_struct(
        "unit variant", [](auto&) { return true; },
        [](auto& map) {
          for (;;) {
            std::string_view key;
            bool has = false;
            if (!map.next_key(key, has)) return false;
            if (!has) return true;
            if (!map.skip_value()) return false;
          }
        });
  } else {
    return Codec<typename Alt::Type>::read(src, slot);
  }
}

// The value of an externally or adjacently tagged variant; has_value false when there is none.
template <class Alt, class Src, class T>
bool read_variant_value(Src& src, T& out, bool has_value) {
  auto& slot = as_variant(out).template emplace<typename Alt::Type>();
  if constexpr (Alt::kUnit) {
    return !has_value || src.read_unit();
  } else {
    if (!has_value) {
      return src.fail(invalid_type(Found::unit_variant(), "newtype variant", src.wording()));
    }
    return Codec<typename Alt::Type>::read(src, slot);
  }
}

template <class Src, class T, class... Alts>
bool read_external(const Union<T, Tagging::external, Alts...>& schema, Src& src, T& out) {
  return src.read_enum(UnionNames<T, Tagging::external, Alts...>{schema},
                       [&](std::size_t index, bool has_value) {
                         return dispatch_index<sizeof...(Alts)>(index, [&](auto k) {
                           using Alt = AlternativeAt<decltype(k)::value, Alts...>;
                           return read_variant_value<Alt>(src, out, has_value);
                         });
                       });
}

// Text whose tag is the object's first member (as writers put it) is read straight on, without
// buffering the members; any other text, and any failure, goes the buffered way from the start, whose
// values and error texts are the ones given.
template <class T, class... Alts>
bool read_internal_tag_first(const Union<T, Tagging::internal, Alts...>& schema, TextSource& src, T& out) {
  const auto start = src.mark();
  std::size_t index = 0;
  if (src.begin_tag_first(schema.tag, UnionNames<T, Tagging::internal, Alts...>{schema}, index)) {
    const bool ok = dispatch_index<sizeof...(Alts)>(index, [&](auto k) {
      // A record's reader (or a unit's) begins with read_struct, which goes on after the tag.
      return read_variant_body<AlternativeAt<decltype(k)::value, Alts...>>(src, out);
    });
    if (ok) {
      src.end_tag_first(start);
      return true;
    }
  }
  src.rewind(start);
  return false;
}

template <class Src, class T, class... Alts>
bool read_internal(const Union<T, Tagging::internal, Alts...>& schema, Src& src, T& out) {
  if constexpr (std::is_same_v<Src, TextSource>) {
    if (read_internal_tag_first(schema, src, out)) return true;
  }
  std::size_t index = 0;
  Content rest;
  if (!src.read_tagged(schema.tag, Expecting("internally tagged enum ", schema.name),
                       UnionNames<T, Tagging::internal, Alts...>{schema}, index, rest)) {
    return false;
  }
  TreeSource<Content> body(rest, src.options());
  const bool ok = dispatch_index<sizeof...(Alts)>(index, [&](auto k) {
    using Alt = AlternativeAt<decltype(k)::value, Alts...>;
    if constexpr (!Alt::kUnit) {
      // The array form of a record variant: surplus elements are read over, then the length fails
      // with the variant's own expectation.
      constexpr auto& record = Codec<typename Alt::Type>::schema;
      constexpr std::size_t kFields = std::remove_cvref_t<decltype(record)>::kSize;
      const std::size_t count = rest.sequence.size();
      if (schema.variant_lengths && rest.kind == Content::Kind::sequence && count > kFields) {
        rest.sequence.resize(kFields);
        return read_variant_body<Alt>(body, out) &&
               body.fail(invalid_length(count, struct_with_elements(record.name, kFields)));
      }
    }
    return read_variant_body<Alt>(body, out);
  });
  return ok || src.fail(body.take_error().message);
}

template <class Src, class T, class... Alts>
bool read_adjacent(const Union<T, Tagging::adjacent, Alts...>& schema, Src& src, T& out) {
  const UnionNames<T, Tagging::adjacent, Alts...> names{schema};
  const Expecting expected("adjacently tagged enum ", schema.name);
  auto read_value = [&](auto& from, std::size_t index, bool has_value) {
    return dispatch_index<sizeof...(Alts)>(index, [&](auto k) {
      return read_variant_value<AlternativeAt<decltype(k)::value, Alts...>>(from, out, has_value);
    });
  };
  auto on_seq = [&](auto& seq) {
    bool has = false;
    std::size_t index = 0;
    if (!seq.next(has)) return false;
    if (!has) return src.fail(invalid_length(0, expected));
    if (!src.read_identifier(names, index) || !seq.next(has)) return false;
    if (!has) return src.fail(invalid_length(1, expected));
    return read_value(src, index, true);
  };
  auto on_map = [&](auto& map) {
    std::optional<std::size_t> index;
    bool have_content = false;
    std::optional<Content> buffered;  // content met before the tag
    auto read_buffered = [&] {
      TreeSource<Content> from(*buffered, src.options());
      return read_value(from, *index, true) || src.fail(from.take_error().message);
    };
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!map.next_key(key, has)) return false;
      if (!has) break;
      if (key == schema.tag) {
        if (index) return src.fail(duplicate_field(schema.tag));
        std::size_t found = 0;
        if (!map.value() || !src.read_identifier(names, found)) return false;
        index = found;
        if (buffered && !read_buffered()) return false;
      } else if (key == schema.content) {
        if (have_content) return src.fail(duplicate_field(schema.content));
        have_content = true;
        if (!map.value()) return false;
        if (index) {
          if (!read_value(src, *index, true)) return false;
        } else if (!src.read_content(buffered.emplace())) {
          return false;
        }
      } else if (!map.skip_value()) {
        return false;
      }
    }
    if (!index) return src.fail(missing_field(schema.tag));
    if (!have_content) {
      // Only a unit variant may leave the content out.
      return read_value(src, *index, false) || src.fail(missing_field(schema.content));
    }
    return true;
  };
  return src.read_struct(expected, on_seq, on_map);
}

template <class Src, class T, class... Alts>
bool read_untagged(const Union<T, Tagging::untagged, Alts...>& schema, Src& src, T& out) {
  auto attempt = [&](auto& tree) {
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
      auto try_one = [&](auto k) {
        using Alt = AlternativeAt<decltype(k)::value, Alts...>;
        auto fork = tree.fork();
        if constexpr (Alt::kUnit) {
          if (!fork.read_unit()) return false;
          as_variant(out).template emplace<typename Alt::Type>();
        } else {
          typename Alt::Type value{};
          if (!Codec<typename Alt::Type>::read(fork, value)) return false;
          as_variant(out).template emplace<typename Alt::Type>(std::move(value));
        }
        return true;
      };
      return (try_one(std::integral_constant<std::size_t, K>{}) || ...);
    }(std::index_sequence_for<Alts...>{});
  };
  bool matched;
  if constexpr (std::is_same_v<Src, TextSource>) {
    Content buffered;
    if (!src.read_content(buffered)) return false;
    TreeSource<Content> tree(buffered, src.options());
    matched = attempt(tree);
  } else {
    matched = attempt(src);
  }
  return matched ||
         src.fail("data did not match any variant of untagged enum " + std::string(schema.name));
}

template <class Src, class T, Tagging Tag, class... Alts>
bool read_schema(const Union<T, Tag, Alts...>& schema, Src& src, T& out) {
  if constexpr (Tag == Tagging::external) return read_external(schema, src, out);
  if constexpr (Tag == Tagging::internal) return read_internal(schema, src, out);
  if constexpr (Tag == Tagging::adjacent) return read_adjacent(schema, src, out);
  if constexpr (Tag == Tagging::untagged) return read_untagged(schema, src, out);
}

template <class H, class... Alts>
constexpr std::size_t alternative_index() {
  std::size_t index = 0;
  const bool found = ((std::is_same_v<typename Alts::Type, H> ? true : (++index, false)) || ...);
  return found ? index : sizeof...(Alts);
}

template <class T>
concept RecordSchema = requires { Codec<T>::schema.sorted; };

template <class Out, class T, Tagging Tag, class... Alts>
void write_schema(const Union<T, Tag, Alts...>& schema, Out& out, const T& value) {
  std::visit(
      [&](const auto& held) {
        using H = std::decay_t<decltype(held)>;
        constexpr std::size_t kIndex = alternative_index<H, Alts...>();
        static_assert(kIndex < sizeof...(Alts), "a variant alternative the union does not list");
        using Alt = AlternativeAt<kIndex, Alts...>;
        const std::string_view name = std::get<kIndex>(schema.alternatives).names.names[0];
        if constexpr (Tag == Tagging::external) {
          if constexpr (Alt::kUnit) {
            out.string(name);
          } else {
            out.begin_object();
            out.key(name);
            Codec<H>::write(out, held);
            out.end_object();
          }
        } else if constexpr (Tag == Tagging::internal) {
          if constexpr (Alt::kUnit) {
            out.begin_object();
            out.key(schema.tag);
            out.string(name);
            out.end_object();
          } else {
            static_assert(RecordSchema<H>, "an internally tagged variant must be a record");
            write_record(Codec<H>::schema, out, held, schema.tag, name);
          }
        } else if constexpr (Tag == Tagging::adjacent) {
          out.begin_object();
          const bool content_first = out.sort_keys() && schema.content < schema.tag;
          auto write_content = [&] {
            if constexpr (!Alt::kUnit) {
              out.key(schema.content);
              Codec<H>::write(out, held);
            }
          };
          if (content_first) write_content();
          out.key(schema.tag);
          out.string(name);
          if (!content_first) write_content();
          out.end_object();
        } else {
          if constexpr (Alt::kUnit) {
            out.null();
          } else {
            Codec<H>::write(out, held);
          }
        }
      },
      as_variant(value));
}

}  // namespace detail
}  // namespace json
