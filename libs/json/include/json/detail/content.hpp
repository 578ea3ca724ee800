#pragma once
// A buffered JSON value that keeps object members in their order, repeated keys included.
// Tagged and untagged unions read their input into it before they know which variant applies.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/detail/messages.hpp"

namespace json::detail {

struct Content {
  enum class Kind : std::uint8_t { null, boolean, number, string, sequence, map };

  // Defined out of line: the members hold Content itself, complete only after the class.
  Content();
  Content(const Content&);
  Content(Content&&) noexcept;
  Content& operator=(const Content&);
  Content& operator=(Content&&) noexcept;
  ~Content();

  Kind kind = Kind::null;
  bool boolean = false;
  Number number;
  std::string string;
  std::vector<Content> sequence;
  std::vector<std::pair<std::string, Content>> map;
};

// Repeated keys keep their last value, as in any parsed value.
nlohmann::json to_value(const Content& content);
Content to_content(const nlohmann::json& value);

}  // namespace json::detail
