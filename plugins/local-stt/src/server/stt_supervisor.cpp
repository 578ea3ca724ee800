#include "server/stt_supervisor.hpp"

#include <actor/registry.hpp>
#include <actor/spawn.hpp>
#include <base/log.hpp>

namespace local_stt_plugin {

namespace {

constexpr std::string_view kTarget = "local_stt";

bool external_registered() { return actor::where_is(std::string(kExternalSttName)).has_value(); }

}  // namespace

supervisor::DynamicSupervisorOptions stt_supervisor_options() {
  using namespace std::chrono_literals;
  return {.max_children = 1, .restart_window = 180s, .quiet_period = 30s, .max_restarts = 100};
}

async::Task<void> spawn_stt_supervisor(std::optional<actor::ActorCell> root, LocalSttState state) {
  using Spawned = std::expected<actor::Spawned<supervisor::DynamicSupervisorMsg>, actor::SpawnError>;
  const std::string name(kSttSupervisorName);
  std::optional<Spawned> spawned_or;
  if (root) {
    auto linked = actor::spawn_linked(name, supervisor::DynamicSupervisor{}, stt_supervisor_options(), *root);
    spawned_or.emplace(co_await std::move(linked));
  } else {
    auto alone = supervisor::spawn_dynamic_supervisor(name, stt_supervisor_options());
    spawned_or.emplace(co_await std::move(alone));
  }
  auto& spawned = *spawned_or;
  if (!spawned) {
    base::log::error(kTarget, "failed_to_spawn_stt_supervisor: " + spawned.error().to_string());
    co_return;
  }
  auto lock = state.lock;
  auto inner = state.inner;
  auto guard = co_await lock->lock();
  inner->supervisor = spawned->actor;
  inner->supervisor_task = std::move(spawned->join_handle);
  base::log::info(kTarget, "stt_supervisor_spawned");
}

supervisor::ChildSpec external_stt_child_spec(ExternalSttArgs args) {
  supervisor::ChildSpec spec;
  spec.id = std::string(kExternalSttName);
  spec.restart_policy = supervisor::RestartPolicy::OnFailure;  // restarted after a failure, never after a normal end
  spec.spawn_fn = supervisor::actor_child_spawn_fn(ExternalSttActor{}, std::move(args));
  spec.backoff_fn = [](const std::string&, std::uint32_t, async::TimePoint, std::optional<async::Duration>) {
    return std::optional<async::Duration>(std::chrono::seconds(1));
  };
  return spec;
}

async::Task<actor::Result<>> stop_stt_server(SupervisorRef supervisor, local_stt_core::ServerType type) {
  if (type == local_stt_core::ServerType::Internal) co_return actor::Result<>{};
  auto terminated = co_await supervisor::terminate_child(supervisor, std::string(kExternalSttName));
  if (!terminated) co_return terminated;
  for (int lookup = 0; lookup < kStopLookups && external_registered(); ++lookup) co_await async::sleep(kStopLookupPause);
  co_return actor::Result<>{};
}

async::Task<void> stop_all_stt_servers(SupervisorRef supervisor) {
  for (auto type : local_stt_core::kAllServerTypes) (void)co_await stop_stt_server(supervisor, type);
}

async::Task<std::optional<local_stt_core::ServerInfo>> external_server_info() {
  auto server = actor::where_is<ExternalSttMessage>(std::string(kExternalSttName));
  if (!server) co_return std::nullopt;
  auto build = [](actor::ReplyPort<local_stt_core::ServerInfo> port) { return ExternalSttMessage{GetHealth{std::move(port)}}; };
  auto reply = co_await server->call<local_stt_core::ServerInfo>(build, std::chrono::duration_cast<async::Duration>(kHealthDeadline));
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

}  // namespace local_stt_plugin
