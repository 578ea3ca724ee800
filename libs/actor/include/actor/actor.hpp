#pragma once
// What an actor is: a class with callbacks over a state it builds at start.
//
//   struct Counter : actor::Actor<CounterMsg, int, int> {
//     async::Task<actor::Result<int>> on_start(actor::ActorRef<CounterMsg>, int first) override {
//       co_return first;
//     }
//     async::Task<actor::Result<>> handle(actor::ActorRef<CounterMsg>, CounterMsg msg, int& count) override {
//       ...
//     }
//   };
//
// The framework calls on_start once (its error fails the spawn and goes to the spawner), after_start once,
// then handle / handle_supervision one at a time until the actor stops, then on_stop, but only on an
// orderly stop (not after a kill or a failure). A callback that returns an error or throws ends the
// actor as failed. The actor value and its start arguments are copied for each spawn.
#include <concepts>
#include <variant>

#include <async/task.hpp>

#include "actor/actor_ref.hpp"
#include "actor/error.hpp"
#include "actor/supervision.hpp"

namespace actor {

template <class M, class S, class A = std::monostate>
class Actor {
 public:
  using Msg = M;
  using State = S;
  using Args = A;

  Actor() = default;
  Actor(const Actor&) = default;
  Actor(Actor&&) = default;
  Actor& operator=(const Actor&) = default;
  Actor& operator=(Actor&&) = default;
  virtual ~Actor() = default;

  virtual async::Task<Result<State>> on_start(ActorRef<Msg> self, Args args) = 0;
  virtual async::Task<Result<>> after_start(ActorRef<Msg>, State&) { co_return Result<>{}; }
  virtual async::Task<Result<>> handle(ActorRef<Msg> self, Msg message, State& state) = 0;
  // Notices about actors spawned linked to this one; ignored unless overridden.
  virtual async::Task<Result<>> handle_supervision(ActorRef<Msg>, SupervisionEvent, State&) { co_return Result<>{}; }
  // Runs when an orderly stop is taken, before the messages still queued are dropped (their callers
  // then see no_reply); for telling helpers that wait on those replies why they will not come.
  virtual void on_stop_taken(ActorRef<Msg>, State&) {}
  virtual async::Task<Result<>> on_stop(ActorRef<Msg>, State&) { co_return Result<>{}; }
};

template <class A>
concept ActorType =
    std::copy_constructible<A> && std::derived_from<A, Actor<typename A::Msg, typename A::State, typename A::Args>>;

}  // namespace actor
