#include "ws-client/duplex_loop.hpp"

#include <array>
#include <cstdint>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/task.hpp"
#include "base/log.hpp"

namespace ws_client {

async::Task<std::optional<OutgoingMessage>> OutgoingStream::next_outgoing() {
  auto message = co_await next();
  if (!message) co_return std::nullopt;
  OutgoingMessage outgoing{std::move(*message), {}};
  co_return outgoing;
}

namespace {

using async::Task;
using Clock = async::Clock;

// The send or close in progress, for the watchers that may cut it short.
struct Operation {
  async::TimePoint started;
  bool bounded_by_end = false;  // the response stream's end drops the connection
  bool timed_out = false;       // cut short by the send limit
  bool cut_by_end = false;      // cut short by the response stream's end
};

// The loop's wake-up by its helpers, which run on the loop's strand. A helper's notify() resumes the
// waiting loop at once, in the helper's own turn on the strand, and the loop runs up to its next wait:
// an outgoing item goes from the reader's turn straight into the loop's send, without a second turn of
// the strand for the loop. A notify() while the loop is not waiting keeps one permit for its next
// wait(), as async::Notify does. Only the strand uses it (the task's cancellation is emitted there too),
// so it needs no lock; a waiting loop whose task is cancelled resumes with operation_aborted.
class LoopWake {
 public:
  LoopWake() = default;
  LoopWake(const LoopWake&) = delete;
  LoopWake& operator=(const LoopWake&) = delete;

  Task<void> wait() {
    if (std::exchange(permit_, false)) co_return;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [this](Handler handler) { park(std::move(handler)); }, boost::asio::use_awaitable);
  }

  void notify() {
    if (!waiting_) {
      permit_ = true;
      return;
    }
    Handler handler = std::move(*waiting_);
    waiting_.reset();
    const auto executor = boost::asio::get_associated_executor(handler);
    const auto* strand = executor.target<async::Strand>();
    if (strand && strand->running_in_this_thread()) {
      handler(boost::system::error_code{});  // runs the loop here, up to its next wait
    } else {
      post(std::move(handler), {});
    }
  }

 private:
  using Handler =
      boost::asio::async_result<boost::asio::use_awaitable_t<>, void(boost::system::error_code)>::handler_type;

  void park(Handler handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([this](boost::asio::cancellation_type type) {
        if (type == boost::asio::cancellation_type::none || !waiting_) return;
        Handler cancelled = std::move(*waiting_);
        waiting_.reset();
        post(std::move(cancelled), boost::asio::error::operation_aborted);
      });
    }
    waiting_.emplace(std::move(handler));
  }

  static void post(Handler handler, boost::system::error_code ec) {
    const auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(executor, [handler = std::move(handler), ec]() mutable { handler(ec); });
  }

  std::optional<Handler> waiting_;
  bool permit_ = false;
};

// What the loop shares with its helper tasks. The loop and the helpers run on the loop's strand, so
// none of it needs a lock. The helpers wake the loop through `wake`; the loop looks at what changed.
struct Shared {
  explicit Shared(std::shared_ptr<WsSink> s) : sink(std::move(s)) {}

  std::shared_ptr<WsSink> sink;
  LoopWake wake;

  // Set by the end watcher: the response stream fired its signal or dropped its sender.
  bool end_seen = false;
  // The outgoing reader's next item (nullopt inside: the stream's end), at most one at a time.
  std::optional<std::optional<OutgoingMessage>> parked;
  async::Notify parked_taken;
  // The finalize watcher's first request (nullopt inside: the channel closed without one).
  std::optional<std::optional<FinalizeRequest>> finalize;

  // The earliest time the loop waits for (keep-alive, the outgoing end's deadline, the grace), or none.
  std::optional<async::TimePoint> deadline;
  std::optional<async::TimePoint> timer_sleeps_until;
  std::uint64_t timer_generation = 0;
  bool timer_fired = false;
  async::Notify timer_rearm;

  std::optional<Operation> operation;
  // The send limit's watcher waits for the next operation to start.
  bool limit_idle = false;
  async::Notify operation_started;
};

// Keeps the outgoing stream read ahead by one item while the loop sends.
Task<void> read_outgoing(std::shared_ptr<Shared> shared, std::unique_ptr<OutgoingStream> outgoing) {
  for (;;) {
    auto item = co_await outgoing->next_outgoing();
    const bool last = !item;
    while (shared->parked) co_await shared->parked_taken.notified();
    shared->parked.emplace(std::move(item));
    shared->wake.notify();
    if (last) co_return;
  }
}

Task<void> watch_finalize(std::shared_ptr<Shared> shared, async::MpscReceiver<FinalizeRequest> requests) {
  auto request = co_await requests.recv();  // only the first request is ever called
  shared->finalize.emplace(std::move(request));
  shared->wake.notify();
}

// Marks the end and drops the connection under a send or close it bounds.
Task<void> watch_end(std::shared_ptr<Shared> shared, async::OneshotReceiver<EndSignal> end) {
  (void)co_await end.recv();
  shared->end_seen = true;
  if (shared->operation && shared->operation->bounded_by_end && !shared->operation->cut_by_end) {
    shared->operation->cut_by_end = true;
    shared->sink->abort();
  }
  shared->wake.notify();
}

// Wakes the loop once its deadline has come. A deadline that moved on meanwhile (the loop sent something)
// is slept to again, so the timer wakes at most once per deadline, not once per message. A deadline
// earlier than the one it sleeps to (the outgoing end's or the grace's, before a long keep-alive) makes
// the loop start a timer afresh.
Task<void> run_timer(std::shared_ptr<Shared> shared, std::uint64_t generation) {
  for (;;) {
    if (generation != shared->timer_generation) co_return;  // started afresh
    if (!shared->deadline) {
      co_await shared->timer_rearm.notified();
      continue;
    }
    const auto deadline = *shared->deadline;
    if (Clock::global().now() < deadline) {
      shared->timer_sleeps_until = deadline;
      co_await async::sleep_until(deadline);
      if (generation == shared->timer_generation) shared->timer_sleeps_until.reset();
      continue;
    }
    shared->timer_fired = true;
    shared->wake.notify();
    co_await shared->timer_rearm.notified();  // once the loop has looked
  }
}

// Drops the connection once a send or close has taken longer than the limit. It sleeps to each
// operation's limit and, once that has passed or no operation is under way, waits for the next one to
// start: it wakes about once per limit, not per operation.
Task<void> watch_send_limit(std::shared_ptr<Shared> shared) {
  for (;;) {
    auto& operation = shared->operation;
    const auto now = Clock::global().now();
    if (operation && now < operation->started + duplex_send_limit) {
      co_await async::sleep_until(operation->started + duplex_send_limit);
      continue;
    }
    if (operation && !operation->timed_out && !operation->cut_by_end) {
      operation->timed_out = true;
      shared->sink->abort();
    }
    shared->limit_idle = true;
    co_await shared->operation_started.notified();
  }
}

class Loop {
 public:
  Loop(std::shared_ptr<WsSink> sink, std::optional<KeepAlive> keep_alive, async::MpscSender<WsClientError> errors)
      : shared_(std::make_shared<Shared>(std::move(sink))),
        keep_alive_(std::move(keep_alive)),
        errors_(std::move(errors)) {}

  Task<void> run(std::optional<Message> initial, std::unique_ptr<OutgoingStream> outgoing,
                 async::MpscReceiver<FinalizeRequest> finalize_requests, async::OneshotReceiver<EndSignal> end) {
    // The helpers share this task's strand. Each wait of the loop is then one wake-up of its own, not a
    // race of spawned branches per message.
    const auto strand = co_await boost::asio::this_coro::executor;
    strand_ = strand;
    timer_ = async::spawn(strand, run_timer(shared_, shared_->timer_generation));
    std::array<async::JoinHandle<void>, 4> helpers{
        async::spawn(strand, watch_end(shared_, std::move(end))),
        async::spawn(strand, watch_send_limit(shared_)),
        async::spawn(strand, read_outgoing(shared_, std::move(outgoing))),
        async::spawn(strand, watch_finalize(shared_, std::move(finalize_requests)))};
    co_await send_and_close(std::move(initial));
    // The outgoing stream, the finalize and end receivers go with the helpers, before the error channel.
    timer_.cancel();
    for (auto& helper : helpers) helper.cancel();
    (void)co_await timer_.join();
    for (auto& helper : helpers) (void)co_await helper.join();
  }

 private:
  enum class Next { loop, grace };

  Task<void> send_and_close(std::optional<Message> initial) {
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

  // Waits until a helper has something for the loop or `deadline` has come.
  Task<void> wait(std::optional<async::TimePoint> deadline) {
    auto& s = *shared_;
    const bool had_deadline = s.deadline.has_value();
    s.deadline = deadline;
    if (deadline && s.timer_sleeps_until && *deadline < *s.timer_sleeps_until) {
      s.timer_sleeps_until.reset();
      s.timer_fired = false;
      timer_ = async::spawn(strand_, run_timer(shared_, ++s.timer_generation));  // the one asleep is cancelled
    } else if (s.timer_fired) {
      s.timer_fired = false;
      s.timer_rearm.notify_one();
    } else if (deadline && !had_deadline) {
      s.timer_rearm.notify_one();
    }
    co_await s.wake.wait();
  }

  bool due(const std::optional<async::TimePoint>& at) const { return at && Clock::global().now() >= *at; }

  // In each round the first of these that is ready goes: the end signal, the keep-alive, an outgoing
  // item, the outgoing end's deadline, a finalize request. A finalize request waits for the outgoing
  // stream to end (at most duplex_finalize_wait), so that every message queued before it was asked
  // for is sent before the messages that end the audio.
  Task<void> stream() {
    auto& s = *shared_;
    auto last_activity = Clock::global().now();
    bool outgoing_ended = false;
    bool finalize_closed = false;
    std::optional<async::TimePoint> end_deadline;
    std::optional<async::TimePoint> finalize_due;  // a finalize request waits for the outgoing end until then
    for (;;) {
      std::optional<async::TimePoint> keep_alive_at;
      if (keep_alive_ && !outgoing_ended) keep_alive_at = last_activity + keep_alive_->interval;
      const bool finalize_pending = s.finalize && !finalize_closed;
      if (finalize_pending && !finalize_due) finalize_due = Clock::global().now() + duplex_finalize_wait;
      Next next = Next::loop;
      if (s.end_seen) {
        ended_ = true;
        co_return;
      } else if (due(keep_alive_at)) {
        Message copy = keep_alive_->message;
        auto sent = co_await bounded_send(std::move(copy));
        if (!sent) {
          report("ws_keepalive_failed: ", sent.error());
          co_return;
        }
        last_activity = Clock::global().now();
      } else if (s.parked && !outgoing_ended) {
        auto item = std::move(*s.parked);
        s.parked.reset();
        s.parked_taken.notify_one();
        if (!item) {
          outgoing_ended = true;
          end_deadline = Clock::global().now() + duplex_grace;
        } else {
          auto sent = co_await bounded_send(std::move(item->message));
          item->after_write.run();  // the send is over, whatever its outcome
          if (!sent) {
            report("ws_send_failed: ", sent.error());
            co_return;
          }
          last_activity = Clock::global().now();
        }
      } else if (due(end_deadline)) {
        co_return;  // the outgoing stream ended and no finalize request came
      } else if (finalize_pending && (outgoing_ended || !*s.finalize || due(finalize_due))) {
        auto request = std::move(*s.finalize);
        s.finalize.reset();
        if (!request) {
          finalize_closed = true;
        } else {
          if (!outgoing_ended) base::log::warn("ws_client::client", "ws_finalize_before_outgoing_end");
          auto messages = (*request)();
          for (auto& message : messages) {
            auto sent = co_await bounded_send(std::move(message));
            if (!sent) {
              report("ws_finalize_failed: ", sent.error());
              co_return;
            }
          }
          next = Next::grace;
        }
      } else {
        std::optional<async::TimePoint> deadline = keep_alive_at;
        for (const auto& at : {end_deadline, finalize_pending ? finalize_due : std::nullopt}) {
          if (at && (!deadline || *at < *deadline)) deadline = at;
        }
        co_await wait(deadline);
        continue;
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
    const auto until = Clock::global().now() + duplex_grace;
    for (;;) {
      if (shared_->end_seen) {
        ended_ = true;
        co_return;
      }
      if (due(until)) co_return;
      co_await wait(until);
    }
  }

  // Runs `operation` (a send or the close) bounded by the send limit and, unless the response stream has
  // ended, by its end signal; past either the connection is dropped. Gives what cut it short.
  template <class Start>
  Task<std::pair<std::expected<void, TransportError>, Operation>> bounded(Start start) {
    auto& s = *shared_;
    s.operation = Operation{Clock::global().now(), !ended_};
    if (s.limit_idle) {
      s.limit_idle = false;
      s.operation_started.notify_one();
    }
    if (s.operation->bounded_by_end && s.end_seen) {
      // The end came while the loop was busy: the operation is cut short as it starts.
      s.operation->cut_by_end = true;
      s.sink->abort();
    }
    auto outcome = co_await start();
    auto operation = *s.operation;
    s.operation.reset();
    co_return std::pair{std::move(outcome), operation};
  }

  // One send, bounded by the send limit and the end signal; past either the connection is dropped.
  Task<std::expected<void, TransportError>> bounded_send(Message message) {
    auto sink = shared_->sink;
    auto start = [&] { return sink->send(std::move(message)); };
    auto [sent, operation] = co_await bounded(start);
    if (operation.timed_out) {
      closed_ = true;
      co_return std::unexpected(send_timed_out());
    }
    if (operation.cut_by_end) {
      ended_ = dropped_ = closed_ = true;
      co_return std::unexpected(TransportError{TransportError::Kind::io, "connection dropped: the response stream ended"});
    }
    co_return sent;
  }

  static TransportError send_timed_out() {
    return TransportError{TransportError::Kind::timed_out, "the send did not finish within 10 s"};
  }

  Task<void> close() {
    if (closed_) co_return;
    closed_ = true;
    auto sink = shared_->sink;
    auto start = [&] { return sink->close(); };
    auto [closed, operation] = co_await bounded(start);
    if (operation.timed_out || operation.cut_by_end) sink->abort();
  }

  // Logs a failed send and hands it to the response stream, unless the send was dropped because that
  // stream had already ended.
  void report(std::string_view prefix, const TransportError& error) {
    if (dropped_) return;
    base::log::error("ws_client::client", prefix.substr(0, prefix.size() - 2),
                     {{"message", std::string(prefix) + error.debug_string()}});
    (void)errors_.try_send(WsClientError{WsClientError::Connection{error}});
  }

  std::shared_ptr<Shared> shared_;
  async::Executor strand_;
  async::JoinHandle<void> timer_;
  std::optional<KeepAlive> keep_alive_;
  async::MpscSender<WsClientError> errors_;
  bool ended_ = false;   // the loop has seen the response stream's end
  bool closed_ = false;  // the connection is closed or dropped
  bool dropped_ = false;  // a send was cut short by the end signal
};

}  // namespace

Task<void> ws_duplex_loop(std::optional<Message> initial_message, std::shared_ptr<WsSink> sink,
                          std::optional<KeepAlive> keep_alive, async::MpscSender<WsClientError> errors,
                          std::unique_ptr<OutgoingStream> outgoing,
                          async::MpscReceiver<FinalizeRequest> finalize_requests,
                          async::OneshotReceiver<EndSignal> end_signal) {
  Loop loop(std::move(sink), std::move(keep_alive), std::move(errors));
  co_await loop.run(std::move(initial_message), std::move(outgoing), std::move(finalize_requests),
                    std::move(end_signal));
  // The loop releases the sink (the socket stays open while the response stream reads), then closes the
  // error channel, and drops what is still queued for it.
}

}  // namespace ws_client
