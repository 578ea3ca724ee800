#include "vaviroru2-core/progressive_actor.hpp"

#include <actor/spawn.hpp>
#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <base/log.hpp>

namespace vaviroru2_core {

using namespace tessarin_interface;
namespace msg = progressive_message;

namespace {

struct ProgressiveBatchState {
  std::optional<StopSender> stop_signal;
  StreamAccumulator accumulator;
  std::string job_id;
  std::optional<CompletionOutcome> outcome;
  BatchProgressSinkRef sink;
  std::optional<async::JoinHandle<void>> stream_task;
  std::optional<async::OneshotReceiver<std::monostate>> stream_done;
  std::shared_ptr<OutcomeNotifier<CompletionOutcome>> completion;
};

struct ActorArgs {
  ProgressiveStartArgs start;
  EngineStreamTask task;
};

async::Task<void> run_stream_task(EngineStreamTask task, ProgressiveStartArgs args, BatchActorRef self,
                                  StopReceiver stop, async::OneshotSender<std::monostate> done) {
  auto running = task(std::move(args), std::move(self), std::move(stop));
  co_await std::move(running);
  (void)std::move(done).send(std::monostate{});
}

class ProgressiveBatchActor : public actor::Actor<ProgressiveBatchMessage, ProgressiveBatchState, ActorArgs> {
 public:
  async::Task<actor::Result<ProgressiveBatchState>> on_start(BatchActorRef self, ActorArgs args) override {
    ProgressiveBatchState state;
    auto [stop_tx, stop_rx] = async::oneshot<std::monostate>();
    auto [done_tx, done_rx] = async::oneshot<std::monostate>();
    state.stop_signal.emplace(std::move(stop_tx));
    state.stream_done.emplace(std::move(done_rx));
    state.job_id = args.start.job_id;
    state.sink = args.start.sink;
    // Only the actor holds the completion notifier: when it is killed the run sees it go.
    state.completion = std::move(args.start.completion_notifier);
    auto task = run_stream_task(std::move(args.task), std::move(args.start), self, std::move(stop_rx),
                                std::move(done_tx));
    state.stream_task.emplace(async::spawn(std::move(task)));
    co_return state;
  }

  async::Task<actor::Result<>> handle(BatchActorRef self, ProgressiveBatchMessage message,
                                      ProgressiveBatchState& state) override {
    if (auto* event = std::get_if<msg::StreamEvent>(&message)) {
      base::log::info(kBatchLogTarget, "batch stream response received");
      state.accumulator.push(*event->event);
      if (state.sink) state.sink->emit(state.job_id, *event->event);
      (void)std::move(event->reply).send(StreamAck{});
    } else if (auto* failed = std::get_if<msg::StreamFailed>(&message)) {
      report_batch_operation_failure("progressive_stream", failed->error.to_string());
      state.outcome = std::unexpected(failed->error);
      self.stop();
    } else if (std::holds_alternative<msg::StreamEnded>(message)) {
      base::log::info(kBatchLogTarget, "batch_stream_ended");
      auto taken = std::exchange(state.accumulator, StreamAccumulator{});
      state.outcome = std::move(taken).finish(state.job_id);
      self.stop();
    } else {
      auto& start_failed = std::get<msg::StartFailed>(message);
      report_batch_operation_failure("progressive_stream_start", start_failed.error.to_string());
      state.outcome = std::unexpected(start_failed.error);
      self.stop("batch_stream_start_failed");
    }
    co_return actor::Result<>{};
  }

  async::Task<actor::Result<>> on_stop(BatchActorRef, ProgressiveBatchState& state) override {
    if (state.stop_signal) {
      auto signal = std::move(*state.stop_signal);
      state.stop_signal.reset();
      (void)std::move(signal).send(std::monostate{});
    }
    if (state.stream_task) {
      auto done = state.stream_done->recv();
      auto ended = co_await async::timeout(kStreamTaskStopWait, std::move(done));
      if (!ended) {
        base::log::warn(kBatchLogTarget, "progressive_batch_stream_task_shutdown_timed_out");
        state.stream_task->cancel();
        (void)co_await state.stream_task->join();
      }
    }
    auto outcome = state.outcome ? std::move(*state.outcome)
                                 : CompletionOutcome(std::unexpected(BatchRunError::of(
                                       BatchRunError::Kind::ProgressiveStoppedWithoutCompletionSignal)));
    state.outcome.reset();
    if (state.completion) state.completion->deliver(std::move(outcome));
    co_return actor::Result<>{};
  }
};

void debug_line(const std::string& label, std::string_view text) {
  base::log::debug(kBatchLogTarget, label + std::string(text));
}

// Stops the run's actor when the caller's wait goes away before the actor ended.
struct ActorStopGuard {
  BatchActorRef actor;
  ~ActorStopGuard() {
    if (!actor.is_stopped()) actor.stop("vaviroru2-core: run_batch dropped");
  }
};

}  // namespace

void send_to_batch_actor(const BatchActorRef& actor, ProgressiveBatchMessage message, std::string_view operation,
                         std::string_view kind) {
  if (actor.cast(std::move(message))) return;
  base::log::error(kBatchLogTarget, "progressive_actor_message_delivery_failed",
                   {{"corvane.operation", operation}, {"message.kind", kind}});
}

async::Task<void> drive_progressive_stream(tessarin_client::BatchEventStreamPtr stream, std::string provider,
                                           std::string label, StopReceiver stop, BatchActorRef actor) {
  using Kind = BatchRunError::Kind;
  std::uint32_t responses = 0;
  for (;;) {
    base::log::debug(kBatchLogTarget, label + ": waiting for next item", {{"received", responses}});
    auto stop_wait = stop.recv();
    // The timer starts first, so an item due exactly at the limit is too late.
    auto limit = async::sleep(kStreamItemTimeout);
    auto pulled = stream->next();
    auto item_wait = async::select(std::move(limit), std::move(pulled));
    auto first = co_await async::select_fair(std::move(stop_wait), std::move(item_wait));
    if (first.index() == 0) {
      base::log::info(kBatchLogTarget, label + ": shutdown");
      co_return;
    }
    debug_line(label, ": received result");
    auto& raced = std::get<1>(first);
    if (raced.index() == 0) {
      base::log::warn(kBatchLogTarget, label + " timeout", {{"received", responses}});
      send_to_batch_actor(actor, msg::StreamFailed{BatchRunError::of(Kind::ProgressiveStreamTimeout)}, label,
                          "timeout error");
      break;
    }
    auto& next = std::get<1>(raced);
    if (!next) {
      base::log::error(kBatchLogTarget, label + " ended without completion signal", {{"received", responses}});
      send_to_batch_actor(actor, msg::StreamFailed{BatchRunError::of(Kind::ProgressiveStoppedWithoutCompletionSignal)},
                          label, "stream error");
      break;
    }
    auto& item = *next;
    if (!item) {
      const auto text = item.error().debug_string();
      auto user = classify_batch_error_message(text, provider);
      report_batch_operation_failure(label, text);
      send_to_batch_actor(actor,
                          msg::StreamFailed{BatchRunError::with_message(Kind::ProgressiveStreamError, provider,
                                                                        std::move(user))},
                          label, "stream error");
      break;
    }
    ++responses;
    const bool completes = std::holds_alternative<batch_stream_event::Terminal>(*item) ||
                           std::holds_alternative<batch_stream_event::Result>(*item);
    base::log::info(kBatchLogTarget, label + ": response",
                    {{"response", responses},
                     {"result", std::holds_alternative<batch_stream_event::Result>(*item)}});
    if (const auto* error = std::get_if<batch_stream_event::Error>(&*item)) {
      report_batch_operation_failure(label, error->error_message);
      auto user = classify_batch_error_message(error->error_message, error->provider);
      send_to_batch_actor(actor,
                          msg::StreamFailed{BatchRunError::with_message(Kind::ProgressiveStreamError, error->provider,
                                                                        std::move(user))},
                          label, "stream error");
      break;
    }
    auto event = std::make_shared<BatchStreamEvent>(std::move(*item));
    auto deliver = actor.call<StreamAck>(
        [event](actor::ReplyPort<StreamAck> port) {
          return ProgressiveBatchMessage{msg::StreamEvent{event, std::move(port)}};
        },
        kStreamAckTimeout);
    auto stop_during = stop.recv();
    auto delivered = co_await async::select(std::move(stop_during), std::move(deliver));
    if (delivered.index() == 0) {
      base::log::info(kBatchLogTarget, label + ": shutdown while delivering response");
      co_return;
    }
    auto& ack = std::get<1>(delivered);
    if (!ack) {
      if (ack.error().kind == actor::MessagingError::Kind::timed_out) {
        base::log::warn(kBatchLogTarget, label + ": provider response acknowledgement timed out");
        actor.kill();
      } else {
        base::log::warn(kBatchLogTarget, label + ": batch actor stopped while delivering response");
      }
      co_return;
    }
    if (completes) {
      send_to_batch_actor(actor, msg::StreamEnded{}, label, "stream ended");
      break;
    }
  }
  base::log::info(kBatchLogTarget, label + ": processing loop exited");
}

void reply_progressive_start_failure(const BatchActorRef& actor, OutcomeNotifier<StartOutcome>& start,
                                     const BatchRunError& error, std::string_view operation) {
  report_batch_operation_failure(operation, error.to_string());
  start.deliver(std::unexpected(error));
  send_to_batch_actor(actor, msg::StartFailed{error}, operation, "start failed");
}

void fail_progressive_start(const BatchActorRef& actor, OutcomeNotifier<StartOutcome>& start,
                            const std::string& provider, const tessarin_client::SttClientError& failure,
                            std::string_view operation) {
  const auto text = failure.debug_string();
  auto error = BatchRunError::with_message(BatchRunError::Kind::ProgressiveStartFailed, provider,
                                           classify_batch_error_message(text, provider));
  report_batch_operation_failure(operation, text);
  reply_progressive_start_failure(actor, start, error, operation);
}

async::Task<std::expected<BatchRunOutput, BatchRunError>> run_batch_actor(ProgressiveStartArgs args,
                                                                          EngineStreamTasks engines) {
  using Kind = BatchRunError::Kind;
  auto [start_tx, start_rx] = async::oneshot<StartOutcome>();
  auto [done_tx, done_rx] = async::oneshot<CompletionOutcome>();
  args.start_notifier = std::make_shared<OutcomeNotifier<StartOutcome>>(std::move(start_tx));
  args.completion_notifier = std::make_shared<OutcomeNotifier<CompletionOutcome>>(std::move(done_tx));
  const std::string provider = args.provider;
  auto task = engines(args.engine);
  ActorArgs actor_args{std::move(args), std::move(task)};
  std::optional<std::string> unnamed;
  auto spawning = actor::spawn(std::move(unnamed), ProgressiveBatchActor{}, std::move(actor_args));
  auto spawned = co_await std::move(spawning);
  if (!spawned) {
    const auto text = spawned.error().to_string();
    report_batch_operation_failure("progressive_actor_spawn", text);
    co_return std::unexpected(
        BatchRunError::with_message(Kind::ProgressiveActorSpawnFailed, provider, classify_batch_error_message(text)));
  }
  base::log::info(kBatchLogTarget, "batch actor spawned successfully");
  ActorStopGuard guard{spawned->actor};

  auto started = co_await start_rx.recv();
  if (!started) {
    base::log::error(kBatchLogTarget, "batch actor start notifier dropped before reporting result");
    co_return std::unexpected(BatchRunError::of(Kind::ProgressiveStartCancelled));
  }
  if (!*started) {
    report_batch_operation_failure("progressive_actor_start", started->error().to_string());
    co_return std::unexpected(std::move(started->error()));
  }
  auto finished = co_await done_rx.recv();
  if (!finished) co_return std::unexpected(BatchRunError::of(Kind::ProgressiveFinishedWithoutStatus));
  co_return std::move(*finished);
}

}  // namespace vaviroru2_core
