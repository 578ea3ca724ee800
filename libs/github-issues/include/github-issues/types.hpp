#pragma once
// The parts of GitHub's issue, user, label, milestone, comment and pull-request objects that the app
// reads, under GitHub's own key names. Read: keys matched exactly, others skipped, a key given twice
// refused, null and a missing key the same for an optional field, ids unsigned 64-bit. Written:
// compact, every key in declaration order, null for none. Timestamps and states stay GitHub's text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/error.hpp>
#include <json/schema.hpp>

namespace github_issues {

struct User {
  std::uint64_t id = 0;
  std::string login;
  std::optional<std::string> avatar_url;
  std::string html_url;
  bool operator==(const User&) const = default;
};
constexpr auto json_schema(json::tag<User>) {
  return json::record<User>("User", json::field("id", &User::id), json::field("login", &User::login),
                            json::field("avatar_url", &User::avatar_url), json::field("html_url", &User::html_url));
}

struct Label {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> description;
  bool operator==(const Label&) const = default;
};
constexpr auto json_schema(json::tag<Label>) {
  return json::record<Label>("Label", json::field("id", &Label::id), json::field("name", &Label::name),
                             json::field("color", &Label::color), json::field("description", &Label::description));
}

struct Milestone {
  std::uint64_t id = 0;
  std::uint64_t number = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state;  // any text
  bool operator==(const Milestone&) const = default;
};
constexpr auto json_schema(json::tag<Milestone>) {
  using M = Milestone;
  return json::record<M>("Milestone", json::field("id", &M::id), json::field("number", &M::number),
                         json::field("title", &M::title), json::field("description", &M::description),
                         json::field("state", &M::state));
}

struct IssueComment {
  std::uint64_t id = 0;
  std::optional<std::string> body;
  std::optional<User> user;
  std::string created_at;
  std::string updated_at;
  std::string html_url;
  bool operator==(const IssueComment&) const = default;
};
constexpr auto json_schema(json::tag<IssueComment>) {
  using C = IssueComment;
  return json::record<C>("IssueComment", json::field("id", &C::id), json::field("body", &C::body),
                         json::field("user", &C::user), json::field("created_at", &C::created_at),
                         json::field("updated_at", &C::updated_at), json::field("html_url", &C::html_url));
}

// The links GitHub attaches to an issue that is a pull request; merged_at set: merged.
struct IssuePullRequest {
  std::optional<std::string> url;
  std::optional<std::string> html_url;
  std::optional<std::string> diff_url;
  std::optional<std::string> patch_url;
  std::optional<std::string> merged_at;
  bool operator==(const IssuePullRequest&) const = default;
};
constexpr auto json_schema(json::tag<IssuePullRequest>) {
  using P = IssuePullRequest;
  return json::record<P>("IssuePullRequest", json::field("url", &P::url), json::field("html_url", &P::html_url),
                         json::field("diff_url", &P::diff_url), json::field("patch_url", &P::patch_url),
                         json::field("merged_at", &P::merged_at));
}

struct Issue {
  std::uint64_t id = 0;
  std::uint64_t number = 0;
  std::string title;
  std::optional<std::string> body;
  std::string state;  // free text: only "closed" means closed
  std::optional<std::string> state_reason;
  std::string html_url;
  std::string url;
  std::optional<User> user;
  std::optional<std::vector<User>> assignees;
  std::optional<std::vector<Label>> labels;
  std::optional<Milestone> milestone;
  std::optional<IssuePullRequest> pull_request;
  std::optional<bool> locked;
  std::optional<std::uint64_t> comments;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> closed_at;
  std::optional<User> closed_by;
  std::optional<bool> draft;
  bool operator==(const Issue&) const = default;
};
constexpr auto json_schema(json::tag<Issue>) {
  using I = Issue;
  return json::record<I>(
      "Issue", json::field("id", &I::id), json::field("number", &I::number), json::field("title", &I::title),
      json::field("body", &I::body), json::field("state", &I::state), json::field("state_reason", &I::state_reason),
      json::field("html_url", &I::html_url), json::field("url", &I::url), json::field("user", &I::user),
      json::field("assignees", &I::assignees), json::field("labels", &I::labels), json::field("milestone", &I::milestone),
      json::field("pull_request", &I::pull_request), json::field("locked", &I::locked),
      json::field("comments", &I::comments), json::field("created_at", &I::created_at),
      json::field("updated_at", &I::updated_at), json::field("closed_at", &I::closed_at),
      json::field("closed_by", &I::closed_by), json::field("draft", &I::draft));
}

// The whole body as one issue (whitespace may follow; 128 levels of nesting); the error is the
// reader's text with its position.
std::expected<Issue, std::string> read_issue(std::string_view body);
// The whole body as one array of comments, in GitHub's order.
std::expected<std::vector<IssueComment>, std::string> read_issue_comments(std::string_view body);
std::string write_issue_comments(std::vector<IssueComment> comments);

}  // namespace github_issues
