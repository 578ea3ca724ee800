#pragma once
// The names `create_temp_file` and `create_temp_dir` give: prefix, six ASCII letters or digits, suffix.
#include <string_view>

namespace storage {

bool is_temp_name(std::string_view name, std::string_view prefix = ".tmp", std::string_view suffix = {});

}  // namespace storage
