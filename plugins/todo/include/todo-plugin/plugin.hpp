#pragma once
// The plugin "todo": tasks and tickets. GitHub repositories and Linear teams and their tickets are
// paged through the house cloud API with the signed-in user's token; one GitHub issue, its state and
// its comments are read anonymously from GitHub's REST API. The device reminders store belongs to
// another platform: its seven commands read their arguments and answer "unsupported platform".
//
// Commands: authorization_status, request_full_access, list_todo_lists, fetch_todos {filter},
// read_path {path, limit?, cursor?}, create_todo {input}, complete_todo {target}, delete_todo
// {target}, linear_list_teams {connectionId, limit?, cursor?}, linear_list_tickets {connectionId,
// teamId, query?, limit?, cursor?}, github_issue_state / github_issue_detail / github_issue_comments
// {owner, repo, number}; event "plugin:todo:todo-changed-event" (declared, never emitted).
#include <functional>
#include <string>

#include <host/app_handle.hpp>
#include <host/plugin.hpp>

namespace todo_plugin {

// The plugin's managed state: where the cloud API and GitHub's API are, asked anew for every call.
struct PluginConfig {
  std::function<std::string()> api_base_url;
  std::function<std::string()> github_api_base;
};

// A config that reads libs/remote-hosts' `cloud_api_base` and `github_api_base` at every call.
PluginConfig remote_hosts_config();

host::Plugin init_todo_plugin(PluginConfig config = remote_hosts_config());

}  // namespace todo_plugin
