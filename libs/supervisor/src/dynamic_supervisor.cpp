#include "supervisor/dynamic_supervisor.hpp"

#include <chrono>
#include <utility>

#include <async/clock.hpp>

#include "restart_log.hpp"

namespace supervisor {

namespace {

using namespace std::chrono_literals;
using Self = DynamicSupervisor::Self;
using State = DynamicSupervisorState;

// A restart waits this long before the child is spawned again.
constexpr async::Duration kRestartPause = 10ms;

std::uint64_t generation_of(const State& state, const std::string& id) {
  auto it = state.generations.find(id);
  return it == state.generations.end() ? 0 : it->second;
}

SupervisorError meltdown(std::string reason) { return SupervisorError{SupervisorError::Meltdown{std::move(reason)}}; }

// Spawns the child of `spec` and stores it; with `count_restart`, the spawn is a restart and is counted
// (and paced) first.
async::Task<std::expected<void, SupervisorError>> spawn_steps(Self self, State& state, const ChildSpec& spec,
                                                              bool count_restart) {
  if (count_restart) {
    if (!detail::record_restart(state.restart_log, state.options, spec.id, async::Clock::global().now())) {
      co_return std::unexpected(meltdown("max_restarts exceeded"));
    }
    co_await async::sleep(kRestartPause);
  }
  if (state.options.max_children && state.children.size() >= *state.options.max_children) {
    co_return std::unexpected(SupervisorError{SupervisorError::MaxChildrenExceeded{}});
  }
  auto spawned = co_await spec.spawn_fn(self, spec.id);
  if (!spawned) {
    co_return std::unexpected(meltdown("spawn failed for '" + spec.id + "': " + spawned.error().to_string()));
  }
  state.children.insert_or_assign(spec.id, State::Child{spec, std::move(*spawned)});
  co_return std::expected<void, SupervisorError>{};
}

template <class T>
actor::Result<> reply_on(std::optional<actor::ReplyPort<T>>& port, T value) {
  auto sent = std::move(*port).send(std::move(value));
  if (!sent) return std::unexpected(actor::Error(sent.error()));
  return {};
}

async::Task<actor::Result<>> on_spawn_child(Self self, SpawnChild message, State& state) {
  auto outcome = co_await spawn_steps(self, state, message.spec, false);
  if (outcome) {
    ++state.generations[message.spec.id];
    state.failures.erase(message.spec.id);
  }
  if (message.reply) co_return reply_on(message.reply, std::move(outcome));
  if (!outcome) co_return std::unexpected(actor::Error(std::move(outcome.error())));
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> on_restart_child(Self self, RestartChild message, State& state) {
  if (generation_of(state, message.spec.id) != message.generation) co_return actor::Result<>{};  // stale
  auto outcome = co_await spawn_steps(self, state, message.spec, true);
  if (!outcome) co_return std::unexpected(actor::Error(std::move(outcome.error())));
  co_return actor::Result<>{};
}

actor::Result<> on_terminate_child(const Self& self, TerminateChild& message, State& state) {
  ++state.generations[message.child_id];
  state.failures.erase(message.child_id);
  if (auto it = state.children.find(message.child_id); it != state.children.end()) {
    auto child = it->second.cell;
    state.children.erase(it);
    child.unlink(self);
    child.kill();
  }
  if (message.reply) return reply_on(message.reply, std::monostate{});
  return {};
}

// The delay before a restart of `spec`'s child, after counting this failure.
std::optional<async::Duration> note_failure(State& state, const ChildSpec& spec) {
  auto now = async::Clock::global().now();
  auto& record = state.failures.try_emplace(spec.id, State::FailureRecord{0, now}).first->second;
  if (spec.failure_reset_after && now - record.last_failure >= *spec.failure_reset_after) record.count = 0;
  record.count += 1;
  record.last_failure = now;
  if (!spec.backoff_fn) return std::nullopt;
  auto delay = spec.backoff_fn(spec.id, record.count, record.last_failure, spec.failure_reset_after);
  if (!delay) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*delay);
}

}  // namespace

async::Task<actor::Result<State>> DynamicSupervisor::on_start(Self, DynamicSupervisorOptions options) {
  State state;
  state.options = std::move(options);
  co_return state;
}

async::Task<actor::Result<>> DynamicSupervisor::handle(Self self, DynamicSupervisorMsg message, State& state) {
  if (auto* spawn = std::get_if<SpawnChild>(&message))
    co_return co_await on_spawn_child(self, std::move(*spawn), state);
  if (auto* restart = std::get_if<RestartChild>(&message)) {
    co_return co_await on_restart_child(self, std::move(*restart), state);
  }
  co_return on_terminate_child(self, std::get<TerminateChild>(message), state);
}

async::Task<actor::Result<>> DynamicSupervisor::handle_supervision(Self self, actor::SupervisionEvent event,
                                                                   State& state) {
  using Kind = actor::SupervisionEvent::Kind;
  if (event.kind == Kind::started) co_return actor::Result<>{};
  const auto& name = event.child.name();
  if (!name) {
    co_return std::unexpected(actor::Error(SupervisorError{SupervisorError::ChildNameNotSet{event.child.id()}}));
  }
  auto it = state.children.find(*name);
  if (it == state.children.end()) co_return actor::Result<>{};  // not ours, or terminated on request
  auto spec = std::move(it->second.spec);
  state.children.erase(it);

  bool restart = spec.restart_policy == RestartPolicy::Always ||
                 (spec.restart_policy == RestartPolicy::OnFailure && event.kind == Kind::failed);
  if (!restart) co_return actor::Result<>{};

  auto delay = note_failure(state, spec);
  auto generation = generation_of(state, spec.id);
  DynamicSupervisorMsg restart_message{RestartChild{std::move(spec), generation}};
  if (delay) {
    self.send_after(*delay, std::move(restart_message));
    co_return actor::Result<>{};
  }
  if (auto sent = self.cast(std::move(restart_message)); !sent) {
    co_return std::unexpected(actor::Error(sent.error().error()));
  }
  co_return actor::Result<>{};
}

async::Task<std::expected<actor::Spawned<DynamicSupervisorMsg>, actor::SpawnError>> spawn_dynamic_supervisor(
    std::string name, DynamicSupervisorOptions options) {
  return actor::spawn(std::move(name), DynamicSupervisor{}, std::move(options));
}

async::Task<actor::Result<>> spawn_child(actor::ActorRef<DynamicSupervisorMsg> supervisor, ChildSpec spec) {
  auto build = [&](actor::ReplyPort<SpawnChildReply> port) {
    return DynamicSupervisorMsg{SpawnChild{std::move(spec), std::move(port)}};
  };
  auto reply = co_await supervisor.call<SpawnChildReply>(build);
  if (!reply) co_return std::unexpected(actor::Error(static_cast<actor::MessagingError>(reply.error())));
  if (!*reply) co_return std::unexpected(actor::Error(std::move(reply->error())));
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> terminate_child(actor::ActorRef<DynamicSupervisorMsg> supervisor, std::string child_id) {
  auto build = [&](actor::ReplyPort<std::monostate> port) {
    return DynamicSupervisorMsg{TerminateChild{std::move(child_id), std::move(port)}};
  };
  auto reply = co_await supervisor.call<std::monostate>(build);
  if (!reply) co_return std::unexpected(actor::Error(static_cast<actor::MessagingError>(reply.error())));
  co_return actor::Result<>{};
}

}  // namespace supervisor
