#pragma once
// GitHub's REST API for one issue and its first page of comments, read anonymously: every request
// carries only `Accept: application/vnd.github+json` and `User-Agent: corvane-desktop`, never a
// credential. One transport per command; each call sends one GET with a connect limit of 10 s, 30 s
// in all and a reply cap of 16 MiB.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <async/task.hpp>
#include <http/http.hpp>

#include "github-issues/types.hpp"

namespace github_issues {

inline constexpr std::string_view kAccept = "application/vnd.github+json";
inline constexpr std::string_view kUserAgent = "corvane-desktop";

// Sends GETs to `base_url` (an origin without a trailing "/", e.g. "https://api.github.com").
struct GitHubTransport {
  std::string base_url;
  http::Limits limits;

  explicit GitHubTransport(std::string base);
  // The whole body of a 2xx reply to base_url + path. The error is the HTTP client's text, or
  // "GitHub API returned 404 Not Found" for a reply outside 200-299 (its body is dropped).
  async::Task<std::expected<std::string, std::string>> github_get(std::string path) const;
};

struct GitHubClientError {
  enum class Kind { Http, Json };
  Kind kind = Kind::Http;
  std::string message;
  // "HTTP client error: <transport text>" or "JSON error: <reader text>".
  std::string to_string() const;
};

// Each of owner and repo stands as exactly one path segment: every byte but letters, digits and
// "-._~" is percent-encoded.
std::string issue_path(std::string_view owner, std::string_view repo, std::uint64_t number);
std::string issue_comments_path(std::string_view owner, std::string_view repo, std::uint64_t number);

struct GitHubIssuesClient {
  GitHubTransport transport;

  async::Task<std::expected<Issue, GitHubClientError>> fetch_issue(std::string owner, std::string repo,
                                                                   std::uint64_t number) const;
  // The first page (at most 100); further pages are never asked for.
  async::Task<std::expected<std::vector<IssueComment>, GitHubClientError>> fetch_issue_comments(
      std::string owner, std::string repo, std::uint64_t number) const;
};

}  // namespace github_issues
