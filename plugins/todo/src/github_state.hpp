#pragma once
// What a GitHub issue's state is to the front end: a merged pull request, closed, or open.
#include <json/schema.hpp>

#include <github-issues/types.hpp>

namespace todo_plugin {

enum class GitHubIssueState { Open, Closed, Merged };
constexpr auto json_schema(json::tag<GitHubIssueState>) {
  using enum GitHubIssueState;
  return json::string_enum<GitHubIssueState>({{"Open", Open}, {"Closed", Closed}, {"Merged", Merged}});
}

// Merged when the pull-request part has a merge time; else Closed for a state of exactly "closed";
// else Open.
inline GitHubIssueState issue_state_of(const github_issues::Issue& issue) {
  if (issue.pull_request && issue.pull_request->merged_at) return GitHubIssueState::Merged;
  if (issue.state == "closed") return GitHubIssueState::Closed;
  return GitHubIssueState::Open;
}

}  // namespace todo_plugin
