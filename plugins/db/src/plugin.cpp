#include "db-plugin/plugin.hpp"

#include <chrono>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include <agent-access/reads.hpp>
#include <host/command_table.hpp>
#include <nlohmann/json.hpp>

#include "async/task.hpp"
#include "base/log.hpp"
#include "db-plugin/account_commands.hpp"
#include "db-plugin/configure_token_command.hpp"
#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/enrollment_approval.hpp"
#include "db-plugin/legacy_cleanup.hpp"
#include "db-plugin/legacy_files.hpp"
#include "db-plugin/legacy_import.hpp"
#include "db-plugin/relay_setup.hpp"
#include "db-plugin/replica_configuration.hpp"
#include "db-plugin/rezavoviv_activity.hpp"
#include "db-plugin/rezavoviv_commands.hpp"
#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"
#include "db-plugin/session_ingest.hpp"
#include "db-plugin/startup_sequence.hpp"
#include "db-plugin/statements.hpp"
#include "db-plugin/sync_destination.hpp"
#include "db-plugin/sync_move.hpp"
#include "db-plugin/workspace_key_sharing.hpp"
#include "db-plugin/write_transaction.hpp"
#include "live/live_queries.hpp"
#include "live/type_descriptions.hpp"
#include "log_targets.hpp"
#include "type_descriptions.hpp"

namespace db_plugin {
namespace {

using Params = std::vector<nlohmann::json>;

DbResult<std::shared_ptr<DbRuntime>> runtime_of(const host::Call& call) {
  if (auto state = call.app.try_state<DbPluginState>()) return state->runtime;
  return std::unexpected(DbPluginError::io("state not managed for field `state` on command `" + call.command +
                                           "`. You must call `.manage()` before using this command"));
}

template <class T>
using AgentAnswer = host::Task<agent_access::AgentResult<T>>;

// The pool of the runtime, whatever its start-up phase: the agent reads do not wait for readiness.
std::expected<db_core::Db, agent_access::AgentAccessError> agent_pool(const host::Call& call) {
  auto runtime = runtime_of(call);
  if (!runtime) return std::unexpected(agent_access::AgentAccessError::message(runtime.error().to_string()));
  return (*runtime)->db();
}

// The meeting reads the chat assistant offers its language model; each reads its `input` record.
void add_agent_reads(host::CommandTable& table) {
  using namespace agent_access;
  table.add("list_meetings", {"input"}, [](const host::Call& call, ListMeetingsInput input) -> AgentAnswer<MeetingPage> {
    auto db = agent_pool(call);
    if (!db) co_return std::unexpected(std::move(db.error()));
    co_return co_await agent_list_meetings(std::move(*db), std::move(input));
  });
  table.add("get_meeting", {"input"}, [](const host::Call& call, GetMeetingInput input) -> AgentAnswer<Meeting> {
    auto db = agent_pool(call);
    if (!db) co_return std::unexpected(std::move(db.error()));
    co_return co_await agent_get_meeting(std::move(*db), std::move(input));
  });
  table.add("get_meeting_transcript", {"input"},
            [](const host::Call& call, GetMeetingTranscriptInput input) -> AgentAnswer<TranscriptPage> {
              auto db = agent_pool(call);
              if (!db) co_return std::unexpected(std::move(db.error()));
              co_return co_await agent_get_meeting_transcript(std::move(*db), std::move(input));
            });
  table.add("get_recurring_meeting_history", {"input"},
            [](const host::Call& call, GetRecurringMeetingHistoryInput input) -> AgentAnswer<MeetingPage> {
              auto db = agent_pool(call);
              if (!db) co_return std::unexpected(std::move(db.error()));
              co_return co_await agent_get_recurring_meeting_history(std::move(*db), std::move(input));
            });
}

// A target the back end did not confirm (sync_destination.hpp), as the database commands answer.
std::unexpected<DbPluginError> refused_target(std::string sentence) {
  return std::unexpected(DbPluginError::io(std::move(sentence)));
}

// An empty token for an address on the user's relay is the relay's own token (a page never holds it).
host::Task<std::string> with_relay_token(host::AppHandle app, std::string url, std::string token) {
  if (!token.empty()) co_return token;
  auto finding = relay_token_for(std::move(app), std::move(url));
  auto found = co_await std::move(finding);
  co_return found.value_or(std::string{});
}

// The user's relay: its set-up (address and token together) and a page's requests to it.
void add_relay_commands(host::CommandTable& table) {
  table.add("set_up_relay", {"address", "token"},
            [](const host::Call& call, std::string address, std::string token) -> host::Task<E2eeResult<RelaySetup>> {
              co_return co_await set_up_relay(call.app, std::move(address), std::move(token));
            });
  table.add("set_sync_source", {"source"}, [](const host::Call& call, std::string source) -> host::Task<E2eeResult<void>> {
    co_return co_await set_sync_source(call.app, std::move(source));
  });
  table.add("get_relay_setup", {}, [](const host::Call& call) -> host::Task<E2eeResult<RelaySetup>> {
    co_return co_await get_relay_setup(call.app);
  });
  table.add("relay_request", {"method", "path", "body"},
            [](const host::Call& call, std::string method, std::string path,
               std::optional<std::string> body) -> host::Task<E2eeResult<RelayReply>> {
              co_return co_await relay_request(call.app, std::move(method), std::move(path), std::move(body));
            });
}

// The identity, key-sealing and enrollment commands; none touches the database or waits for start-up.
void add_e2ee_commands(host::CommandTable& table) {
  using namespace e2ee;
  table.add("create_e2ee_identity", {"accountUserId"},
            [](const host::Call& call, std::string account) -> host::Task<E2eeResult<std::string>> {
              co_return co_await create_e2ee_identity(app_e2ee_secrets(call.app), std::move(account));
            });
  table.add("get_e2ee_identity_status", {"accountUserId"},
            [](const host::Call& call, std::string account) -> host::Task<E2eeResult<E2eeIdentityStatus>> {
              co_return co_await get_e2ee_identity_status(app_e2ee_secrets(call.app), std::move(account));
            });
  table.add("import_e2ee_identity", {"accountUserId", "recoveryKey"},
            [](const host::Call& call, std::string account, std::string recovery_key) -> host::Task<E2eeResult<void>> {
              co_return co_await import_e2ee_identity(app_e2ee_secrets(call.app), std::move(account),
                                                      std::move(recovery_key));
            });
  table.add("inspect_e2ee_recovery_key", {"recoveryKey"},
            [](const host::Call&, std::string recovery_key) -> E2eeResult<E2eeRecoveryKeyIdentity> {
              return inspect_e2ee_recovery_key_command(std::move(recovery_key));
            });
  table.add("get_or_create_e2ee_device_identity", {"accountUserId"},
            [](const host::Call& call, std::string account) -> host::Task<E2eeResult<E2eeDeviceIdentity>> {
              co_return co_await get_or_create_e2ee_device_identity(app_e2ee_secrets(call.app), std::move(account));
            });
  table.add("seal_e2ee_recovery_key_for_device", {"accountUserId", "requestId"},
            [](const host::Call& call, std::string account, std::string request) -> host::Task<E2eeResult<void>> {
              auto reading = app_relay_access(call.app);
              auto relay = co_await std::move(reading);
              auto sealing = seal_e2ee_recovery_key_for_device(app_e2ee_secrets(call.app), std::move(relay),
                                                               app_ask_approval(call.app), std::move(account),
                                                               std::move(request));
              co_return co_await std::move(sealing);
            });
  table.add("import_e2ee_device_enrollment", {"accountUserId", "requestId", "package"},
            [](const host::Call& call, std::string account, std::string request,
               E2eeDeviceEnrollmentPackage package) -> host::Task<E2eeResult<E2eeRecoveryKeyIdentity>> {
              co_return co_await import_e2ee_device_enrollment(app_e2ee_secrets(call.app), std::move(account),
                                                               std::move(request), std::move(package));
            });
  table.add("share_workspace_e2ee_key", {"accountUserId", "workspaceId"},
            [](const host::Call& call, std::string account,
               std::string workspace) -> host::Task<E2eeResult<WorkspaceKeyShare>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(runtime.error().to_string());
              auto reading = app_relay_access(call.app);
              auto server = co_await std::move(reading);
              // The key is the encrypted sync service's current one for the workspace, or, when it holds
              // none, the one of this account's grant.
              CurrentWorkspaceKey current = [held = *runtime](std::string_view id) { return workspace_key_for(*held, id); };
              WorkspaceKeySharing parts{app_e2ee_secrets(call.app), std::move(server), std::move(current),
                                        runtime_member_pins(*runtime), host::app_ask_user(call.app)};
              auto sharing = share_workspace_e2ee_key(std::move(parts), std::move(account), std::move(workspace));
              co_return co_await std::move(sharing);
            });
}

// The activity gate: neither waits for readiness nor takes the data access gate.
void add_rezavoviv_activity_commands(host::CommandTable& table) {
  table.add("begin_rezavoviv_activity", {"activity", "key"},
            [](const host::Call& call, std::string activity, std::string key) -> host::Task<DbResult<void>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              co_return co_await begin_rezavoviv_activity(std::move(*runtime), std::move(activity), std::move(key));
            });
  table.add("end_rezavoviv_activity", {"activity", "key"},
            [](const host::Call& call, std::string activity, std::string key) -> host::Task<DbResult<void>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              co_return end_rezavoviv_activity(**runtime, activity, key);
            });
}

// The cloud-sync runtime's commands: configuration, start, stop, sync now, the status, the suspensions.
void add_rezavoviv_commands(host::CommandTable& table) {
  table.add("configure_rezavoviv", {"configJson"},
            [](const host::Call& call, std::string config_json) -> host::Task<DbResult<void>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              co_return co_await configure_rezavoviv(std::move(*runtime), std::move(config_json));
            });
  table.add("start_rezavoviv", {}, [](const host::Call& call) -> host::Task<DbResult<void>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    co_return co_await start_rezavoviv(std::move(*runtime));
  });
  table.add("sync_rezavoviv_now", {}, [](const host::Call& call) -> host::Task<DbResult<nlohmann::json>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    co_return co_await sync_rezavoviv_now(std::move(*runtime));
  });
  table.add("get_rezavoviv_status", {}, [](const host::Call& call) -> host::Task<DbResult<nlohmann::json>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    co_return co_await get_rezavoviv_status(std::move(*runtime));
  });
  const auto add_stop = [&table](std::string_view name, RezavovivStopKind kind) {
    table.add(std::string(name), {}, [kind](const host::Call& call) -> host::Task<DbResult<void>> {
      auto runtime = runtime_of(call);
      if (!runtime) co_return std::unexpected(std::move(runtime.error()));
      co_return co_await run_rezavoviv_stop_sequence(std::move(*runtime), kind);
    });
  };
  add_stop("stop_rezavoviv", RezavovivStopKind::stop);
  add_stop("suspend_rezavoviv", RezavovivStopKind::suspend);
  add_stop("suspend_rezavoviv_after_auth_loss", RezavovivStopKind::suspend);
  add_stop("suspend_rezavoviv_for_sign_out", RezavovivStopKind::sign_out);
}

// The commands that tie the database to an account: the binding, the local library connection and the
// encrypted replica configuration.
void add_account_commands(host::CommandTable& table) {
  table.add("bind_rezavoviv_account", {"accountUserId"},
            [](const host::Call& call, std::string account) -> host::Task<DbResult<bool>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              auto checking = check_sync_target(call.app, SyncTarget{{}, account});
              auto checked = co_await std::move(checking);
              if (!checked) co_return refused_target(std::move(checked.error()));
              co_return co_await bind_rezavoviv_account(std::move(*runtime), std::move(account));
            });
  table.add("connect_local_library", {"accountUserId", "expectedLibraryWorkspaceId"},
            [](const host::Call& call, std::string account, std::string expected) -> host::Task<DbResult<void>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              auto checking = check_sync_target(call.app, SyncTarget{{}, account});
              auto checked = co_await std::move(checking);
              if (!checked) co_return refused_target(std::move(checked.error()));
              co_return co_await connect_local_library(std::move(*runtime), std::move(account), std::move(expected));
            });
  table.add("configure_e2ee_replica", {"workspaceId", "e2eeWitness", "workspaceProjection", "workspaceKeyGrants"},
            [](const host::Call& call, std::string workspace_id, RezavovivE2eeWitness witness,
               std::optional<RezavovivWorkspaceProjection> projection,
               std::optional<std::vector<e2ee::RezavovivWorkspaceKeyGrant>> grants)
                -> host::Task<DbResult<RezavovivTokenConfigurationResult>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              auto checking = check_sync_target(call.app, SyncTarget{{witness.endpoint}, workspace_id});
              auto checked = co_await std::move(checking);
              if (!checked) co_return refused_target(std::move(checked.error()));
              auto filling = with_relay_token(call.app, witness.endpoint, std::move(witness.access_token));
              witness.access_token = co_await std::move(filling);
              RezavovivConfigurationInputs inputs{std::move(workspace_id), std::move(witness), std::move(projection), {}};
              if (grants) inputs.workspace_key_grants = std::move(*grants);
              ReplicaProgressSink progress = [app = call.app](const ReplicaConfigurationProgress& now) {
                app.emit(kReplicaConfigurationProgressEvent, now);
              };
              co_return co_await configure_e2ee_replica(std::move(*runtime), app_e2ee_secrets(call.app),
                                                        std::move(inputs), std::move(progress));
            });
  table.add("configure_rezavoviv_token",
            {"databaseId", "token", "workspaceId", "e2eeWitness", "workspaceProjection", "workspaceKeyGrants"},
            [](const host::Call& call, std::string database_id, std::string token, std::string workspace_id,
               RezavovivE2eeWitness witness, std::optional<RezavovivWorkspaceProjection> projection,
               std::optional<std::vector<e2ee::RezavovivWorkspaceKeyGrant>> grants)
                -> host::Task<DbResult<RezavovivTokenConfigurationResult>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              auto checking = check_sync_target(call.app, SyncTarget{{database_id, witness.endpoint}, workspace_id});
              auto checked = co_await std::move(checking);
              if (!checked) co_return refused_target(std::move(checked.error()));
              auto filling_witness = with_relay_token(call.app, witness.endpoint, std::move(witness.access_token));
              witness.access_token = co_await std::move(filling_witness);
              auto filling_token = with_relay_token(call.app, database_id, std::move(token));
              token = co_await std::move(filling_token);
              RezavovivTokenInputs inputs{std::move(database_id), std::move(token),
                                          {std::move(workspace_id), std::move(witness), std::move(projection), {}}};
              if (grants) inputs.shared.workspace_key_grants = std::move(*grants);
              auto runner = recovery_runner_of(*runtime);
              co_return co_await configure_rezavoviv_token(std::move(*runtime), app_e2ee_secrets(call.app),
                                                           std::move(inputs), std::move(runner));
            });
}

host::CommandTable db_commands() {
  host::CommandTable table;
  table.add("execute", {"sql", "params"},
            [](const host::Call& call, std::string sql,
               Params params) -> host::Task<DbResult<host::JsonText<Params>>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              auto rows = co_await execute_as_text(std::move(*runtime), std::move(sql), std::move(params),
                                                   call.window_label());
              if (!rows) co_return std::unexpected(std::move(rows.error()));
              co_return host::JsonText<Params>{std::move(*rows)};
            });
  table.add("execute_proxy", {"sql", "params", "method"},
            [](const host::Call& call, std::string sql, Params params,
               std::string method) -> host::Task<DbResult<ExecuteProxyResult>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              co_return co_await execute_proxy(std::move(*runtime), std::move(sql), std::move(params),
                                               std::move(method), call.window_label());
            });
  table.add("execute_transaction", {"statements"},
            [](const host::Call& call,
               std::vector<TransactionStatement> statements) -> host::Task<DbResult<std::vector<std::uint64_t>>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              co_return co_await run_transaction_statements(std::move(*runtime), std::move(statements),
                                                         call.window_label());
            });
  table.add("apply_session_ingest", {"workspaceId", "envelope"},
            [](const host::Call& call, std::string workspace_id,
               nlohmann::json envelope) -> host::Task<DbResult<SessionIngestApplyResult>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              co_return co_await apply_session_ingest(std::move(*runtime), std::move(workspace_id),
                                                      std::move(envelope));
            });
  table.add("get_startup_status", {}, [](const host::Call& call) -> DbResult<StartupStatus> {
    auto runtime = runtime_of(call);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return (*runtime)->startup().startup_status();
  });
  table.add("wait_until_ready", {}, [](const host::Call& call) -> host::Task<DbResult<void>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    co_return co_await (*runtime)->startup().wait_for_startup_result();
  });
  table.add("subscribe", {"sql", "params", "on_event"},
            [](const host::Call& call, std::string sql, Params params,
               host::Channel on_event) -> host::Task<DbResult<db_reactive::SubscriptionRegistration>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              auto live = (*runtime)->live_queries();
              co_return co_await subscribe_live(std::move(*runtime), std::move(live), call.window_label(),
                                                std::move(sql), std::move(params), std::move(on_event));
            });
  table.add("unsubscribe", {"subscription_id"},
            [](const host::Call& call, std::string id) -> host::Task<DbResult<void>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              auto live = (*runtime)->live_queries();
              co_return co_await unsubscribe_live(std::move(*runtime), std::move(live), std::move(id));
            });
  table.add("run_legacy_import", {"dryRun"}, [](const host::Call& call, bool dry_run) -> host::Task<DbResult<std::string>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    co_return co_await run_legacy_import(std::move(*runtime), dry_run);
  });
  table.add("get_legacy_import_report", {}, [](const host::Call& call) -> host::Task<DbResult<LegacyImportReport>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    auto report = co_await (*runtime)->db().run(
        [](db_core::Connection& conn) { return read_legacy_import_report(conn); });
    if (!report) co_return std::unexpected(DbPluginError(std::move(report.error())));
    co_return std::move(*report);
  });
  table.add("get_legacy_import_items", {"runId"},
            [](const host::Call& call, std::string run_id) -> host::Task<DbResult<std::vector<LegacyImportItemReport>>> {
              auto runtime = runtime_of(call);
              if (!runtime) co_return std::unexpected(std::move(runtime.error()));
              // Named before the await (g++ 12 and capturing lambda temporaries in a co_await expression).
              auto read = [run_id = std::move(run_id)](db_core::Connection& conn) {
                return read_legacy_import_items(conn, run_id);
              };
              auto items = co_await (*runtime)->db().run(std::move(read));
              if (!items) co_return std::unexpected(DbPluginError(std::move(items.error())));
              co_return std::move(*items);
            });
  table.add("get_legacy_cleanup_status", {}, [](const host::Call& call) -> host::Task<DbResult<LegacyCleanupStatus>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    co_return co_await get_legacy_cleanup_status(std::move(*runtime));
  });
  table.add("cleanup_legacy_files", {}, [](const host::Call& call) -> host::Task<DbResult<LegacyCleanupResult>> {
    auto runtime = runtime_of(call);
    if (!runtime) co_return std::unexpected(std::move(runtime.error()));
    co_return co_await cleanup_legacy_files(std::move(*runtime));
  });
  add_agent_reads(table);
  add_e2ee_commands(table);
  add_relay_commands(table);
  add_rezavoviv_activity_commands(table);
  add_rezavoviv_commands(table);
  add_account_commands(table);
  return table;
}

std::shared_ptr<DbRuntime> managed_runtime(const host::AppHandle& app) {
  auto state = app.try_state<DbPluginState>();
  return state ? state->runtime : nullptr;
}

// The cloud-sync runtime's session keeps a connection borrowed from the pool for as long as it lives,
// and the pool's connection threads are joined after the async runtime's shutdown: at the application's
// end the session is torn down (its configuration kept) while the async runtime still runs. A teardown
// that does not end within the limit (a pass that does not give up) is left to that shutdown.
constexpr auto kExitTeardownLimit = std::chrono::seconds(2);

void tear_down_sync_at_exit(std::shared_ptr<DbRuntime> runtime, async::Executor executor) {
  auto ended = std::make_shared<std::promise<void>>();
  auto teardown_ended = ended->get_future();
  auto teardown = [](std::shared_ptr<DbRuntime> runtime, std::shared_ptr<std::promise<void>> ended) -> async::Task<void> {
    (void)co_await runtime->rezavoviv()->stop();
    ended->set_value();
  };
  async::spawn(std::move(executor), teardown(std::move(runtime), std::move(ended))).detach();
  if (teardown_ended.wait_for(kExitTeardownLimit) == std::future_status::timeout)
    base::log::warn(kRuntimeLog, "RezavOviv teardown at exit did not end in time",
                    {{"limit_ms", std::chrono::milliseconds(kExitTeardownLimit).count()}});
}

}  // namespace

host::Plugin init_db_plugin(db_core::Db db, std::optional<RezavovivRuntimeConfig> rezavoviv_config,
                            WindowSessionOf window_sessions, LegacyRoots legacy_roots, LibraryFile library) {
  host::Plugin plugin;
  plugin.name = "db";
  plugin.commands = db_commands();
  plugin.commands.event(kReplicaConfigurationProgressEvent);
  plugin.setup = [db = std::move(db), config = std::move(rezavoviv_config),
                  window_sessions = std::move(window_sessions),
                  legacy_roots = std::move(legacy_roots),
                  library = std::move(library)](host::AppHandle app) mutable -> std::expected<void, host::Error> {
    auto runtime = std::make_shared<DbRuntime>(db);
    // On the application's stored runtime handle; a host without one (tests) lends its executor.
    runtime->start_e2ee_sync_tasks(app.executor());
    runtime->bind_window_sessions(std::move(window_sessions));
    auto live = std::make_shared<db_reactive::LiveQueryRuntime>(db_reactive::LiveQueryRuntime::start(db, app.executor()));
    runtime->attach_live_queries(live, live_query_removal(live));
    if (!legacy_roots) legacy_roots = [app] { return legacy_import_roots(app); };
    async::spawn(app.executor(), run_startup_sequence(runtime, std::move(config), std::move(legacy_roots), std::move(library)))
        .detach();
    app.manage(DbPluginState{runtime});
    return {};
  };
  plugin.on_page_load = [](host::AppHandle app, const host::PageLoad& load) {
    if (auto runtime = managed_runtime(app)) end_page_database_work(runtime, load.label, app.executor());
  };
  plugin.on_window_event = [](host::AppHandle app, host::WindowEvent& event) {
    auto runtime = managed_runtime(app);
    if (!runtime) return;
    if (std::holds_alternative<host::WindowEvent::Destroyed>(event.kind)) {
      end_page_database_work(runtime, event.label, app.executor());
    } else if (const auto* focus = std::get_if<host::WindowEvent::Focused>(&event.kind); focus && focus->focused) {
      nudge_sync_on_focus(*runtime);
    }
  };
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind != host::RunEvent::Kind::exit) return;
    if (auto runtime = managed_runtime(app)) tear_down_sync_at_exit(std::move(runtime), app.executor());
  };
  return plugin;
}

}  // namespace db_plugin
