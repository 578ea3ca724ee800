#include "listener/listener_actor.hpp"

#include <actor/spawn.hpp>
#include <async/pooled.hpp>
#include <base/log.hpp>
#include <transcript/ingest.hpp>

#include "listener/classify.hpp"

namespace listener {

using listener_core::ListenerAudioAck;
using tessarin_interface::StreamResponse;

namespace {

class DroppingSink final : public TranscriptSink {
 public:
  void emit_transcript_delta(const std::string&, transcript::TranscriptDelta) override {}
  void emit_segment_delta(const std::string&, transcript::LiveTranscriptSegmentDelta) override {}
  void emit_connection_error(const std::string&, std::string) override {}
};

void stop_with_degraded(const ListenerRef& self, const DegradedError& error) { self.stop(error.to_json()); }

// The request's own string: the provider's client sends the bytes the source made.
tessarin_client::AudioChunk chunk_of(const listener_core::SharedPcm& pcm) {
  if (pcm.shared()) return pcm.shared();
  return std::make_shared<const std::string>();
}

template <class T>
ListenerAudioAck try_queue(const async::MpscSender<T>& sender, T item) {
  auto sent = sender.try_send(std::move(item));
  if (sent) return ListenerAudioAck::Accepted;
  return sent.error().kind == async::TrySendError<T>::Kind::full ? ListenerAudioAck::Backpressure
                                                                  : ListenerAudioAck::ChannelClosed;
}

void after_audio(const ListenerRef& self, ListenerState& state, ListenerAudioAck ack, std::uint64_t active) {
  if (ack == ListenerAudioAck::Accepted) {
    if (state.watchdog.check(async::Clock::global().now(), active)) stop_with_degraded(self, stalled());
  } else if (ack == ListenerAudioAck::ChannelClosed) {
    stop_with_degraded(self, audio_channel_lost());
  }
}

std::optional<DegradedError> on_response(ListenerState& state, StreamResponse response) {
  ResponseContext context{state.args.session_id, state.channel_mode, state.transcript, state.watchdog, *state.sink};
  return handle_stream_response(context, std::move(response), async::Clock::global().now());
}

// The response out of the stream task's hold, which is left empty: handled, it is not finalized again.
StreamResponse take_held(std::optional<StreamResponse>& held) {
  StreamResponse response = std::move(*held);
  held.reset();
  return response;
}

std::string code_text(const tessarin_interface::ErrorResponse& error) {
  return error.error_code ? std::to_string(*error.error_code) : std::string("unknown");
}

}  // namespace

ChannelMode channel_mode_of(const ListenerArgs& args) {
  return args.onboarding ? ChannelMode::SpeakerOnly : ChannelMode::MicAndSpeaker;
}

std::shared_ptr<LiveTranscriptSlot> live_transcript_slot(const ListenerArgs& args) {
  if (!args.listener_shared) return std::make_shared<LiveTranscriptSlot>();
  auto& shared = *args.listener_shared;
  std::lock_guard lock(shared.mutex);
  if (!shared.carried) shared.carried = std::make_shared<LiveTranscriptSlot>();
  return std::static_pointer_cast<LiveTranscriptSlot>(shared.carried);
}

async::Task<actor::Result<ListenerState>> ListenerActor::on_start(ListenerRef self, ListenerStartArgs start) {
  using listener_core::ProgressEvent;
  const auto runtime = start.args.runtime;
  if (runtime) runtime->runtime_emit_progress({ProgressEvent::Kind::connecting, start.args.session_id, {}, {}});
  auto args_copy = start.args;
  auto started = co_await start.start_stream(std::move(args_copy), self);
  if (!started) co_return std::unexpected(actor::Error(std::move(started.error())));
  auto& handles = *started;
  if (runtime) {
    runtime->runtime_emit_progress({ProgressEvent::Kind::connected, start.args.session_id, {}, handles.adapter_name});
  }

  ListenerState state;
  state.args = std::move(start.args);
  state.sink = start.sink ? start.sink(state.args) : nullptr;
  if (!state.sink) state.sink = std::make_shared<DroppingSink>();
  state.slot = live_transcript_slot(state.args);
  state.channel_mode = channel_mode_of(state.args);
  state.transcript = prepare_live_transcript(*state.slot, handles.adapter_name, {}, *state.sink, state.args.session_id);
  state.watchdog = StallWatchdog::for_adapter(handles.adapter_name, async::Clock::global().now());
  state.audio_tx.emplace(std::move(handles.audio));
  state.shutdown_tx.emplace(std::move(handles.shutdown_tx));
  state.stream_task.emplace(std::move(handles.stream_task));
  co_return state;
}

async::Task<actor::Result<>> ListenerActor::handle(ListenerRef self, ListenerMsg message, ListenerState& state) {
  using namespace listener_core;
  if (auto* audio = std::get_if<ListenerAudio>(&message)) {
    const auto active = active_sample_count(audio->audio.bytes());
    auto ack = ListenerAudioAck::ModeMismatch;
    if (auto* single = state.audio_tx ? std::get_if<0>(&*state.audio_tx) : nullptr) {
      ack = try_queue(*single, tessarin_client::SingleItem(chunk_of(audio->audio)));
    }
    (void)std::move(audio->reply).send(ack);
    after_audio(self, state, ack, active);
  } else if (auto* dual = std::get_if<ListenerDualAudio>(&message)) {
    const auto active = active_sample_count(dual->mic.bytes(), dual->speaker.bytes());
    auto ack = ListenerAudioAck::ModeMismatch;
    if (auto* sender = state.audio_tx ? std::get_if<1>(&*state.audio_tx) : nullptr) {
      // Its after-write notice goes on with the pair, to run once the provider's write of it is over.
      tessarin_client::AudioPair pair{chunk_of(dual->mic), chunk_of(dual->speaker), std::move(dual->after_write)};
      ack = try_queue(*sender, tessarin_client::DualItem(std::move(pair)));
    }
    (void)std::move(dual->reply).send(ack);
    after_audio(self, state, ack, active);
  } else if (auto* update = std::get_if<ListenerConfigUpdate>(&message)) {
    state.args.languages = std::move(update->languages);
    state.args.participant_human_ids = std::move(update->participant_human_ids);
    state.args.self_human_id = std::move(update->self_human_id);
    state.args.speaker_assignments = std::move(update->speaker_assignments);
    auto assignments = state.transcript.segments.assignments;
    if (auto segments = reassign_live_speakers(state.transcript, std::move(assignments))) {
      state.sink->emit_segment_delta(state.args.session_id, std::move(*segments));
    }
  } else if (auto* response = std::get_if<ListenStreamResponse>(&message)) {
    auto degraded = on_response(state, take_held(*response->response));
    if (state.shutdown_tx) state.shutdown_tx->note_acknowledged();
    (void)std::move(response->reply).send(std::monostate{});
    if (degraded) stop_with_degraded(self, *degraded);
  } else if (auto* error = std::get_if<ListenStreamError>(&message)) {
    base::log::info(kListenerLogTarget, "listen_stream_error", {{"message", "listen_stream_error: " + error->message}});
    stop_with_degraded(self, stream_failed(std::move(error->message)));
  } else if (std::holds_alternative<ListenStreamEnded>(message)) {
    base::log::info(kListenerLogTarget, "listen_stream_ended", {{"message", "listen_stream_ended"}});
    stop_with_degraded(self, stream_ended());
  } else if (std::holds_alternative<ListenStreamTimeout>(message)) {
    base::log::info(kListenerLogTarget, "listen_stream_timeout",
                    {{"message", "listen_stream_timeout: " + async::Elapsed{}.to_string()}});
    stop_with_degraded(self, stream_timed_out());
  }
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> ListenerActor::handle_supervision(ListenerRef self, actor::SupervisionEvent event,
                                                               ListenerState&) {
  base::log::info(kListenerLogTarget, "supervisor_event", {{"message", "supervisor_event: " + event.to_string()}});
  if (event.kind == actor::SupervisionEvent::Kind::failed) self.stop();
  co_return actor::Result<>{};
}

void ListenerActor::on_stop_taken(ListenerRef, ListenerState& state) {
  // The audio ends first: the provider's client sends every frame already queued, then the messages
  // that end the audio, which it holds back until the audio channel has ended.
  state.audio_tx.reset();
  // Before the queued messages are dropped: the stream task then reads a dropped reply as the order
  // to finish, not as a vanished listener.
  if (state.shutdown_tx) {
    state.shutdown_tx->fire();
    state.shutdown_tx.reset();
    state.shutdown_fired = true;
  }
}

async::Task<actor::Result<>> ListenerActor::on_stop(ListenerRef self, ListenerState& state) {
  on_stop_taken(self, state);
  std::vector<StreamResponse> last;
  if (state.shutdown_fired && state.stream_task) {
    auto join = state.stream_task->join();
    auto joined = co_await async::timeout(kStreamTaskStopLimit, std::move(join));
    if (!joined) {
      base::log::warn(kListenerLogTarget, "listener_stream_task_shutdown_timed_out",
                      {{"message", "listener_stream_task_shutdown_timed_out"}});
      state.stream_task->cancel();
    } else if (!*joined) {
      base::log::warn(kListenerLogTarget, "listener_stream_task_join_failed",
                      {{"message", "listener_stream_task_join_failed"}, {"error.message", joined->error().to_string()}});
    } else {
      for (auto& response : **joined) {
        if (const auto* error = std::get_if<tessarin_interface::ErrorResponse>(&response)) {
          base::log::warn(kListenerLogTarget, "stream_provider_error_during_shutdown",
                          {{"message", "stream_provider_error_during_shutdown"},
                           {"error.code", code_text(*error)},
                           {"corvane.stt.provider.name", error->provider}});
          continue;
        }
        last.push_back(std::move(response));
      }
    }
  }
  for (auto& response : last) (void)on_response(state, std::move(response));

  auto flushed = transcript::flush_live_words(state.transcript.tracker);
  auto segments = transcript::upsert_live_segments(state.transcript, flushed);
  if (!flushed.new_words.empty() || !flushed.replaced_ids.empty() || !flushed.partials.empty()) {
    state.sink->emit_transcript_delta(state.args.session_id, std::move(flushed));
  }
  if (segments) state.sink->emit_segment_delta(state.args.session_id, std::move(*segments));

  {
    std::lock_guard lock(state.slot->mutex);
    state.slot->state.emplace(std::move(state.transcript));
  }
  state.transcript = transcript::LiveTranscriptState{};
  co_return actor::Result<>{};
}

namespace {

async::Task<listener_core::SpawnResult<ListenerRef>> spawn_listener(actor::ActorCell supervisor,
                                                                    ListenerStartArgs start) {
  auto name = start.args.name;
  auto spawned = co_await actor::spawn_linked(std::move(name), ListenerActor{}, std::move(start), supervisor);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  co_return spawned->actor;
}

}  // namespace

std::function<async::Task<listener_core::SpawnResult<ListenerRef>>(actor::ActorCell, ListenerArgs)> listener_spawner(
    StreamStarter start_stream, SinkFactory sink) {
  return [start_stream = std::move(start_stream), sink = std::move(sink)](actor::ActorCell supervisor,
                                                                          ListenerArgs args) {
    return spawn_listener(std::move(supervisor), ListenerStartArgs{std::move(args), start_stream, sink});
  };
}

void install_live_listener(listener_core::SessionChildren& children, StreamStarter start_stream, SinkFactory sink) {
  children.spawn_listener = listener_spawner(std::move(start_stream), std::move(sink));
}

ActorStreamListener<ListenerMsg>::Messages listener_stream_messages() {
  using namespace listener_core;
  return {
      [](StreamResponse response, actor::ReplyPort<std::monostate> reply) {
        auto held = async::make_pooled<std::optional<StreamResponse>>(std::move(response));
        return ListenerMsg{ListenStreamResponse{std::move(held), std::move(reply)}};
      },
      [](std::string text) { return ListenerMsg{ListenStreamError{std::move(text)}}; },
      [] { return ListenerMsg{ListenStreamEnded{}}; },
      [] { return ListenerMsg{ListenStreamTimeout{}}; },
      [](HeldResponse held, actor::ReplyPort<std::monostate> reply) {
        return ListenerMsg{ListenStreamResponse{std::move(held), std::move(reply)}};
      },
  };
}

}  // namespace listener
