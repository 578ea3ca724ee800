#include "commands/app_commands.hpp"

#include "agent_skills.hpp"
#include "commands/crash_reporting.hpp"
#include "db/app_data_dir.hpp"
#include "embedded_cli.hpp"
#include "ext/desktop_store.hpp"
#include "lib/exit_handshake.hpp"
#include "startup/channels.hpp"
#include "utf8_text.hpp"

#include <base/utf8.hpp>
#include <array>
#include <cstdlib>

namespace brevanto {

namespace {

using host::Call;
using host::Task;
template <class T>
using Answer = std::expected<T, std::string>;

// Variables the front end may read: none of them carries a credential.
constexpr std::array<std::string_view, 6> kReadableEnv{
    "ONBOARDING",   "CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "CORVANE_REZAVOVIV_INTERVAL_MS",
    "LANG",         "XDG_CURRENT_DESKTOP",                  "XDG_SESSION_TYPE"};

}  // namespace

std::string allowed_env_value(std::string_view name) {
  bool allowed = false;
  for (auto readable : kReadableEnv) allowed = allowed || readable == name;
  if (!allowed) return {};
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !base::is_valid_utf8(value)) return {};
  return value;
}

host::CommandTable app_commands() {
  host::CommandTable table;
  table.add("get_onboarding_needed", {}, [](const Call& call) -> Task<Answer<bool>> { co_return get_onboarding_needed(call.app); });
  table.add("set_onboarding_needed", {"v"}, [](const Call& call, bool v) -> Task<Answer<void>> {
    co_return set_onboarding_needed(call.app, v);
  });
  table.add("get_dismissed_toasts", {}, [](const Call& call) -> Task<Answer<std::vector<std::string>>> {
    co_return get_dismissed_toasts(call.app);
  });
  table.add("set_dismissed_toasts", {"v"}, [](const Call& call, std::vector<std::string> v) -> Task<Answer<void>> {
    co_return set_dismissed_toasts(call.app, std::move(v));
  });
  table.add("get_env", {"key"}, [](const Call&, std::string key) -> Task<std::string> { co_return allowed_env_value(key); });
  table.add("show_devtool", {}, [](const Call& call) { return call.app.config().identifier == kStagingIdentifier; });
  table.add("is_app_store_build", {}, [](const Call&) { return false; });
  table.add("request_local_database_reset", {}, [](const Call& call) -> Answer<void> {
    return request_database_reset(call.app.config().identifier);
  });
  table.add("complete_app_exit", {}, [](const Call& call) {
    auto host = app_exit_host(call.app);
    ExitHandshake::process_wide().acknowledge(*host);
  });
  table.add("get_tinybase_values", {}, [](const Call& call) -> Task<Answer<std::optional<std::string>>> {
    co_return get_tinybase_values(call.app);
  });
  table.add("get_pinned_tabs", {}, [](const Call& call) -> Task<Answer<std::optional<std::string>>> {
    co_return get_pinned_tabs(call.app);
  });
  table.add("set_pinned_tabs", {"v"}, [](const Call& call, std::string v) -> Task<Answer<void>> {
    co_return set_pinned_tabs(call.app, std::move(v));
  });
  table.add("get_recently_opened_sessions", {}, [](const Call& call) -> Task<Answer<std::optional<std::string>>> {
    co_return get_recently_opened_sessions(call.app);
  });
  table.add("set_recently_opened_sessions", {"v"}, [](const Call& call, std::string v) -> Task<Answer<void>> {
    co_return set_recently_opened_sessions(call.app, std::move(v));
  });
  table.add("is_crash_reporting_enabled", {}, [](const Call&) -> Answer<bool> { return crash_reporting_switch().load(); });
  table.add("set_crash_reporting_enabled", {"enabled"}, [](const Call& call, bool enabled) -> Answer<void> {
    (void)call.app.state<CrashReportingState>();
    crash_reporting_switch().exchange(enabled);
    return {};
  });
  table.add("check_embedded_cli", {}, [](const Call& call) -> Task<Answer<EmbeddedCliStatus>> {
    co_return embedded_cli_status(call.app.config().identifier, cli_resource_locations());
  });
  table.add("install_embedded_cli", {}, [](const Call& call) -> Task<Answer<EmbeddedCliStatus>> {
    auto installed = install_embedded_cli(call.app.config().identifier, cli_resource_locations());
    if (!installed) co_return std::unexpected(installed.error().to_string());
    co_return std::move(*installed);
  });
  table.add("list_skill_agents", {}, [](const Call&) -> Task<Answer<std::vector<SkillAgentStatus>>> {
    auto agents = list_skill_agents();
    if (!agents) co_return std::unexpected(agents.error().to_string());
    co_return std::move(*agents);
  });
  table.add("install_agent_skill", {"agent"}, [](const Call&, SkillAgent agent) -> Task<Answer<SkillAgentStatus>> {
    auto installed = install_agent_skill(agent);
    if (!installed) co_return std::unexpected(installed.error().to_string());
    co_return std::move(*installed);
  });
  return table;
}

}  // namespace brevanto
