#pragma once
#include <string_view>

namespace db_plugin {

// `text` without Unicode white space (the White_Space property) at either end. Bytes that are not
// valid UTF-8 are not white space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace db_plugin
