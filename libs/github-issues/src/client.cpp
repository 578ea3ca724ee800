#include "github-issues/client.hpp"

#include <fmt/format.h>

#include <api-client/client.hpp>

namespace github_issues {

namespace {

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace

GitHubTransport::GitHubTransport(std::string base) : base_url(std::move(base)) {
  limits.connect_timeout = std::chrono::seconds(10);
  limits.total_timeout = std::chrono::seconds(30);
  limits.max_response_bytes = 16 * 1024 * 1024;
}

async::Task<std::expected<std::string, std::string>> GitHubTransport::github_get(std::string path) const {
  http::Request request{.method = http::Method::get, .url = base_url + path};
  request.headers = {{"Accept", std::string(kAccept)}, {"User-Agent", std::string(kUserAgent)}};
  request.limits = limits;
  auto reply = co_await http::send(std::move(request));
  if (!reply) co_return std::unexpected(reply.error().to_string());
  const auto status = static_cast<unsigned>(reply->status);
  if (status < 200 || status > 299)
    co_return std::unexpected(fmt::format("GitHub API returned {} {}", status, api_client::status_reason(status)));
  co_return std::move(reply->body);
}

std::string GitHubClientError::to_string() const {
  return (kind == Kind::Http ? "HTTP client error: " : "JSON error: ") + message;
}

std::string issue_path(std::string_view owner, std::string_view repo, std::uint64_t number) {
  return fmt::format("/repos/{}/{}/issues/{}", path_segment(owner), path_segment(repo), number);
}

std::string issue_comments_path(std::string_view owner, std::string_view repo, std::uint64_t number) {
  return issue_path(owner, repo, number) + "/comments?per_page=100";
}

async::Task<std::expected<Issue, GitHubClientError>> GitHubIssuesClient::fetch_issue(std::string owner, std::string repo,
                                                                                     std::uint64_t number) const {
  auto body = co_await transport.github_get(issue_path(owner, repo, number));
  if (!body) co_return std::unexpected(GitHubClientError{GitHubClientError::Kind::Http, std::move(body.error())});
  auto issue = read_issue(*body);
  if (!issue) co_return std::unexpected(GitHubClientError{GitHubClientError::Kind::Json, std::move(issue.error())});
  co_return std::move(*issue);
}

async::Task<std::expected<std::vector<IssueComment>, GitHubClientError>> GitHubIssuesClient::fetch_issue_comments(
    std::string owner, std::string repo, std::uint64_t number) const {
  auto body = co_await transport.github_get(issue_comments_path(owner, repo, number));
  if (!body) co_return std::unexpected(GitHubClientError{GitHubClientError::Kind::Http, std::move(body.error())});
  auto comments = read_issue_comments(*body);
  if (!comments) co_return std::unexpected(GitHubClientError{GitHubClientError::Kind::Json, std::move(comments.error())});
  co_return std::move(*comments);
}

}  // namespace github_issues
