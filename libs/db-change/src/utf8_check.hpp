#pragma once
#include <string_view>

namespace db_change::detail {

bool is_valid_utf8(std::string_view text);

}  // namespace db_change::detail
