#pragma once
// What the session supervisor needs of its three children: their spawn arguments, the messages it
// sends them, and the seam through which they are spawned (`SessionChildren`). The source and the
// recorder install their spawn functions there; the listener's spawn stays empty until the live
// listener exists, and while it is empty every session runs in batch mode.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <actor/actor_ref.hpp>
#include <actor/cell.hpp>
#include <actor/reply_port.hpp>
#include <actor/spawn_error.hpp>
#include <async/task.hpp>
#include <tessarin-interface/stream.hpp>
#include <ws-client/duplex_loop.hpp>

#include "listener-core/session/types.hpp"

namespace listener_core {

// ---- listener

struct ListenerConfigUpdate {
  std::vector<Language> languages;
  std::vector<std::string> participant_human_ids;
  std::optional<std::string> self_human_id;
  std::vector<SpeakerAssignment> speaker_assignments;
};

enum class ListenerAudioAck : std::uint8_t { Accepted = 0, Backpressure = 1, ChannelClosed = 2, ModeMismatch = 3 };

// 16-bit little-endian mono samples, shared and never changed: a retried request and the provider's
// client hold the same bytes (the client's audio chunk is this very string), none of them a copy.
class SharedPcm {
 public:
  SharedPcm() = default;
  SharedPcm(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  // Copies of the given bytes, in a string of their own.
  explicit SharedPcm(std::span<const std::uint8_t> bytes);
  SharedPcm(const std::vector<std::uint8_t>& bytes) : SharedPcm(std::span<const std::uint8_t>(bytes)) {}
  SharedPcm(std::initializer_list<std::uint8_t> bytes)
      : SharedPcm(std::span<const std::uint8_t>(bytes.begin(), bytes.size())) {}

  // Null only for a default-constructed value.
  const std::shared_ptr<const std::string>& shared() const { return bytes_; }
  std::span<const std::uint8_t> bytes() const;

 private:
  std::shared_ptr<const std::string> bytes_;
};

struct ListenerAudio {
  SharedPcm audio;
  actor::ReplyPort<ListenerAudioAck> reply;
};
// `after_write`: runs once the listener is done with the frame. A listener that sends both channels on
// one connection passes it on, to run once the provider's write of the frame is over; otherwise it runs
// when the request goes (after the answer).
struct ListenerDualAudio {
  SharedPcm mic;
  SharedPcm speaker;
  actor::ReplyPort<ListenerAudioAck> reply;
  ws_client::AfterWrite after_write = {};
};

// From the listener's stream task: a provider response to acknowledge with the empty reply, and the
// stream's error, end and 900 s silence.
struct ListenStreamResponse {
  // Held by the stream task too until the reply: the listener takes it out as it handles it.
  std::shared_ptr<std::optional<tessarin_interface::StreamResponse>> response;
  actor::ReplyPort<std::monostate> reply;
};
struct ListenStreamError {
  std::string message;
};
struct ListenStreamEnded {};
struct ListenStreamTimeout {};

using ListenerMsg = std::variant<ListenerConfigUpdate, ListenerAudio, ListenerDualAudio, ListenStreamResponse,
                                 ListenStreamError, ListenStreamEnded, ListenStreamTimeout>;
using ListenerRef = actor::ActorRef<ListenerMsg>;

struct ListenerArgs {
  std::string name;
  std::optional<double> start_offset_secs;
  std::vector<Language> languages;
  std::string model;
  std::string base_url;
  ApiKey api_key;
  std::vector<std::string> keywords;
  std::string session_id;
  std::vector<std::string> participant_human_ids;
  std::vector<SpeakerAssignment> speaker_assignments;
  std::optional<std::string> self_human_id;
  async::TimePoint started{};
  std::shared_ptr<ListenerRuntime> runtime;
  std::shared_ptr<ListenerShared> listener_shared;
  std::chrono::system_clock::time_point started_at{};
  bool onboarding = false;
  TranscriptionMode transcription_mode = TranscriptionMode::live;
  std::optional<bool> onboarding_flag;  // true for an onboarding session, absent otherwise
};

// The listener's start-up error, recognised inside a spawn error by its type. `degraded` is the JSON
// text of the reason live transcription cannot start.
struct ListenerInitError {
  std::optional<std::string> degraded;
  std::optional<async::Duration> retry_after;
  std::string message;
  std::string to_string() const { return message; }
};

// ---- source

enum class ListenerTargetKind { Detached, Attached, Disabled };
struct ListenerTarget {
  ListenerTargetKind kind = ListenerTargetKind::Disabled;
  std::optional<ListenerRef> listener;  // Attached only
};

struct SetListener {
  ListenerTarget target;
};
struct SetRecorder {
  std::optional<actor::ActorCell> recorder;
};
struct PrepareListenerRefresh {
  actor::ReplyPort<double> reply;  // seconds of audio the source replays into the next listener
};
struct SetMicMute {
  bool muted = false;
};
struct GetMicMute {
  actor::ReplyPort<bool> reply;
};
struct GetMicDevice {
  actor::ReplyPort<std::optional<std::string>> reply;
};
struct ProcessQueuedFrames {};
struct StreamFailed {
  std::string reason;
};
using SourceMsg = std::variant<SetListener, SetRecorder, PrepareListenerRefresh, SetMicMute, GetMicMute, GetMicDevice,
                               ProcessQueuedFrames, StreamFailed>;
using SourceRef = actor::ActorRef<SourceMsg>;

struct SourceArgs {
  std::string name;
  std::optional<std::filesystem::path> session_dir;
  std::optional<std::string> mic_device;
  bool onboarding = false;
  std::shared_ptr<ListenerRuntime> runtime;
  std::shared_ptr<AudioProvider> audio_provider;
  std::optional<actor::ActorCell> recorder;
  std::string session_id;
  ListenerTarget listener;
};

// ---- recorder

struct RecorderArgs {
  std::string name;
  std::filesystem::path sessions_dir;
  std::string session_id;
  std::shared_ptr<ListenerRuntime> runtime;
  std::uint64_t capture_started_at_ms = 0;
  std::uint64_t start_ms = 0;
  bool retain_audio = true;
};

// ---- the seam

template <class T>
using SpawnResult = std::expected<T, actor::SpawnError>;

// Each function spawns its child under `args.name`, linked to `supervisor`.
struct SessionChildren {
  std::function<async::Task<SpawnResult<actor::ActorCell>>(actor::ActorCell supervisor, RecorderArgs args)>
      spawn_recorder;
  std::function<async::Task<SpawnResult<SourceRef>>(actor::ActorCell supervisor, SourceArgs args)> spawn_source;
  std::function<async::Task<SpawnResult<ListenerRef>>(actor::ActorCell supervisor, ListenerArgs args)>
      spawn_listener;

  bool has_listener() const { return static_cast<bool>(spawn_listener); }
};

inline std::string source_name(const std::string& session_id) { return "source_" + session_id; }
inline std::string listener_name(const std::string& session_id) { return "listener_actor_" + session_id; }
inline std::string recorder_name(const std::string& session_id) { return "recorder_actor_" + session_id; }

}  // namespace listener_core
