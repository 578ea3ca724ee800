#include "github-issues/types.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

namespace github_issues {

namespace {

constexpr json::ReadOptions kGitHubReads{.nesting_limit = 128};

template <class T>
std::expected<T, std::string> read_whole(std::string_view body) {
  auto read = json::from_text<T>(body, kGitHubReads);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

}  // namespace

std::expected<Issue, std::string> read_issue(std::string_view body) { return read_whole<Issue>(body); }

std::expected<std::vector<IssueComment>, std::string> read_issue_comments(std::string_view body) {
  return read_whole<std::vector<IssueComment>>(body);
}

std::string write_issue_comments(std::vector<IssueComment> comments) { return json::to_text(comments); }

}  // namespace github_issues
