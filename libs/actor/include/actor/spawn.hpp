#pragma once
// Starting actors. Both calls await the actor's start step: they succeed once it has returned its state
// and fail with its error otherwise. A name is registered for as long as the actor lives; a second
// living actor cannot take it. The actor runs on the runtime of the awaiting task.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <async/oneshot.hpp>
#include <async/task.hpp>

#include "actor/actor.hpp"
#include "actor/actor_ref.hpp"
#include "actor/cell.hpp"
#include "actor/detail/core.hpp"
#include "actor/detail/run.hpp"
#include "actor/spawn_error.hpp"

namespace actor {

template <class M>
struct Spawned {
  ActorRef<M> actor;
  JoinHandle join_handle;
};

namespace detail {

// The executor actors run on, given the awaiting task's (which is a strand inside another actor).
boost::asio::any_io_executor runtime_executor(const boost::asio::any_io_executor& current);
bool register_name(const std::string& name, const std::shared_ptr<CoreBase>& core);

template <ActorType A>
async::Task<std::expected<Spawned<typename A::Msg>, SpawnError>> spawn_actor(std::optional<std::string> name, A actor,
                                                                             typename A::Args args,
                                                                             std::shared_ptr<CoreBase> supervisor) {
  using Msg = typename A::Msg;
  auto executor = runtime_executor(co_await boost::asio::this_coro::executor);
  auto core = std::make_shared<Core<Msg>>(name, executor);
  if (name && !register_name(*name, core)) {
    co_return std::unexpected(SpawnError{SpawnError::Kind::name_taken, std::move(name), std::nullopt});
  }
  if (supervisor) core->link_to(supervisor);
  auto start = async::oneshot<Result<void>>();
  core->launch(run_actor(core, std::move(actor), std::move(args)), std::move(start.first));
  auto started = co_await start.second.recv();
  if (!started) {
    co_return std::unexpected(SpawnError{SpawnError::Kind::start_failed, std::move(name),
                                         Error("the actor's task ended before its start step finished")});
  }
  if (!*started) {
    co_return std::unexpected(SpawnError{SpawnError::Kind::start_failed, std::move(name), std::move(started->error())});
  }
  co_return Spawned<Msg>{ActorRef<Msg>(core), JoinHandle(core)};
}

}  // namespace detail

template <ActorType A>
async::Task<std::expected<Spawned<typename A::Msg>, SpawnError>> spawn(std::optional<std::string> name, A actor,
                                                                       typename A::Args args) {
  return detail::spawn_actor(std::move(name), std::move(actor), std::move(args), nullptr);
}

// Like spawn, linked to `supervisor`: its handle_supervision hears that the child started, and later
// that it terminated or failed (until unlink). When an actor ends, the children still linked to it are
// killed.
template <ActorType A>
async::Task<std::expected<Spawned<typename A::Msg>, SpawnError>> spawn_linked(std::optional<std::string> name, A actor,
                                                                              typename A::Args args,
                                                                              const ActorCell& supervisor) {
  return detail::spawn_actor(std::move(name), std::move(actor), std::move(args), detail::CellAccess::core(supervisor));
}

}  // namespace actor
