#include "listener/stream_loop.hpp"

#include <async/pooled.hpp>
#include <async/select.hpp>
#include <base/log.hpp>

#include "listener/finalize.hpp"
#include "listener/response_times.hpp"

namespace listener {

using tessarin_interface::StreamResponse;

namespace {

async::Task<void> wait_shutdown(ShutdownReceiver& shutdown) { co_await shutdown.wait(); }

}  // namespace

async::Task<std::vector<StreamResponse>> listener_stream_loop(ResponseSource& responses, FinalizeHandle& handle,
                                                             StreamLoopListener& listener, ShutdownReceiver shutdown,
                                                             double time_offset_secs,
                                                             std::uint64_t started_unix_millis) {
  HeldResponse pending_response;  // the response handed over and not yet acknowledged
  std::uint64_t requests = 0;  // responses handed to the listener
  for (;;) {
    // Waiting for an item: the order to finish and the next item, neither first.
    const auto deadline = async::Clock::global().now() + kResponseWait;
    // (The wait takes nothing: an item ready as the order comes stays for the finalize phase.)
    auto stop = wait_shutdown(shutdown);
    auto ready = responses.ready_within(deadline);
    auto woke = co_await async::select_fair(std::move(stop), std::move(ready));
    if (woke.index() == 0) break;
    if (!std::get<1>(woke)) {
      listener.stream_timeout();
      co_return std::vector<StreamResponse>{};
    }
    auto item = responses.take();
    if (!*item) {
      listener.stream_ended();
      co_return std::vector<StreamResponse>{};
    }
    auto& next = **item;
    if (!next) {
      listener.stream_error(std::move(next.error()));
      co_return std::vector<StreamResponse>{};
    }
    auto& response = *next;
    shift_response_times(response, time_offset_secs);
    stamp_started_unix_millis(response, started_unix_millis);
    pending_response = async::make_pooled<std::optional<StreamResponse>>(std::move(response));

    // Awaiting the reply: its outcome first, then the order to finish.
    auto delivered = listener.deliver_held(pending_response, kAckWait);
    auto stop_waiting = wait_shutdown(shutdown);
    auto outcome = co_await async::select(std::move(delivered), std::move(stop_waiting));
    ++requests;
    if (outcome.index() == 1) {
      // The reply wins over the order when both came together: a listener that counted this
      // response as handled before the order does not get it again.
      if (shutdown.acknowledged() >= requests) pending_response.reset();
      break;
    }
    const Delivery delivery = std::get<0>(outcome);
    if (delivery == Delivery::acknowledged) {
      pending_response.reset();
      continue;
    }
    if (delivery == Delivery::timed_out) {
      base::log::warn(kStreamLogTarget, "provider_response_ack_timed_out");
      listener.kill();
      co_return std::vector<StreamResponse>{};
    }
    // A stopping listener fires the order to finish before it drops its queued requests, and refuses
    // new ones from the moment the stop is asked until then: a refused or dropped request followed by
    // the order (within the reply limit) means finish, with the unacknowledged response first.
    if (!shutdown.fired()) {
      auto stop = wait_shutdown(shutdown);
      auto limit = async::sleep(kAckWait);
      (void)co_await async::select(std::move(stop), std::move(limit));
    }
    if (shutdown.fired()) break;
    base::log::warn(kStreamLogTarget, "actor_gone_breaking_stream_loop");
    co_return std::vector<StreamResponse>{};
  }
  std::optional<StreamResponse> unacknowledged;
  if (pending_response) unacknowledged = std::move(*pending_response);
  auto last = co_await finalize_and_collect(std::move(unacknowledged), responses, handle, started_unix_millis,
                                            time_offset_secs);
  co_return last;
}

}  // namespace listener
