#pragma once
// What a capture session is made of: its parameters, its configuration updates, the events the actor
// tree hands to the live capture runtime, and the runtime object itself.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <async/core.hpp>
#include <audio-actual/capture_stream.hpp>
#include <audio-device/backend.hpp>
#include <device-monitor/monitor.hpp>
#include <json/schema.hpp>
#include <tessarin-interface/language.hpp>
#include <transcript/segments.hpp>

#include "listener-core/session/degraded.hpp"

namespace listener_core {

// A provider credential. It prints as "[redacted]" and converts to nothing, so it cannot slip into a log
// field or a crash context by accident; `reveal` is for the one place that sends it.
class ApiKey {
 public:
  ApiKey() = default;
  explicit ApiKey(std::string value) : value_(std::move(value)) {}

  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }
  std::string to_string() const { return "[redacted]"; }
  friend bool operator==(const ApiKey&, const ApiKey&) = default;

 private:
  std::string value_;
};

enum class TranscriptionMode { live, batch };
std::string_view transcription_mode_name(TranscriptionMode mode);  // "Live", "Batch"

constexpr auto json_schema(json::tag<TranscriptionMode>) {
  return json::string_enum<TranscriptionMode>({{"live", TranscriptionMode::live}, {"batch", TranscriptionMode::batch}});
}

// A person bound to a channel, to one speaker of a channel or to a list of words.
using SpeakerAssignment = transcript::IdentityAssignment;

using Language = tessarin_interface::Language;

struct SessionParams {
  std::string session_id;
  std::vector<Language> languages;
  std::string model;
  std::string base_url;
  ApiKey api_key;
  std::vector<std::string> keywords;
  std::vector<std::string> participant_human_ids;
  std::vector<SpeakerAssignment> speaker_assignments;
  std::optional<std::string> mic_device;
  std::optional<std::string> self_human_id;
  bool onboarding = false;
  TranscriptionMode transcription_mode = TranscriptionMode::batch;
  std::optional<bool> retain_audio;
};

struct CaptureConfigUpdate {
  std::string session_id;
  std::vector<Language> languages;
  std::vector<std::string> participant_human_ids;
  std::optional<std::string> self_human_id;
  std::vector<SpeakerAssignment> speaker_assignments;
};

// Lifecycle events for the front end (the runtime turns them into "capture-lifecycle-event").
struct SessionInactive {
  std::string session_id;
  std::optional<std::string> audio_path;
  std::optional<std::string> stop_reason;
};
struct SessionActive {
  std::string session_id;
  std::optional<DegradedError> degraded;
  TranscriptionMode requested_mode = TranscriptionMode::batch;
  TranscriptionMode effective_mode = TranscriptionMode::batch;
};
struct SessionFinalizing {
  std::string session_id;
};
using SessionLifecycleEvent = std::variant<SessionInactive, SessionActive, SessionFinalizing>;

struct AudioError {
  std::string session_id;
  std::string error;
  std::optional<std::string> device;
  bool is_fatal = false;
};
using SessionErrorEvent = std::variant<AudioError>;

struct ProgressEvent {
  // The listener reports connecting before it opens the provider's stream and connected once it is open.
  enum class Kind { audio_initializing, audio_ready, connecting, connected };
  Kind kind;
  std::string session_id;
  std::optional<std::string> device;   // audio_ready
  std::optional<std::string> adapter;  // connected
};

// A session id that the events of one session share: a copy holds the same text (no allocation), so
// an event made several times a second carries it for free.
class SharedSessionId {
 public:
  SharedSessionId() = default;
  SharedSessionId(std::string id) : text_(std::make_shared<const std::string>(std::move(id))) {}
  SharedSessionId(const char* id) : SharedSessionId(std::string(id)) {}

  bool is_set() const { return text_ != nullptr; }
  const std::string& str() const { return text_ ? *text_ : empty(); }
  operator const std::string&() const { return str(); }
  bool operator==(std::string_view other) const { return str() == other; }

 private:
  static const std::string& empty() {
    static const std::string none;
    return none;
  }
  std::shared_ptr<const std::string> text_;
};

struct DataEvent {
  enum class Kind { amplitude, mic_isolated, dropouts };
  Kind kind;
  SharedSessionId session_id;
  std::uint16_t mic = 0;
  std::uint16_t speaker = 0;
  bool flag = false;
  float ratio = 0;
};

// The live capture runtime as the actor tree sees it. Callable from any thread; emits never fail towards
// the caller (the runtime logs its own failures).
class ListenerRuntime {
 public:
  virtual ~ListenerRuntime() = default;
  virtual std::expected<std::filesystem::path, std::string> runtime_base_dir() const = 0;
  virtual void runtime_emit_lifecycle(SessionLifecycleEvent event) = 0;
  virtual void runtime_emit_progress(ProgressEvent event) = 0;
  virtual void runtime_emit_error(SessionErrorEvent event) = 0;
  virtual void runtime_emit_data(DataEvent event) = 0;
};

// What the source opens a capture with.
struct JoinedCaptureParams {
  std::optional<std::string> mic_device;  // none: the default input
  std::optional<std::filesystem::path> session_dir;
  std::size_t chunk_size = 0;
  std::uint32_t sample_rate = 0;
  bool aec = false;
};

// The audio-device layer as the source sees it. Opens block while the devices start (the source calls
// them on the blocking pool); a failure is the capture error's text. The defaults have no device layer
// behind them.
class AudioProvider {
 public:
  virtual ~AudioProvider() = default;
  // Held for the source's life (the silence that keeps the output awake).
  virtual std::shared_ptr<void> open_provider_handle() { return nullptr; }
  virtual std::vector<std::string> list_mic_devices() { return {}; }
  virtual std::expected<audio_actual::CaptureStream, std::string> open_joined_capture(JoinedCaptureParams) {
    return std::unexpected(std::string("no audio device layer"));
  }
  virtual std::expected<audio_actual::CaptureStream, std::string> open_speaker_capture(std::uint32_t, std::size_t) {
    return std::unexpected(std::string("no audio device layer"));
  }
  // The microphone alone (named, or none for the default) at `sample_rate` in chunks of `chunk_size`
  // samples, for dictation; blocks while the device starts.
  virtual std::expected<audio_actual::CaptureStream, std::string> open_mic_stream(std::optional<std::string>,
                                                                                std::uint32_t, std::size_t) {
    return std::unexpected(std::string("no audio device layer"));
  }
  // Default devices and the input list (none: no device policy applies).
  virtual std::shared_ptr<audio_device::DeviceBackend> device_backend() { return nullptr; }
  // What watches the default devices for the source (none: no watcher).
  virtual std::optional<device_monitor::Watcher> device_watcher() { return std::nullopt; }

  // Trial captures, which block while the device starts: the microphone (named, or none for the
  // default) waits for its first sample at most one second; the default output's monitor is started
  // and stopped at once. A failure is the capture error's text. Nothing is kept.
  virtual std::expected<void, std::string> probe_microphone(std::optional<std::string>) {
    return std::unexpected(std::string("no audio device layer"));
  }
  virtual std::expected<void, std::string> probe_system_audio() {
    return std::unexpected(std::string("no audio device layer"));
  }
  // Silence on the default output, on a thread of its own, until the handle is released (none: nothing
  // plays).
  virtual std::shared_ptr<void> play_silence() { return nullptr; }
};

// Created per session by the root and handed to the listener only: what one listener of the session
// leaves for the next (its type belongs to the listener).
struct ListenerShared {
  std::mutex mutex;
  std::shared_ptr<void> carried;  // guarded by mutex
};

struct SessionSupervisorArgs {
  SessionParams params;
  std::filesystem::path sessions_dir;
  async::TimePoint started{};
  std::shared_ptr<ListenerRuntime> runtime;
  std::shared_ptr<AudioProvider> audio_provider;
  std::shared_ptr<ListenerShared> listener_shared;
  std::chrono::system_clock::time_point started_at{};
  TranscriptionMode requested_transcription_mode = TranscriptionMode::batch;
};

}  // namespace listener_core
