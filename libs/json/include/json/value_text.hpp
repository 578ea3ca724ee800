#pragma once
// The text that a JSON value stands for when it is compared with text stored in the database.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace json {

// No value: nothing. A string: its contents, unescaped. Anything else (null, booleans, numbers,
// arrays, objects): its compact JSON text, objects with their members in ascending byte order of the
// keys, as the database's own JSON functions write it ("null", "true", "[\"a\",1]").
std::optional<std::string> json_value_text(const nlohmann::json* value);

}  // namespace json
