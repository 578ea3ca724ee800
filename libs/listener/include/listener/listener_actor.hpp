#pragma once
// The actor that owns one capture session's live transcription: at start it has the stream opened
// (through a `StreamStarter`), then it queues the session's audio into the stream without ever waiting,
// turns the stream task's responses into transcript changes, and ends itself degraded when the stream
// fails, ends, stalls or falls silent. At stop it orders the stream task to finalize, applies the last
// responses (waiting at most 7 s), flushes its words and leaves the transcript for the session's next
// listener.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <actor/actor.hpp>
#include <async/mpsc.hpp>
#include <async/task.hpp>
#include <listener-core/session/children.hpp>
#include <tessarin-client/live_session.hpp>

#include "listener/live_updates.hpp"
#include "listener/shutdown.hpp"
#include "listener/stall_watchdog.hpp"
#include "listener/stream_loop.hpp"

namespace listener {

using listener_core::ListenerArgs;
using listener_core::ListenerMsg;
using listener_core::ListenerRef;

inline constexpr std::size_t kAudioQueueCapacity = 32;
inline constexpr async::Duration kStreamTaskStopLimit = std::chrono::seconds(7);

// The audio channel's sending end: one frame per item, or microphone and system audio as a pair.
using AudioSender =
    std::variant<async::MpscSender<tessarin_client::SingleItem>, async::MpscSender<tessarin_client::DualItem>>;

// What a started stream hands the listener.
struct ListenStreamHandles {
  AudioSender audio;
  async::JoinHandle<std::vector<tessarin_interface::StreamResponse>> stream_task;
  ShutdownSender shutdown_tx;
  std::string adapter_name;  // the lower-case adapter id, "sorvel" or "apple-speech"
};

// Opens the session's stream and spawns its stream task (which talks to `self`); fails with the
// listener's start error.
using StreamStarter = std::function<async::Task<std::expected<ListenStreamHandles, listener_core::ListenerInitError>>(
    ListenerArgs args, ListenerRef self)>;

// The listener's outlet for transcript changes, made per session.
using SinkFactory = std::function<std::shared_ptr<TranscriptSink>(const ListenerArgs& args)>;

struct ListenerStartArgs {
  ListenerArgs args;
  StreamStarter start_stream;
  SinkFactory sink;
};

// A one-sided capture (onboarding) carries the system audio only.
ChannelMode channel_mode_of(const ListenerArgs& args);
// The session's live transcript slot, kept in the session's listener share.
std::shared_ptr<LiveTranscriptSlot> live_transcript_slot(const ListenerArgs& args);

struct ListenerState {
  ListenerArgs args;
  std::optional<AudioSender> audio_tx;
  std::optional<ShutdownSender> shutdown_tx;
  bool shutdown_fired = false;
  transcript::LiveTranscriptState transcript;
  StallWatchdog watchdog;
  std::optional<async::JoinHandle<std::vector<tessarin_interface::StreamResponse>>> stream_task;
  std::shared_ptr<LiveTranscriptSlot> slot;
  std::shared_ptr<TranscriptSink> sink;
  ChannelMode channel_mode = ChannelMode::MicAndSpeaker;
};

class ListenerActor : public actor::Actor<ListenerMsg, ListenerState, ListenerStartArgs> {
 public:
  async::Task<actor::Result<ListenerState>> on_start(ListenerRef self, ListenerStartArgs start) override;
  async::Task<actor::Result<>> handle(ListenerRef self, ListenerMsg message, ListenerState& state) override;
  async::Task<actor::Result<>> handle_supervision(ListenerRef self, actor::SupervisionEvent event,
                                                  ListenerState& state) override;
  void on_stop_taken(ListenerRef self, ListenerState& state) override;
  async::Task<actor::Result<>> on_stop(ListenerRef self, ListenerState& state) override;
};

// The session supervisor's listener spawn, over `start_stream`.
std::function<async::Task<listener_core::SpawnResult<ListenerRef>>(actor::ActorCell, ListenerArgs)> listener_spawner(
    StreamStarter start_stream, SinkFactory sink);

// Installs the live listener in the session's children: sessions then run live (the root's mode check).
void install_live_listener(listener_core::SessionChildren& children, StreamStarter start_stream, SinkFactory sink);

// The stream task's messages to the listener actor.
ActorStreamListener<ListenerMsg>::Messages listener_stream_messages();

}  // namespace listener
