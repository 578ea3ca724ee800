#pragma once
// The capture commands' work against the root actor "listener_root_actor", looked up by name at every
// call (nothing caches it). Starting, stopping and reconfiguring wait as long as the root takes; the
// state and snapshot queries give up after 100 ms.
#include "transcription-plugin/capture_records.hpp"
#include "transcription-plugin/capture_state.hpp"
#include "transcription-plugin/events.hpp"

#include <async/core.hpp>
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace transcription_plugin {

inline constexpr async::Duration kRootQueryLimit = std::chrono::milliseconds(100);

// The capture commands' error; the front end receives its text.
struct CaptureSessionError {
  enum class Kind {
    Io,
    AudioCapture,
    LocalStt,
    NoSession,
    SessionAlreadyRunning,
    StartSessionFailed,
    CaptureSnapshotUnavailable,
    StopSessionFailed,
    ActorNotFound,
    AddressRefused,  // the transcription address is not a provider's confirmed one
  };
  Kind kind;
  std::string detail;  // the wrapped error's text, or the actor name

  static CaptureSessionError actor_not_found(std::string name) { return {Kind::ActorNotFound, std::move(name)}; }
  std::string to_string() const;
};

async::Task<std::expected<void, CaptureSessionError>> start_capture(CaptureParams params);
// Asks the root to stop its active session; every outcome is ignored.
async::Task<void> stop_capture_session();
// The stop command: first the batch run of the active session's recovery ("<id>:recovery", through
// `stop_batch`), then the session itself.
async::Task<void> stop_capture(std::optional<LiveTranscriptStore> transcripts,
                               std::function<void(const std::string&)> stop_batch);
// Hands the update to the root; every outcome resolves.
async::Task<void> update_capture_config(CaptureConfigUpdate update);
// Inactive whenever the root cannot be asked in time.
async::Task<CaptureState> get_capture_state();
// The root's answer plus the live session's transcript entry from `transcripts` (none: no entry).
async::Task<std::expected<CaptureSnapshot, CaptureSessionError>> get_capture_snapshot(
    std::optional<LiveTranscriptStore> transcripts);
inline constexpr std::string_view kCaptureAddressRefused =
    "The recording did not start: its transcription server is not the address Settings > Transcription holds for "
    "the provider, so neither your key nor your audio was sent. Set the address there, then try again.";

// Which transcription provider each started capture sends to (its confirmed address when it started),
// so that a later change reaches that provider's confirmed address only.
class CaptureProviders {
 public:
  void started(const std::string& session_id, std::optional<std::string> provider);
  std::optional<std::string> of(const std::string& session_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> providers_;
};

// Why a capture may not start with `params.base_url` (a page's own server): nothing when it is empty or
// a transcription provider's confirmed address in `settings`; `provider` learns which one.
std::optional<CaptureSessionError> capture_address_refusal(const nlohmann::json& settings, const CaptureParams& params,
                                                           std::optional<std::string>& provider);

// Hands a new key (empty: the one in use) and, when given, the provider's address in force (which
// the back end reads from the settings, never from the page) to the running session's supervisor
// without waiting.
std::expected<void, std::string> update_capture_credentials(const std::string& session_id, std::string api_key,
                                                            std::optional<std::string> base_url = std::nullopt);
// After a stop: tells the tray the capture ended unless a session is active again; the attention
// (degraded) indicator is cleared only once nothing is finalizing either. `tray_capture_ended` takes
// whether to clear it.
async::Task<void> reconcile_capture_indicators(std::function<void(bool clear_attention)> tray_capture_ended);

}  // namespace transcription_plugin
