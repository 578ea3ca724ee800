#pragma once
// Paths of task sources: "linear/<c>[/teams|/collections]", "linear/<c>/teams/<t>[/tickets]",
// "github/<c>[/repos|/collections]", "github/<c>/repos/<o>/<r>[/tickets]", "apple[/...]". Leading,
// trailing and repeated slashes do not count; segments are compared exactly and never decoded.
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <api-client/records.hpp>
#include <apple-todo/reminder.hpp>
#include <json/schema.hpp>

#include "todo_error.hpp"

namespace todo_plugin {

struct AppleReminders {
  std::string rest;  // what follows "apple/" in the trimmed path
  bool operator==(const AppleReminders&) const = default;
};
struct LinearTeams {
  std::string connection_id;
  bool operator==(const LinearTeams&) const = default;
};
struct LinearTickets {
  std::string connection_id, team_id;
  bool operator==(const LinearTickets&) const = default;
};
struct GithubRepos {
  std::string connection_id;
  bool operator==(const GithubRepos&) const = default;
};
struct GithubTickets {
  std::string connection_id, owner, repo;
  bool operator==(const GithubTickets&) const = default;
};
using ReadPathTarget = std::variant<AppleReminders, LinearTeams, LinearTickets, GithubRepos, GithubTickets>;

// The target of a path, or InvalidReadPath carrying the path as received.
std::expected<ReadPathTarget, TodoError> parse_read_path(std::string_view path);

// {"kind": "collections", "data": <page>}, and so on for the four kinds.
struct ReadPathResult : std::variant<std::vector<apple_todo::ReminderList>, std::vector<apple_todo::Reminder>,
                                     api_client::CollectionPage, api_client::TicketPage> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<ReadPathResult>) {
  return json::adjacently_tagged<ReadPathResult>(
      "ReadPathResult", "kind", "data", json::alternative<std::vector<apple_todo::ReminderList>>("reminder_lists"),
      json::alternative<std::vector<apple_todo::Reminder>>("reminders"),
      json::alternative<api_client::CollectionPage>("collections"), json::alternative<api_client::TicketPage>("tickets"));
}

}  // namespace todo_plugin
