#pragma once
// Reading a record that keeps its unknown keys: from an object only, each named key at most once,
// every other key with its value into `extra`.
#include "auth-session/session.hpp"

#include <json/codec.hpp>

#include <algorithm>
#include <array>
#include <cstddef>

namespace auth_session::detail {

template <std::size_t N>
struct RecordKeys {
  std::string_view name;  // "Session": texts say "struct Session"
  std::array<std::string_view, N> keys;
  std::array<bool, N> required{};
};

// `read_field(index)` reads the value of the named key `keys[index]`.
template <std::size_t N, class Src, class ReadField>
bool read_record(Src& src, const RecordKeys<N>& record, Extra& extra, ReadField&& read_field) {
  using json::detail::Expecting;
  const Expecting expected("struct ", record.name);
  auto on_seq = [&](auto&) {
    return src.fail(json::detail::invalid_type(json::detail::Found::sequence(), expected, src.wording()));
  };
  auto on_map = [&](auto& map) {
    std::array<bool, N> seen{};
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!map.next_key(key, has)) return false;
      if (!has) break;
      const auto found = std::find(record.keys.begin(), record.keys.end(), key);
      if (found == record.keys.end()) {
        std::string name(key);
        nlohmann::json value;
        if (!map.value() || !json::Codec<nlohmann::json>::read(src, value)) return false;
        extra.insert_or_assign(std::move(name), std::move(value));
        continue;
      }
      const auto index = static_cast<std::size_t>(found - record.keys.begin());
      if (seen[index]) return src.fail(json::detail::duplicate_field(record.keys[index]));
      seen[index] = true;
      if (!map.value() || !read_field(index)) return false;
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && record.required[i]) return src.fail(json::detail::missing_field(record.keys[i]));
    return true;
  };
  return src.read_struct(expected, on_seq, on_map);
}

template <class T, class Src>
bool read_into(Src& src, T& out) {
  return json::Codec<T>::read(src, out);
}

}  // namespace auth_session::detail
