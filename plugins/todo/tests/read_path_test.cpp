#include "read_path.hpp"

#include <gtest/gtest.h>

namespace todo_plugin {
namespace {

TEST(ReadPath, TheGrammarAndItsRefusals) {
  const struct {
    std::string path;
    ReadPathTarget target;
  } valid[] = {
      {"apple", AppleReminders{""}},
      {"apple/", AppleReminders{""}},
      {"/apple/x/y", AppleReminders{"x/y"}},
      {"apple//lists", AppleReminders{"/lists"}},
      {"linear/c1", LinearTeams{"c1"}},
      {"linear/c1/teams", LinearTeams{"c1"}},
      {"linear/c1/collections", LinearTeams{"c1"}},
      {"//linear//c1//teams//", LinearTeams{"c1"}},
      {"linear/c1/teams/T7", LinearTickets{"c1", "T7"}},
      {"linear/c1/teams/T7/tickets", LinearTickets{"c1", "T7"}},
      {"github/c1", GithubRepos{"c1"}},
      {"github/c1/repos", GithubRepos{"c1"}},
      {"github/c1/collections", GithubRepos{"c1"}},
      {"github/c1/repos/acme/site", GithubTickets{"c1", "acme", "site"}},
      {"github/c1/repos/my%20org/site/tickets", GithubTickets{"c1", "my%20org", "site"}},
      {"github/ c1/repos/a/b", GithubTickets{" c1", "a", "b"}},
  };
  for (const auto& c : valid) {
    auto parsed = parse_read_path(c.path);
    ASSERT_TRUE(parsed) << c.path;
    EXPECT_EQ(*parsed, c.target) << c.path;
  }
  const std::string invalid[] = {
      "", "///", "/github/", "linear", "Apple", "apples", "GitHub/c1", "linear/c1/Teams",
      "linear/c1/collections/T7", "linear/c1/teams/T7/tickets/x", "linear/c1/x", "github/c1/repos/acme",
      "github/c1/collections/a/b", "github/c1/repos/a/b/tickets/x", "github/c1/repos/a/b/issues", "jira/c1",
  };
  for (const auto& path : invalid) {
    auto parsed = parse_read_path(path);
    ASSERT_FALSE(parsed) << path;
    EXPECT_EQ(parsed.error().to_string(), "invalid read path: " + path);
  }
}

}  // namespace
}  // namespace todo_plugin
