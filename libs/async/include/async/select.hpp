#pragma once
// select: runs two or more tasks at once and gives the outcome of the first one to finish, as a variant
// indexed like the arguments (a Task<void> yields std::monostate). The others are cancelled, and select
// returns only once they have unwound, so branches may use the caller's locals.
//
//   auto first = co_await async::select(rx.recv(), async::sleep(5s));
//   if (first.index() == 1) ...  // timed out
//
// select is biased: branches start in argument order, and one that finishes without suspending wins before
// the later ones start. select_fair starts them from a random branch instead, so that no ready branch is
// always preferred. If the winning branch throws, select rethrows. Channel receives, lock acquisitions and
// the other waits of this library that lose a select take nothing: a value stays in its channel. A branch
// that lost while suspended in one of those waits, or whose wait there was over but had not resumed yet, is
// not resumed: its coroutines are destroyed (locals go as on an unwind; a catch block in it does not run), so
// losing costs no exception.
#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/core.hpp"
#include "async/detail/recycled.hpp"
#include "async/detail/wait.hpp"

namespace async {
namespace detail {

// A random rotation of 0..n-1 for select_fair.
std::size_t random_below(std::size_t n);

template <class... Ts>
class SelectState final : public Waitable, public std::enable_shared_from_this<SelectState<Ts...>> {
 public:
  static constexpr std::size_t size = sizeof...(Ts);
  using Result = std::variant<value_t<Ts>...>;

  explicit SelectState(Executor s) : strand(std::move(s)) {}

  // The caller of select was cancelled: cancel the branches, but keep waiting for them to unwind. When the
  // caller is itself a branch that lost a select, the branches and then the caller are let go of.
  void cancel_wait(WaitNode&, Wakeups& wake) override {
    const bool drop = wake.drops_aborted();
    if (drop) drop_waiter = true;
    auto cancel = [self = this->shared_from_this(), drop] {
      self->stopped = true;
      const DropCancelledWaits dropping(drop);
      self->cancel_branches(size, drop);
    };
    post_pooled(strand, std::move(cancel));
  }

  // The branches that lost are let go of where they wait (see DropCancelledWaits); one that was already
  // woken, or waits on something outside this library, unwinds with operation_aborted.
  template <std::size_t I, class V>
  void decide(V&& value) {
    if (decided) return;
    decided = true;
    winner.emplace(std::in_place_index<I>, std::forward<V>(value));
    const DropCancelledWaits dropping;
    cancel_branches(I, true);
  }

  void decide_error(std::size_t branch, std::exception_ptr e) {
    if (decided) return;
    decided = true;
    error = std::move(e);
    const DropCancelledWaits dropping;
    cancel_branches(branch, true);
  }

  void branch_done() {
    Wakeups wake;
    Resumer dropped;  // let go of once the lock is released
    std::lock_guard lock(mutex);
    if (--running == 0 && !waiter.empty()) {
      auto node = waiter.pop_front();
      if (drop_waiter) dropped = std::move(node->resumer);
      else wake.add(*node);
    }
  }

  // `lost`: the branches lost (this select was decided, or it is itself a branch that lost one).
  void cancel_branches(std::size_t except, bool lost) {
    const auto type = lost ? kLostSelectCancellation : boost::asio::cancellation_type::terminal;
    for (std::size_t i = 0; i < size; ++i) {
      if (i != except && launched[i]) signals[i].emit(type);
    }
  }

  // Used on the strand only.
  Executor strand;
  std::array<boost::asio::cancellation_signal, size> signals;
  std::array<bool, size> launched{};
  bool decided = false;
  bool stopped = false;
  std::optional<Result> winner;
  std::exception_ptr error;

  // Guarded by `mutex`.
  std::size_t running = size;
  WaitList waiter;
  bool drop_waiter = false;
};

// Reports a branch's end when its coroutine goes: once it has returned, or when a lost wait let it go.
template <class State>
struct BranchDone {
  explicit BranchDone(std::shared_ptr<State> s) : state(std::move(s)) {}
  BranchDone(const BranchDone&) = delete;
  BranchDone& operator=(const BranchDone&) = delete;
  ~BranchDone() { state->branch_done(); }
  std::shared_ptr<State> state;
};

template <std::size_t I, class T, class State>
Task<void> run_branch(std::shared_ptr<State> state, Task<T> branch) {
  const BranchDone<State> done{state};
  auto task = std::move(branch);  // its coroutines go before `done` reports
  // Keeps the mark of a lost select in the branch's cancellation state, so that its waits see it however
  // late it comes. A branch starts inline, before any cancellation can come (a reset would drop one).
  const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  if (cancellation.cancelled() == boost::asio::cancellation_type::none) {
    co_await boost::asio::this_coro::reset_cancellation_state(LostSelectFilter{},
                                                              boost::asio::enable_terminal_cancellation{});
  }
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->template decide<I>(std::monostate{});
    } else {
      state->template decide<I>(co_await std::move(task));
    }
  } catch (...) {
    state->decide_error(I, std::current_exception());
  }
}

template <std::size_t I, class State, class Tasks>
void launch_branch(const std::shared_ptr<State>& state, Tasks& tasks) {
  state->launched[I] = true;
  boost::asio::co_spawn(
      state->strand, run_branch<I>(state, std::move(std::get<I>(tasks))),
      boost::asio::bind_cancellation_slot(
          state->signals[I].slot(),
          // run_branch reports its end itself; `state` outlives the branch's coroutines.
          boost::asio::bind_executor(state->strand, [state](std::exception_ptr) {})));
}

// On the strand: a branch that finishes inline decides before the next one would start.
template <class State, class Tasks, std::size_t... Is>
void launch_branches(const std::shared_ptr<State>& state, Tasks& tasks, std::size_t first,
                     std::index_sequence<Is...>) {
  for (std::size_t k = 0; k < State::size; ++k) {
    const std::size_t branch = (first + k) % State::size;
    if (state->decided || state->stopped) {
      state->branch_done();  // never started; its task is destroyed with `tasks`
      continue;
    }
    ((branch == Is ? launch_branch<Is>(state, tasks) : void()), ...);
  }
}

template <class... Ts>
Task<std::variant<value_t<Ts>...>> select_from(std::size_t first, Task<Ts>... tasks) {
  using State = SelectState<Ts...>;
  // A spawned task already runs on a strand: its branches share it.
  auto state = make_recycled<State>(make_strand(co_await boost::asio::this_coro::executor));
  auto launch = [state, first, tasks = std::make_tuple(std::move(tasks)...)]() mutable {
    launch_branches(state, tasks, first, std::index_sequence_for<Ts...>{});
  };
  post_pooled(state->strand, std::move(launch));

  // The wait below ends only when every branch has ended; a cancellation is passed on to the branches.
  const bool throw_if_cancelled = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  auto node = make_recycled<WaitNode>();
  co_await async_wait(state, node, [&](Wakeups&) {
    if (state->running == 0) return false;
    state->waiter.push_back(node);
    return true;
  });
  co_await boost::asio::this_coro::throw_if_cancelled(throw_if_cancelled);

  if (state->error) std::rethrow_exception(state->error);
  if (!state->winner) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return std::move(*state->winner);
}

}  // namespace detail

template <class... Ts>
  requires(sizeof...(Ts) >= 2)
Task<std::variant<value_t<Ts>...>> select(Task<Ts>... tasks) {
  return detail::select_from(0, std::move(tasks)...);
}

template <class... Ts>
  requires(sizeof...(Ts) >= 2)
Task<std::variant<value_t<Ts>...>> select_fair(Task<Ts>... tasks) {
  return detail::select_from(detail::random_below(sizeof...(Ts)), std::move(tasks)...);
}

}  // namespace async
