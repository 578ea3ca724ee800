#include "json/value_text.hpp"

#include "json/write.hpp"

namespace json {

std::optional<std::string> json_value_text(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return to_text(*value);
}

}  // namespace json
