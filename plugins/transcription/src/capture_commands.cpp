#include "transcription-plugin/capture_commands.hpp"

#include <actor/registry.hpp>
#include <base/log.hpp>
#include <destinations/destinations.hpp>
#include <listener-core/root/root.hpp>
#include <listener-core/session/supervisor.hpp>
#include <nlohmann/json.hpp>

namespace transcription_plugin {

namespace lc = listener_core;

namespace {

constexpr std::string_view kTarget = "transcription::capture";

std::optional<lc::RootRef> find_root() { return actor::where_is<lc::RootMsg>(lc::root_actor_name()); }

CaptureState capture_state_of(lc::RootCaptureState state) {
  switch (state) {
    case lc::RootCaptureState::Active: return CaptureState::active;
    case lc::RootCaptureState::Finalizing: return CaptureState::finalizing;
    case lc::RootCaptureState::Inactive: break;
  }
  return CaptureState::inactive;
}

}  // namespace

std::string CaptureSessionError::to_string() const {
  switch (kind) {
    case Kind::Io:
    case Kind::AudioCapture:
    case Kind::LocalStt: return detail;
    case Kind::NoSession: return "no session";
    case Kind::SessionAlreadyRunning: return "session already running";
    case Kind::StartSessionFailed: return "start session failed";
    case Kind::CaptureSnapshotUnavailable: return "capture snapshot unavailable";
    case Kind::StopSessionFailed: return "stop session failed";
    case Kind::ActorNotFound: return "actor not found " + detail;
    case Kind::AddressRefused: return detail;
  }
  return detail;
}

void CaptureProviders::started(const std::string& session_id, std::optional<std::string> provider) {
  std::lock_guard lock(mutex_);
  providers_[session_id] = std::move(provider);
}

std::optional<std::string> CaptureProviders::of(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto found = providers_.find(session_id);
  return found == providers_.end() ? std::nullopt : found->second;
}

std::optional<CaptureSessionError> capture_address_refusal(const nlohmann::json& settings, const CaptureParams& params,
                                                           std::optional<std::string>& provider) {
  provider = destinations::stt_provider_at(settings, params.base_url);
  if (provider || params.base_url.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return CaptureSessionError{CaptureSessionError::Kind::AddressRefused, std::string(kCaptureAddressRefused)};
}

async::Task<std::expected<void, CaptureSessionError>> start_capture(CaptureParams params) {
  auto request = session_params_from(std::move(params));
  auto root = find_root();
  if (!root) co_return std::unexpected(CaptureSessionError::actor_not_found(lc::root_actor_name()));
  using Outcome = std::expected<void, lc::StartSessionError>;
  auto build = [&](actor::ReplyPort<Outcome> port) -> lc::RootMsg {
    return lc::StartSession{std::move(request), std::move(port)};
  };
  auto reply = co_await root->call<Outcome>(build);
  if (!reply) co_return std::unexpected(CaptureSessionError{CaptureSessionError::Kind::StartSessionFailed, {}});
  if (!*reply) {
    if (reply->error() == lc::StartSessionError::SessionActive)
      co_return std::unexpected(CaptureSessionError{CaptureSessionError::Kind::SessionAlreadyRunning, {}});
    // The devices did not open (no sound server, no microphone): the capture's own text.
    if (reply->error().kind == lc::StartSessionError::CaptureOpenFailed)
      co_return std::unexpected(CaptureSessionError{CaptureSessionError::Kind::AudioCapture, reply->error().detail});
    co_return std::unexpected(CaptureSessionError{CaptureSessionError::Kind::StartSessionFailed, {}});
  }
  co_return std::expected<void, CaptureSessionError>{};
}

async::Task<void> stop_capture_session() {
  auto root = find_root();
  if (!root) co_return;
  auto build = [](actor::ReplyPort<std::monostate> port) -> lc::RootMsg { return lc::StopSession{std::move(port)}; };
  (void)co_await root->call<std::monostate>(build);
}

async::Task<void> stop_capture(std::optional<LiveTranscriptStore> transcripts,
                               std::function<void(const std::string&)> stop_batch) {
  auto query = get_capture_snapshot(std::move(transcripts));
  auto snapshot = co_await std::move(query);
  if (snapshot && snapshot->active_session_id) stop_batch(*snapshot->active_session_id + ":recovery");
  co_await stop_capture_session();
}

async::Task<void> update_capture_config(CaptureConfigUpdate update) {
  auto root = find_root();
  if (!root) co_return;
  auto request = config_update_from(std::move(update));
  auto build = [&](actor::ReplyPort<std::monostate> port) -> lc::RootMsg {
    return lc::UpdateSessionConfig{std::move(request), std::move(port)};
  };
  (void)co_await root->call<std::monostate>(build);
}

async::Task<CaptureState> get_capture_state() {
  auto root = find_root();
  if (!root) co_return CaptureState::inactive;
  auto build = [](actor::ReplyPort<lc::RootCaptureState> port) -> lc::RootMsg { return lc::GetState{std::move(port)}; };
  auto reply = co_await root->call<lc::RootCaptureState>(build, kRootQueryLimit);
  co_return reply ? capture_state_of(*reply) : CaptureState::inactive;
}

async::Task<std::expected<CaptureSnapshot, CaptureSessionError>> get_capture_snapshot(
    std::optional<LiveTranscriptStore> transcripts) {
  auto root = find_root();
  if (!root) co_return std::unexpected(CaptureSessionError::actor_not_found(lc::root_actor_name()));
  auto build = [](actor::ReplyPort<lc::RootSnapshot> port) -> lc::RootMsg { return lc::GetSnapshot{std::move(port)}; };
  auto reply = co_await root->call<lc::RootSnapshot>(build, kRootQueryLimit);
  if (!reply) {
    base::log::warn(kTarget, "capture_snapshot_unavailable", {{"error", reply.error().to_string()}});
    co_return std::unexpected(CaptureSessionError{CaptureSessionError::Kind::CaptureSnapshotUnavailable, {}});
  }
  CaptureSnapshot snapshot;
  snapshot.state = capture_state_of(reply->state);
  snapshot.active_session_id = reply->active_session_id;
  snapshot.finalizing_session_ids = reply->finalizing_session_ids;
  std::optional<std::string> live = snapshot.active_session_id;
  if (!live && !snapshot.finalizing_session_ids.empty()) live = snapshot.finalizing_session_ids.front();
  if (!live) co_return snapshot;
  snapshot.live_segments_session_id = *live;
  snapshot.live_segments.emplace();
  if (transcripts) {
    if (auto entry = transcripts->find(*live)) {
      snapshot.requested_live_transcription = entry->requested_live_transcription;
      snapshot.live_transcription_active = entry->live_transcription_active;
      snapshot.live_segments = std::move(entry->segments);
    }
  }
  co_return snapshot;
}

std::expected<void, std::string> update_capture_credentials(const std::string& session_id, std::string api_key,
                                                            std::optional<std::string> base_url) {
  auto supervisor = actor::where_is(lc::session_supervisor_name(session_id));
  if (!supervisor) return std::unexpected(std::string("Capture is not active"));
  auto typed = lc::SupervisorRef::from(*supervisor);
  if (!typed || !typed->cast(lc::UpdateCredentials{lc::ApiKey(std::move(api_key)), std::move(base_url)}))
    return std::unexpected(std::string("Capture credentials could not be updated"));
  return {};
}

async::Task<void> reconcile_capture_indicators(std::function<void(bool clear_attention)> tray_capture_ended) {
  std::optional<lc::RootCaptureState> state;
  if (auto root = find_root()) {
    auto build = [](actor::ReplyPort<lc::RootCaptureState> port) -> lc::RootMsg { return lc::GetState{std::move(port)}; };
    auto reply = co_await root->call<lc::RootCaptureState>(build, kRootQueryLimit);
    if (reply) state = *reply;
  }
  if (state == lc::RootCaptureState::Active || !tray_capture_ended) co_return;
  tray_capture_ended(state != lc::RootCaptureState::Finalizing);
}

listener_core::SessionParams session_params_from(CaptureParams params) {
  lc::SessionParams out;
  out.session_id = std::move(params.session_id);
  out.languages = std::move(params.languages);
  out.model = std::move(params.model);
  out.base_url = std::move(params.base_url);
  out.api_key = lc::ApiKey(std::move(params.api_key));
  out.keywords = std::move(params.keywords);
  out.participant_human_ids = std::move(params.participant_human_ids);
  out.mic_device = std::move(params.mic_device);
  out.self_human_id = std::move(params.self_human_id);
  out.onboarding = params.onboarding;
  out.transcription_mode = params.transcription_mode.value_or(TranscriptionMode::live);
  out.retain_audio = params.retain_audio;
  return out;
}

listener_core::CaptureConfigUpdate config_update_from(CaptureConfigUpdate update) {
  return lc::CaptureConfigUpdate{std::move(update.session_id), std::move(update.languages),
                                 std::move(update.participant_human_ids), std::move(update.self_human_id),
                                 std::move(update.speaker_assignments)};
}

}  // namespace transcription_plugin
