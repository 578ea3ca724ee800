#pragma once
// Writing typed values as JSON text or as a nlohmann::json value.
#include <string>

#include <nlohmann/json.hpp>

#include "json/codec.hpp"
#include "json/detail/text_writer.hpp"
#include "json/detail/value_writer.hpp"

namespace json {

struct WriteOptions {
  bool pretty = false;     // two spaces per level, "key": value, one member or element per line
  bool sort_keys = false;  // record members in ascending byte order of their keys, not declared
  bool exponent_sign = false;  // a float's positive exponent with its sign: 1e+16 (negative ones always: 1.5e-7)
  std::size_t reserve = 0;     // bytes to reserve up front: a large text is then not regrown and copied
};

// Writes `value` into `out`, replacing its text but keeping its capacity: a buffer used again and
// again stops allocating once it has held the largest text.
template <class T>
void to_text_into(std::string& out, const T& value, const WriteOptions& options = {}) {
  out.clear();
  out.reserve(options.reserve);
  detail::TextWriter writer(out, options.pretty, options.sort_keys, options.exponent_sign);
  Codec<T>::write(writer, value);
}

template <class T>
std::string to_text(const T& value, const WriteOptions& options = {}) {
  std::string out;
  to_text_into(out, value, options);
  return out;
}

template <class T>
nlohmann::json to_value(const T& value) {
  nlohmann::json out;
  detail::ValueWriter writer(out);
  Codec<T>::write(writer, value);
  return out;
}

}  // namespace json
