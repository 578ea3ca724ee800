#pragma once
#include <string>
#include <string_view>

namespace db_core::detail {

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal bad subpart, as the
// Unicode standard recommends).
std::string to_valid_utf8(std::string_view text);

}  // namespace db_core::detail
