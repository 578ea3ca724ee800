#include "ws-client/duplex_loop.hpp"

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/select.hpp"
#include "base/log.hpp"

namespace ws_client {
namespace {

using async::Task;
using Clock = async::Clock;

Task<void> never() {
  async::Notify nobody;
  co_await nobody.notified();
}

// Completes when the response stream fires the signal or drops its sender.
Task<void> end_signalled(async::OneshotReceiver<EndSignal>& end) { (void)co_await end.recv(); }

Task<void> at_or_never(std::optional<async::TimePoint> when) {
  if (!when) co_await never();
  co_await async::sleep_until(*when);
}

Task<std::optional<Message>> outgoing_or_never(OutgoingStream& outgoing, bool open) {
  if (!open) co_await never();
  co_return co_await outgoing.next();
}

Task<std::optional<FinalizeRequest>> finalize_or_never(async::MpscReceiver<FinalizeRequest>& requests, bool open) {
  if (!open) co_await never();
  co_return co_await requests.recv();
}

// Drops the connection once `limit` has passed; a send racing it then fails at once.
Task<void> abort_after(WsSink& sink, std::chrono::nanoseconds limit) {
  co_await async::sleep(limit);
  sink.abort();
}

Task<void> abort_on_end(WsSink& sink, async::OneshotReceiver<EndSignal>& end) {
  co_await end_signalled(end);
  sink.abort();
}

class Loop {
 public:
  Loop(std::shared_ptr<WsSink> sink, std::optional<KeepAlive> keep_alive, async::MpscSender<WsClientError> errors,
       std::unique_ptr<OutgoingStream> outgoing, async::MpscReceiver<FinalizeRequest> finalize_requests,
       async::OneshotReceiver<EndSignal> end)
      : sink_(std::move(sink)),
        keep_alive_(std::move(keep_alive)),
        errors_(std::move(errors)),
        outgoing_(std::move(outgoing)),
        finalize_requests_(std::move(finalize_requests)),
        end_(std::move(end)) {}

  Task<void> run(std::optional<Message> initial) {
    if (initial) {
      auto sent = co_await bounded_send(std::move(*initial));
      if (!sent) {
        report("ws_initial_message_failed: ", sent.error());
        co_return;  // no close frame
      }
    }
    if (!ended_) co_await stream();
    co_await close();
  }

 private:
  enum class Next { loop, grace, close };

  Task<void> stream() {
    auto last_activity = Clock::global().now();
    bool outgoing_ended = false;
    bool finalize_closed = false;
    std::optional<async::TimePoint> end_deadline;
    for (;;) {
      std::optional<async::TimePoint> keep_alive_at;
      if (keep_alive_ && !outgoing_ended) keep_alive_at = last_activity + keep_alive_->interval;
      auto woke = co_await async::select(end_signalled(end_), at_or_never(keep_alive_at),
                                         outgoing_or_never(*outgoing_, !outgoing_ended), at_or_never(end_deadline),
                                         finalize_or_never(finalize_requests_, !finalize_closed));
      Next next = Next::loop;
      switch (woke.index()) {
        case 0: ended_ = true; co_return;
        case 1: {
          Message copy = keep_alive_->message;
          auto sent = co_await bounded_send(std::move(copy));
          if (!sent) {
            report("ws_keepalive_failed: ", sent.error());
            co_return;
          }
          last_activity = Clock::global().now();
          break;
        }
        case 2: {
          auto& item = std::get<2>(woke);
          if (!item) {
            outgoing_ended = true;
            end_deadline = Clock::global().now() + duplex_grace;
            break;
          }
          auto sent = co_await bounded_send(std::move(*item));
          if (!sent) {
            report("ws_send_failed: ", sent.error());
            co_return;
          }
          last_activity = Clock::global().now();
          break;
        }
        case 3: co_return;  // the outgoing stream ended and no finalize request came
        case 4: {
          auto& request = std::get<4>(woke);
          if (!request) {
            finalize_closed = true;
            break;
          }
          auto messages = (*request)();
          for (auto& message : messages) {
            auto sent = co_await bounded_send(std::move(message));
            if (!sent) {
              report("ws_finalize_failed: ", sent.error());
              co_return;
            }
          }
          next = Next::grace;
          break;
        }
      }
      if (next == Next::loop && outgoing_ended && finalize_closed) next = Next::grace;
      if (ended_) co_return;
      if (next == Next::grace) {
        co_await grace();
        co_return;
      }
    }
  }

  Task<void> grace() {
    auto woke = co_await async::select(end_signalled(end_), async::sleep(duplex_grace));
    if (woke.index() == 0) ended_ = true;
  }

  // One send, bounded by the send limit and the end signal; past either the connection is dropped.
  Task<std::expected<void, TransportError>> bounded_send(Message message) {
    if (ended_) {
      auto outcome = co_await async::select(sink_->send(std::move(message)), abort_after(*sink_, duplex_send_limit));
      if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
      closed_ = true;
      co_return std::unexpected(send_timed_out());
    }
    auto outcome = co_await async::select(sink_->send(std::move(message)), abort_after(*sink_, duplex_send_limit),
                                          abort_on_end(*sink_, end_));
    switch (outcome.index()) {
      case 0: co_return std::get<0>(std::move(outcome));
      case 1: closed_ = true; co_return std::unexpected(send_timed_out());
      default:
        ended_ = dropped_ = closed_ = true;
        co_return std::unexpected(TransportError{TransportError::Kind::io, "connection dropped: the response stream ended"});
    }
  }

  static TransportError send_timed_out() {
    return TransportError{TransportError::Kind::timed_out, "the send did not finish within 10 s"};
  }

  Task<void> close() {
    if (closed_) co_return;
    closed_ = true;
    bool finished = false;
    if (ended_) {
      auto outcome = co_await async::select(sink_->close(), abort_after(*sink_, duplex_send_limit));
      finished = outcome.index() == 0;
    } else {
      auto outcome =
          co_await async::select(sink_->close(), abort_after(*sink_, duplex_send_limit), abort_on_end(*sink_, end_));
      finished = outcome.index() == 0;
    }
    if (!finished) sink_->abort();
  }

  // Logs a failed send and hands it to the response stream, unless the send was dropped because that
  // stream had already ended.
  void report(std::string_view prefix, const TransportError& error) {
    if (dropped_) return;
    base::log::error("ws_client::client", prefix.substr(0, prefix.size() - 2),
                     {{"message", std::string(prefix) + error.debug_string()}});
    (void)errors_.try_send(WsClientError{WsClientError::Connection{error}});
  }

  std::shared_ptr<WsSink> sink_;
  std::optional<KeepAlive> keep_alive_;
  async::MpscSender<WsClientError> errors_;
  std::unique_ptr<OutgoingStream> outgoing_;
  async::MpscReceiver<FinalizeRequest> finalize_requests_;
  async::OneshotReceiver<EndSignal> end_;
  bool ended_ = false;   // the response stream has ended
  bool closed_ = false;  // the connection is closed or dropped
  bool dropped_ = false;  // a send was cut short by the end signal
};

}  // namespace

Task<void> ws_duplex_loop(std::optional<Message> initial_message, std::shared_ptr<WsSink> sink,
                          std::optional<KeepAlive> keep_alive, async::MpscSender<WsClientError> errors,
                          std::unique_ptr<OutgoingStream> outgoing,
                          async::MpscReceiver<FinalizeRequest> finalize_requests,
                          async::OneshotReceiver<EndSignal> end_signal) {
  Loop loop(std::move(sink), std::move(keep_alive), std::move(errors), std::move(outgoing),
            std::move(finalize_requests), std::move(end_signal));
  co_await loop.run(std::move(initial_message));
  // The loop releases the sink (the socket stays open while the response stream reads), then closes the
  // error channel, and drops what is still queued for it.
}

}  // namespace ws_client
