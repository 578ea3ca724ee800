#include "rezavoviv-runtime/cycle.hpp"

#include <base/log.hpp>

#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv-runtime/log_targets.hpp"

namespace rezavoviv_runtime {
namespace {

// A hook's failure as the pass's error; its text decides the kind (transient or fatal).
rezavoviv::RezavovivError hook_error(const db_sync::WitnessError& error) {
  return rezavoviv::RezavovivError(storage::IoError{error.to_string(), {}});
}

void set_unsent(RuntimeStateCell& state, bool unsent) {
  with_state(state, [&](RezavovivRuntimeState& s) { s.has_unsent_changes = unsent; });
}

}  // namespace

NetworkResult merge_network_results(NetworkResult send, NetworkResult receive) {
  NetworkResult merged;
  merged.send = send.send ? std::move(send.send) : std::move(receive.send);
  merged.receive = receive.receive ? std::move(receive.receive) : std::move(send.receive);
  return merged;
}

bool rezavoviv_send_caught_up(const NetworkResult& result) {
  return !result.send || db_core::rezavoviv_ops::rezavoviv_send_synced(result);
}

async::Task<PassOutcome> run_sync_cycle(CycleContext context) {
  auto permit = co_await context.sync_lock->lock();
  const auto& hook_slot = *context.hooks;
  const auto paused = [&] { return rezavoviv_runtime_cancel_requested(hook_slot); };
  // A step's failure, or no result when the pass has yielded to local activity meanwhile.
  const auto failed = [&](rezavoviv::RezavovivError error) -> PassOutcome {
    if (paused()) return DeferredPass{};
    return error;
  };
  if (paused()) {
    base::log::debug(kBackgroundLog, "rezavoviv deferred while local activity is active");
    co_return DeferredPass{};
  }
  auto outbound = co_await context.steps->has_outbound_work();
  if (!outbound) co_return failed(std::move(outbound.error()));
  const bool outbound_seen = *outbound;

  auto hooks = context.pool ? hook_slot.get() : nullptr;
  auto before = db_sync::BeforeSendOutcome::proceed;
  if (hooks) {
    auto answered = co_await hooks->before_send(*context.pool);
    if (!answered) co_return hook_error(answered.error());
    before = *answered;
  }
  if (before == db_sync::BeforeSendOutcome::cancelled || paused()) co_return DeferredPass{};

  bool send = false;
  if (before == db_sync::BeforeSendOutcome::proceed) {
    if (outbound_seen) {
      send = true;
    } else {
      // The before-send hook may just have produced changes.
      auto again = co_await context.steps->has_outbound_work();
      if (!again) co_return failed(std::move(again.error()));
      send = *again;
    }
  }
  set_unsent(*context.state, send);
  if (paused()) co_return DeferredPass{};

  NetworkResult sent;
  if (send) {
    // Named before the await (g++ 12 and capturing lambda temporaries in a co_await expression).
    std::function<bool()> cancelled = [slot = context.hooks] { return rezavoviv_runtime_cancel_requested(*slot); };
    auto answered = co_await context.steps->send_changes(std::move(cancelled));
    if (!answered) co_return failed(std::move(answered.error()));
    sent = std::move(*answered);
  }
  // A send that is not caught up (a bounded prefix of a larger outbox) leaves changes unsent, whatever
  // the after-receive hook answers.
  const bool send_behind = send && !rezavoviv_send_caught_up(sent);
  if (!send_behind) set_unsent(*context.state, false);
  if (paused()) co_return DeferredPass{};

  auto received = co_await context.steps->receive_changes();
  if (!received) co_return failed(std::move(received.error()));
  auto merged = merge_network_results(std::move(sent), std::move(*received));

  bool unsent = send_behind;
  if (hooks) {
    auto after = co_await hooks->after_receive(*context.pool, merged.receive);
    if (!after) co_return hook_error(after.error());
    if (after->cancelled) co_return DeferredPass{};
    unsent = unsent || after->follow_up;
  }
  if (paused()) co_return DeferredPass{};
  set_unsent(*context.state, unsent);
  co_return FinishedPass{std::move(merged), unsent};
}

}  // namespace rezavoviv_runtime
