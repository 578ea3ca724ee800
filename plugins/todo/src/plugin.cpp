#include "todo-plugin/plugin.hpp"

#include <api-client/client.hpp>
#include <api-client/operations.hpp>
#include <github-issues/client.hpp>
#include <host/call.hpp>
#include <host/event.hpp>
#include <remote-hosts/remote_hosts.hpp>

#include "descriptions.hpp"
#include "github_state.hpp"
#include "read_path.hpp"
#include "todo_error.hpp"

namespace todo_plugin {

namespace {

namespace at = apple_todo;
using api_client::CollectionPage;
using api_client::TicketPage;

template <class T>
using Result = std::expected<T, TodoError>;

const host::Event<std::nullptr_t> kTodoChangedEvent{"plugin:todo:todo-changed-event",
                                                    "Reminders changed; never sent on this platform."};

const PluginConfig& config_of(const host::AppHandle& app) { return app.state<PluginConfig>(); }

std::string cloud_base(const host::AppHandle& app) {
  const auto& config = config_of(app);
  return config.api_base_url ? config.api_base_url() : remote_hosts::remote_hosts()->cloud_api_base;
}
std::string github_base(const host::AppHandle& app) {
  const auto& config = config_of(app);
  return config.github_api_base ? config.github_api_base() : remote_hosts::remote_hosts()->github_api_base;
}

// The signed-in user's token from the managed api_client::AccessTokenSource: "not authenticated"
// without a source, a session or a non-empty token; the source's failure as its text.
Result<std::string> require_access_token(const host::AppHandle& app) {
  auto source = app.try_state<api_client::AccessTokenSource>();
  if (!source || !*source) return std::unexpected(TodoError::auth("not authenticated"));
  auto token = (*source)();
  if (!token) return std::unexpected(TodoError::auth(std::move(token.error())));
  if (!*token || (*token)->empty()) return std::unexpected(TodoError::auth("not authenticated"));
  return std::move(**token);
}

Result<api_client::CloudApiClient> ticket_api_client(std::string base, std::string_view token) {
  auto client = api_client::new_cloud_api_client(std::move(base), token);
  if (!client) {
    if (client.error().kind == api_client::NewClientError::Kind::invalid_header_value)
      return std::unexpected(TodoError::invalid_header());
    return std::unexpected(TodoError{TodoError::Kind::Http, client.error().message});
  }
  return std::move(*client);
}

// The page one cloud operation answers, its failure as "api error: <client text>".
template <class Page, class Body>
async::Task<Result<Page>> cloud_page(const host::AppHandle& app,
                                     async::Task<api_client::CloudApiResult<Page>> (*operation)(
                                         const api_client::CloudApiClient&, const Body&),
                                     Body body) {
  const auto base = cloud_base(app);
  auto token = require_access_token(app);
  if (!token) co_return std::unexpected(token.error());
  auto client = ticket_api_client(base, *token);
  if (!client) co_return std::unexpected(client.error());
  auto page = co_await operation(*client, body);
  if (!page) co_return std::unexpected(TodoError::api(page.error().to_string()));
  co_return std::move(page->value);
}

using Limit = std::optional<std::uint32_t>;
using Cursor = std::optional<std::string>;

std::optional<std::int64_t> widened(Limit limit) {
  if (!limit) return std::nullopt;
  return static_cast<std::int64_t>(*limit);
}

// Request bodies are built into named locals before they are awaited on: a temporary inside a
// co_await expression is not safely destroyed by every compiler in use.
async::Task<Result<ReadPathResult>> read_path(host::AppHandle app, std::string path, Limit limit, Cursor cursor) {
  auto target = parse_read_path(path);
  if (!target) co_return std::unexpected(target.error());
  auto wrapped = [](auto page) -> Result<ReadPathResult> {
    if (!page) return std::unexpected(page.error());
    return ReadPathResult(std::move(*page));
  };
  if (std::holds_alternative<AppleReminders>(*target)) co_return std::unexpected(TodoError::unsupported_platform());
  if (const auto* teams = std::get_if<LinearTeams>(&*target)) {
    api_client::LinearListTeamsRequest body{teams->connection_id, cursor, widened(limit)};
    auto page = co_await cloud_page(app, &api_client::linear_list_teams, std::move(body));
    co_return wrapped(std::move(page));
  }
  if (const auto* tickets = std::get_if<LinearTickets>(&*target)) {
    api_client::LinearListTicketsRequest body{tickets->connection_id, cursor, widened(limit), std::nullopt, tickets->team_id};
    auto page = co_await cloud_page(app, &api_client::linear_list_tickets, std::move(body));
    co_return wrapped(std::move(page));
  }
  if (const auto* repos = std::get_if<GithubRepos>(&*target)) {
    api_client::GithubListReposRequest body{repos->connection_id, cursor, widened(limit)};
    auto page = co_await cloud_page(app, &api_client::github_list_repos, std::move(body));
    co_return wrapped(std::move(page));
  }
  const auto& repo = std::get<GithubTickets>(*target);
  api_client::GithubListTicketsRequest body{
      .connection_id = repo.connection_id, .cursor = cursor, .limit = widened(limit), .owner = repo.owner, .repo = repo.repo};
  auto page = co_await cloud_page(app, &api_client::github_list_tickets, std::move(body));
  co_return wrapped(std::move(page));
}

github_issues::GitHubIssuesClient github_client(const host::AppHandle& app) {
  return github_issues::GitHubIssuesClient{github_issues::GitHubTransport(github_base(app))};
}

template <class T>
Result<T> from_github(std::expected<T, github_issues::GitHubClientError> result) {
  if (!result) return std::unexpected(TodoError::api(result.error().to_string()));
  return std::move(*result);
}

// The reminder commands: their argument is read (by the command layer), then refused.
template <class T>
Result<T> no_reminders() {
  return std::unexpected(TodoError::unsupported_platform());
}

}  // namespace

PluginConfig remote_hosts_config() {
  return {[] { return remote_hosts::remote_hosts()->cloud_api_base; },
          [] { return remote_hosts::remote_hosts()->github_api_base; }};
}

host::Plugin init_todo_plugin(PluginConfig config) {
  host::Plugin plugin;
  plugin.name = "todo";
  plugin.commands
      .add("authorization_status", {}, [](const host::Call&) { return no_reminders<std::string>(); })
      .add("request_full_access", {}, [](const host::Call&) { return no_reminders<bool>(); })
      .add("list_todo_lists", {}, [](const host::Call&) { return no_reminders<std::vector<at::ReminderList>>(); })
      .add("fetch_todos", {"filter"},
           [](const host::Call&, at::ReminderFilter) { return no_reminders<std::vector<at::Reminder>>(); })
      .add("read_path", {"path", "limit", "cursor"},
           [](const host::Call& call, std::string path, Limit limit, Cursor cursor) -> host::Task<Result<ReadPathResult>> {
             auto result = co_await read_path(call.app, std::move(path), limit, std::move(cursor));
             co_return result;
           })
      .add("create_todo", {"input"}, [](const host::Call&, at::CreateReminderInput) { return no_reminders<std::string>(); })
      .add("complete_todo", {"target"}, [](const host::Call&, at::ReminderIdentifierInput) { return no_reminders<void>(); })
      .add("delete_todo", {"target"}, [](const host::Call&, at::ReminderIdentifierInput) { return no_reminders<void>(); })
      .add("linear_list_teams", {"connection_id", "limit", "cursor"},
           [](const host::Call& call, std::string connection_id, Limit limit,
              Cursor cursor) -> host::Task<Result<CollectionPage>> {
             api_client::LinearListTeamsRequest body{std::move(connection_id), std::move(cursor), widened(limit)};
             auto page = co_await cloud_page(call.app, &api_client::linear_list_teams, std::move(body));
             co_return page;
           })
      .add("linear_list_tickets", {"connection_id", "team_id", "query", "limit", "cursor"},
           [](const host::Call& call, std::string connection_id, std::string team_id, std::optional<std::string> query,
              Limit limit, Cursor cursor) -> host::Task<Result<TicketPage>> {
             api_client::LinearListTicketsRequest body{std::move(connection_id), std::move(cursor), widened(limit),
                                                       std::move(query), std::move(team_id)};
             auto page = co_await cloud_page(call.app, &api_client::linear_list_tickets, std::move(body));
             co_return page;
           })
      .add("github_issue_state", {"owner", "repo", "number"},
           [](const host::Call& call, std::string owner, std::string repo,
              std::uint64_t number) -> host::Task<Result<GitHubIssueState>> {
             const auto client = github_client(call.app);
             auto issue = from_github(co_await client.fetch_issue(std::move(owner), std::move(repo), number));
             if (!issue) co_return std::unexpected(issue.error());
             co_return issue_state_of(*issue);
           })
      .add("github_issue_detail", {"owner", "repo", "number"},
           [](const host::Call& call, std::string owner, std::string repo,
              std::uint64_t number) -> host::Task<Result<github_issues::Issue>> {
             const auto client = github_client(call.app);
             co_return from_github(co_await client.fetch_issue(std::move(owner), std::move(repo), number));
           })
      .add("github_issue_comments", {"owner", "repo", "number"},
           [](const host::Call& call, std::string owner, std::string repo,
              std::uint64_t number) -> host::Task<Result<std::vector<github_issues::IssueComment>>> {
             const auto client = github_client(call.app);
             co_return from_github(co_await client.fetch_issue_comments(std::move(owner), std::move(repo), number));
           })
      .event(kTodoChangedEvent);
  plugin.setup = [config = std::move(config)](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(config);
    return {};
  };
  return plugin;
}

}  // namespace todo_plugin
