#pragma once
// Builds a nlohmann::json from what a codec writes; a non-finite float becomes null.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace json::detail {

class ValueWriter {
 public:
  explicit ValueWriter(nlohmann::json& out) : out_(out) {}

  bool sort_keys() const { return false; }  // objects of a parsed value are always sorted

  void null() { put(nullptr); }
  void boolean(bool value) { put(value); }
  void integer(std::int64_t value) { put(value); }
  void integer(std::uint64_t value) { put(value); }
  void number(double value);
  void number(float value) { number(static_cast<double>(value)); }
  void string(std::string_view value) { put(std::string(value)); }
  void value(const nlohmann::json& value) { put(value); }

  void begin_object() { open(nlohmann::json::object()); }
  void key(std::string_view key) { key_.assign(key); }
  void end_object() { open_.pop_back(); }
  void begin_array() { open(nlohmann::json::array()); }
  void end_array() { open_.pop_back(); }

 private:
  nlohmann::json& slot();
  void put(nlohmann::json value) { slot() = std::move(value); }
  void open(nlohmann::json container);

  nlohmann::json& out_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

}  // namespace json::detail
