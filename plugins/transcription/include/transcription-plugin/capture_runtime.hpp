#pragma once
// The object through which the session actors reach the application: it resolves the vault, turns
// each session report into the front end's capture event and keeps the plugin-wide records
// (live transcripts, microphone isolation, clean-up outcomes) up to date and tells the tray.
#include "transcription-plugin/capture_state.hpp"
#include "transcription-plugin/events.hpp"

#include <listener-core/session/types.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace transcription_plugin {

struct CaptureRuntimeHooks {
  // Delivers one event (full name, JSON payload) to every window.
  std::function<void(std::string_view name, std::string payload)> emit;
  // The same with the payload only borrowed for the call; when given it is used instead of `emit`,
  // and each thread writes its payloads into one reused buffer.
  std::function<void(std::string_view name, std::string_view payload)> emit_borrowed;
  // The vault base directory, or the reason it is unknown.
  std::function<std::expected<std::filesystem::path, std::string>()> vault_dir;
  // Started without waiting when a capture starts while media pausing is on.
  std::function<void()> pause_media;
  // Started without waiting after each stop (resets the tray's capture indicators once nothing runs).
  std::function<void()> after_stop;
  // Called on each stop, before the stop is announced, with the session's microphone-isolation verdict
  // (none: no report came); keeps it beyond the process.
  std::function<void(const std::string& session_id, std::optional<bool> verdict)> persist_mic_isolation;
  // Tells the tray, without waiting, that a session became active (and whether its live
  // transcription is degraded).
  std::function<void(bool degraded)> tray_session_active;
};

class CaptureRuntime : public listener_core::ListenerRuntime {
 public:
  CaptureRuntime(CaptureRuntimeHooks hooks, LiveTranscriptStore transcripts, SessionMicIsolation isolation,
                 AudioCleanupStatus cleanup, MediaPauseEnabled media_pause)
      : hooks_(std::move(hooks)),
        transcripts_(std::move(transcripts)),
        isolation_(std::move(isolation)),
        cleanup_(std::move(cleanup)),
        media_pause_(std::move(media_pause)) {}

  std::expected<std::filesystem::path, std::string> runtime_base_dir() const override;
  void runtime_emit_lifecycle(listener_core::SessionLifecycleEvent event) override;
  void runtime_emit_progress(listener_core::ProgressEvent event) override;
  void runtime_emit_error(listener_core::SessionErrorEvent event) override;
  void runtime_emit_data(listener_core::DataEvent event) override;

  // Reports of the live listener.
  void emit_connecting(const std::string& session_id);
  void emit_connected(const std::string& session_id, std::string adapter);
  void emit_connection_error(const std::string& session_id, std::string error);
  void emit_mic_muted(const std::string& session_id, bool muted);
  void emit_transcript_delta(const std::string& session_id, const transcript::TranscriptDelta& delta);
  void emit_transcript_segment_delta(const std::string& session_id, transcript::LiveTranscriptSegmentDelta delta);

 private:
  void emit_status(const CaptureStatusEvent& event) const;
  void emit_data(const CaptureDataEvent& event) const;

  CaptureRuntimeHooks hooks_;
  LiveTranscriptStore transcripts_;
  SessionMicIsolation isolation_;
  AudioCleanupStatus cleanup_;
  MediaPauseEnabled media_pause_;
};

}  // namespace transcription_plugin
