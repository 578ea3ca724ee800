#pragma once
// The streamed route of a batch run. One actor per run owns the run's accumulated transcript,
// forwards every event to the run's progress sink and, when it stops, ends the engine's stream task
// and hands the outcome over. The stream driver, inside the engine's task, pulls the provider's
// stream item by item (at most 30 s each), delivers each event and waits for the actor's
// acknowledgement (at most 1 s) before it reads on. `run_batch_actor` is the caller's side.
#include "vaviroru2-core/accumulator.hpp"
#include "vaviroru2-core/errors.hpp"
#include "vaviroru2-core/run_records.hpp"

#include <actor/actor.hpp>
#include <actor/actor_ref.hpp>
#include <async/oneshot.hpp>
#include <tessarin-client/batch_event_stream.hpp>
#include <tessarin-interface/listen_params.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace vaviroru2_core {

inline constexpr async::Duration kStreamItemTimeout = std::chrono::seconds(30);
inline constexpr async::Duration kStreamAckTimeout = std::chrono::seconds(1);
inline constexpr async::Duration kStreamTaskStopWait = std::chrono::seconds(2);

// A slot holding at most one sending end: the first delivery takes it, later ones are dropped; the
// receiver sees the channel closed once the last holder of the slot goes.
template <class T>
class OutcomeNotifier {
 public:
  explicit OutcomeNotifier(async::OneshotSender<T> sender) : sender_(std::move(sender)) {}
  void deliver(T value) {
    std::lock_guard lock(mutex_);
    if (!sender_) return;
    auto sender = std::move(*sender_);
    sender_.reset();
    (void)std::move(sender).send(std::move(value));
  }

 private:
  std::mutex mutex_;
  std::optional<async::OneshotSender<T>> sender_;
};

using StartOutcome = std::expected<void, BatchRunError>;
using CompletionOutcome = std::expected<BatchRunOutput, BatchRunError>;

struct StreamAck {};
namespace progressive_message {
struct StreamEvent {
  std::shared_ptr<tessarin_interface::BatchStreamEvent> event;
  actor::ReplyPort<StreamAck> reply;
};
struct StreamFailed {
  BatchRunError error;
};
struct StreamEnded {};
struct StartFailed {
  BatchRunError error;
};
}  // namespace progressive_message
using ProgressiveBatchMessage =
    std::variant<progressive_message::StreamEvent, progressive_message::StreamFailed, progressive_message::StreamEnded,
                 progressive_message::StartFailed>;
using BatchActorRef = actor::ActorRef<ProgressiveBatchMessage>;

// The stop signal: fired (or dropped) by the actor's stop step.
using StopSender = async::OneshotSender<std::monostate>;
using StopReceiver = async::OneshotReceiver<std::monostate>;

// What the engine's stream task starts from.
struct ProgressiveStartArgs {
  std::string file_path;
  std::string base_url;
  std::string api_key;
  tessarin_interface::ListenParams listen;
  ProgressiveEngine engine = ProgressiveEngine::openai;
  std::string provider;  // the engine's name
  std::string job_id;    // the run's session id
  BatchProgressSinkRef sink;
  std::shared_ptr<OutcomeNotifier<StartOutcome>> start_notifier;
  std::shared_ptr<OutcomeNotifier<CompletionOutcome>> completion_notifier;  // kept by the actor only
};

// The engine's stream task: opens the provider's stream, tells the start notifier, then drives it.
using EngineStreamTask = std::function<async::Task<void>(ProgressiveStartArgs, BatchActorRef, StopReceiver)>;
// Which task runs an engine; the run passes its own (tests pass fakes).
using EngineStreamTasks = std::function<EngineStreamTask(ProgressiveEngine)>;

// Plain send; a refused message is logged ("progressive_actor_message_delivery_failed") and dropped.
void send_to_batch_actor(const BatchActorRef& actor, ProgressiveBatchMessage message, std::string_view operation,
                         std::string_view kind);

// Pulls `stream` to its end, a failure, 30 s of silence or the stop signal, delivering each event.
async::Task<void> drive_progressive_stream(tessarin_client::BatchEventStreamPtr stream, std::string provider,
                                           std::string label, StopReceiver stop, BatchActorRef actor);

// A start that failed: logged once more under `operation`, then told to the run and to the actor.
void reply_progressive_start_failure(const BatchActorRef& actor, OutcomeNotifier<StartOutcome>& start,
                                     const BatchRunError& error, std::string_view operation);
// A start that failed with a client error: classified, logged under `operation`, then replied.
void fail_progressive_start(const BatchActorRef& actor, OutcomeNotifier<StartOutcome>& start,
                            const std::string& provider, const tessarin_client::SttClientError& failure,
                            std::string_view operation);

// Spawns the run's actor (unnamed: several streamed runs may go at once), waits for the stream to
// start, then for the outcome. Dropping the wait stops the actor ("vaviroru2-core: run_batch dropped").
async::Task<std::expected<BatchRunOutput, BatchRunError>> run_batch_actor(ProgressiveStartArgs args,
                                                                          EngineStreamTasks engines);

}  // namespace vaviroru2_core
