#pragma once
// A configured command text as the runner starts it: shell-style expansion of environment references
// and a leading "~", then a split at white space. No quoting: quotes and backslashes stay in the words.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hooks {

struct ExpansionError {
  std::string variable;
};

// The value of an environment variable, none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// $NAME (letters, digits, "_"), ${NAME} and ${NAME:-fallback} become the variable's value, "$$" one "$";
// any other "$" stays. A "~" that starts the text, alone or before "/" or "\", becomes `home` (when
// known). A variable that is unset without a fallback, or holds invalid UTF-8, fails the whole text.
std::expected<std::string, ExpansionError> expand_command(std::string_view text, const EnvLookup& env,
                                                          const std::optional<std::string>& home);

// Words between runs of Unicode White_Space; none for a blank text.
std::vector<std::string> split_command_words(std::string_view text);

}  // namespace hooks
