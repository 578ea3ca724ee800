#pragma once
// The actor's task: start, after-start, then one message or notice at a time until a stop, a kill or a
// failure. Everything a callback throws is caught here and becomes a failure.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include <async/task.hpp>
#include <base/panic.hpp>

#include "actor/actor.hpp"
#include "actor/detail/core.hpp"

namespace actor::detail {

template <class T>
async::Task<Result<T>> guarded(async::Task<Result<T>> step) {
  try {
    co_return co_await std::move(step);
  } catch (...) {
    co_return std::unexpected(Error(Panicked{base::describe_exception(std::current_exception())}));
  }
}

inline Exit failed_exit(Error error) { return Exit{Exit::Kind::failed, std::nullopt, std::move(error)}; }

template <ActorType A>
async::Task<Exit> run_actor(std::shared_ptr<Core<typename A::Msg>> core, A actor, typename A::Args args) {
  using Msg = typename A::Msg;
  static_assert(!std::is_same_v<Msg, SupervisionEvent> && !std::is_same_v<Msg, Killed> &&
                !std::is_same_v<Msg, StopTaken>);
  ActorRef<Msg> self(core);
  std::optional<typename A::State> state;
  // Set by a kill, or when the runtime shuts down.
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  const auto cancelled = [&] { return cancellation.cancelled() != boost::asio::cancellation_type::none; };
  try {
    auto started = co_await guarded(actor.on_start(self, std::move(args)));
    if (cancelled()) co_return killed_exit();
    if (!started) co_return Exit{Exit::Kind::start_failed, std::nullopt, std::move(started.error())};
    state.emplace(std::move(*started));
    core->report_started();

    auto outcome = co_await guarded(actor.after_start(self, *state));
    for (;;) {
      // A kill cancels the running callback; whatever it then returned does not count.
      if (cancelled()) co_return killed_exit();
      if (!outcome) co_return failed_exit(std::move(outcome.error()));
      auto item = co_await core->next();
      if (std::holds_alternative<Killed>(item)) co_return killed_exit();
      if (auto* stop = std::get_if<StopTaken>(&item)) {
        actor.on_stop_taken(self, *state);
        core->drop_held_messages();
        auto stopped = co_await guarded(actor.on_stop(self, *state));
        if (cancelled()) co_return killed_exit();
        if (!stopped) co_return failed_exit(std::move(stopped.error()));
        co_return Exit{Exit::Kind::terminated, std::move(stop->reason), std::nullopt};
      }
      if (auto* event = std::get_if<SupervisionEvent>(&item)) {
        outcome = co_await guarded(actor.handle_supervision(self, std::move(*event), *state));
      } else {
        outcome = co_await guarded(actor.handle(self, std::move(std::get<Msg>(item)), *state));
      }
    }
  } catch (...) {
    // Once cancelled every wait of this task throws; nothing else should reach here.
    if (cancelled()) co_return killed_exit();
    co_return failed_exit(Error(Panicked{base::describe_exception(std::current_exception())}));
  }
}

}  // namespace actor::detail
