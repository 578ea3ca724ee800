#include "read_path.hpp"

namespace todo_plugin {

std::expected<ReadPathTarget, TodoError> parse_read_path(std::string_view path) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::vector<std::string_view> s;
  for (std::size_t start = 0; start <= trimmed.size();) {
    const auto end = std::min(trimmed.find('/', start), trimmed.size());
    if (end > start) s.push_back(trimmed.substr(start, end - start));
    start = end + 1;
  }
  const auto n = s.size();
  auto str = [&](std::size_t i) { return std::string(s[i]); };
  if (n >= 1 && s[0] == "apple")
    return AppleReminders{n == 1 ? std::string() : std::string(trimmed.substr(trimmed.find('/') + 1))};
  if (n >= 2 && s[0] == "linear") {
    if (n == 2 || (n == 3 && (s[2] == "teams" || s[2] == "collections"))) return LinearTeams{str(1)};
    if (s[2] == "teams" && (n == 4 || (n == 5 && s[4] == "tickets"))) return LinearTickets{str(1), str(3)};
  }
  if (n >= 2 && s[0] == "github") {
    if (n == 2 || (n == 3 && (s[2] == "repos" || s[2] == "collections"))) return GithubRepos{str(1)};
    if (s[2] == "repos" && (n == 5 || (n == 6 && s[5] == "tickets"))) return GithubTickets{str(1), str(3), str(4)};
  }
  return std::unexpected(TodoError::invalid_read_path(std::string(path)));
}

}  // namespace todo_plugin
