#pragma once
// A word of a subtitle export, as the front end sends it. Its times are unsigned.
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace transcript {

struct VttWord {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<std::string> speaker;
  bool operator==(const VttWord&) const = default;
};
constexpr auto json_schema(json::tag<VttWord>) {
  return json::record<VttWord>("VttWord", json::field("text", &VttWord::text),
                               json::field("start_ms", &VttWord::start_ms),
                               json::field("end_ms", &VttWord::end_ms),
                               json::field("speaker", &VttWord::speaker).skip_if_none());
}

}  // namespace transcript
