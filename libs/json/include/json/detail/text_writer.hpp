#pragma once
// Writes JSON text: compact, or pretty with two spaces per level; strings escaped with
// \" \\ \b \f \n \r \t and \u00XX for other control codes; floats in their shortest exact form,
// a non-finite float as null.
#include <cstdint>
#include <string>
#include <string_view>
#include <boost/container/small_vector.hpp>
#include <nlohmann/json_fwd.hpp>

namespace json::detail {

class TextWriter {
 public:
  TextWriter(std::string& out, bool pretty, bool sort_keys, bool exponent_sign = false)
      : out_(out), pretty_(pretty), sort_keys_(sort_keys), exponent_sign_(exponent_sign) {}

  bool sort_keys() const { return sort_keys_; }

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void integer(std::uint64_t value);
  void number(double value);
  void number(float value);
  void string(std::string_view value);
  void value(const nlohmann::json& value);

  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line();

  std::string& out_;
  bool pretty_;
  bool sort_keys_;
  bool exponent_sign_;
  bool after_key_ = false;
  // Per open container: 1 once it has an item. Held in place up to 16 levels, so that writing a
  // typical record allocates nothing but its text.
  boost::container::small_vector<std::uint8_t, 16> has_items_;
};

// Appends `value` as a quoted JSON string.
void append_quoted_json(std::string& out, std::string_view value);

}  // namespace json::detail
