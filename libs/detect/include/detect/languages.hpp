#pragma once
// The user's preferred interface languages as the environment names them: $LANGUAGE (a colon list),
// else the first set of $LC_ALL, $LC_MESSAGES and $LANG; each name without its ".codeset" and
// "@modifier" ("en_US.UTF-8" is "en_US"); "C" and "POSIX" name none.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace detect {

std::vector<std::string> preferred_ui_languages(const std::function<std::optional<std::string>(const char*)>& env);
// Each name read as a language tag ("en_US" gives "en-US"); names that are no language are left out.
std::vector<std::string> preferred_language_tags(const std::vector<std::string>& names);

}  // namespace detect
