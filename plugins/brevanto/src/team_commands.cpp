#include "team_commands.hpp"

#include <brevanto-upload/api_client.hpp>
#include <brevanto-upload/meeting_file.hpp>
#include <brevanto-upload/session_lookup.hpp>
#include <brevanto-upload/team_request.hpp>

#include <base/utf8.hpp>

#include <nlohmann/json.hpp>

namespace brevanto_plugin {

namespace bu = brevanto_upload;

namespace {

std::string dumped(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::unexpected<std::string> coded(const bu::ApiError& error) { return std::unexpected(bu::command_error(error)); }

// POST "/invites/respond".
async::Task<std::expected<bu::MeetingIdReply, bu::ApiError>> respond_invite(Worker worker, std::string invite_id,
                                                                            bool accept, bool busy) {
  nlohmann::json body = {{"accept", accept}, {"invite_id", invite_id}};
  if (busy && !accept) body["reason"] = "busy";
  co_return co_await bu::team_request<bu::MeetingIdReply>(std::move(worker), "/invites/respond", dumped(body));
}

std::expected<void, bu::ApiError> write_for_session(const bu::UploadWorker& worker, const std::string& session_id,
                                                    const bu::MeetingFile& meeting) {
  if (auto written = bu::write_meeting_file(bu::session_dir_or_new(worker.sessions_root(), session_id), meeting); !written)
    return std::unexpected(bu::ApiError::io(written.error().message));
  return {};
}

}  // namespace

async::Task<Answer<bu::Status>> enroll(Worker worker, std::string invite_code, std::string user_name,
                                       std::string device_name) {
  const std::string code(base::trim_unicode_white_space(invite_code));
  const std::string name(base::trim_unicode_white_space(user_name));
  const auto base_url = worker->default_api_base();
  auto enrollment = co_await bu::api_enroll(bu::api_client_new(base_url), code, name, std::move(device_name));
  if (!enrollment) co_return std::unexpected(bu::api_error_text(enrollment.error()));
  const bu::Config config{base_url,        enrollment->org_id, enrollment->org_name, enrollment->user_id, name,
                          enrollment->device_token, false, 0};
  if (auto saved = bu::uploader_config_save(worker->config_file(), config); !saved) co_return std::unexpected(saved.error().message);
  worker->update_status([](bu::Status& status) { status.last_error.reset(); });
  bu::worker_refresh_status(*worker);
  bu::wake_upload_worker(*worker);
  co_return bu::worker_status(*worker);
}

async::Task<Answer<bu::TeamConfig>> team_config(Worker worker) {
  if (!bu::worker_status(*worker).enrolled) co_return bu::TeamConfig{};
  auto config = co_await bu::team_request<bu::TeamConfig>(worker, "/team-config", "{}");
  if (!config && config.error().kind == bu::ApiError::Kind::NotFound) co_return bu::TeamConfig{};
  if (!config) co_return coded(config.error());
  co_return std::move(*config);
}

async::Task<Done> accept_terms(Worker worker, std::string version, std::string statement, std::string accepted_at) {
  // Bodies are made before the co_await: g++ 12 destroys a braced list inside one twice.
  auto body = dumped({{"version", version}, {"statement", statement}, {"accepted_at", accepted_at}});
  auto sent = co_await bu::team_post(std::move(worker), "/terms/accept", std::move(body));
  if (!sent) co_return std::unexpected(bu::api_error_text(sent.error()));
  co_return nullptr;
}

async::Task<Answer<std::vector<bu::Member>>> members(Worker worker) {
  auto reply = co_await bu::team_request<bu::MembersReply>(std::move(worker), "/members", "{}");
  if (!reply) co_return coded(reply.error());
  co_return std::move(reply->members);
}

async::Task<Answer<std::string>> invite(Worker worker, std::string session_id, std::vector<std::string> invitee_user_ids) {
  nlohmann::json body = {{"invitee_user_ids", invitee_user_ids}};
  auto meeting = bu::read_session_meeting(*worker, session_id);
  if (!meeting) co_return coded(meeting.error());
  if (*meeting && (*meeting)->role == bu::MeetingRole::guest) co_return std::unexpected(std::string("guest_recording"));
  if (*meeting) body["meeting_id"] = (*meeting)->meeting_id;
  auto created = co_await bu::team_request<bu::MeetingIdReply>(worker, "/invites/create", dumped(body));
  if (!created) co_return coded(created.error());
  auto config = bu::load_team_config(*worker);
  if (!config) co_return coded(config.error());
  const bu::MeetingFile host{1, created->meeting_id, bu::MeetingRole::host, config->user_id, config->user_id};
  if (auto written = write_for_session(*worker, session_id, host); !written) co_return coded(written.error());
  co_return std::move(created->meeting_id);
}

async::Task<Answer<bu::PendingInvite>> accept_invite(Worker worker, std::shared_ptr<Inbox> inbox, std::string invite_id) {
  auto invite = inbox->shown(invite_id);
  if (!invite) co_return std::unexpected(std::string("invite_expired"));
  auto reply = co_await respond_invite(std::move(worker), invite_id, true, false);
  if (!reply) co_return coded(reply.error());
  // Removed only after the backend took the answer, so a failed accept can be tried again.
  inbox->remove(invite_id);
  invite->meeting_id = std::move(reply->meeting_id);
  co_return std::move(*invite);
}

async::Task<Done> decline_invite(Worker worker, std::shared_ptr<Inbox> inbox, std::string invite_id, bool busy) {
  auto reply = co_await respond_invite(std::move(worker), invite_id, false, busy);
  inbox->remove(invite_id);
  if (!reply && reply.error().kind != bu::ApiError::Kind::Conflict) co_return coded(reply.error());
  co_return nullptr;
}

async::Task<Done> tag_guest_session(Worker worker, std::string session_id, std::string meeting_id, std::string host_user_id) {
  if (auto valid = bu::require_session_uuid(session_id); !valid) co_return coded(valid.error());
  auto config = bu::load_team_config(*worker);
  if (!config) co_return coded(config.error());
  const bu::MeetingFile guest{1, std::move(meeting_id), bu::MeetingRole::guest, std::move(host_user_id), config->user_id};
  if (auto written = write_for_session(*worker, session_id, guest); !written) co_return coded(written.error());
  co_return nullptr;
}

Answer<std::optional<bu::MeetingFile>> session_meeting(const bu::UploadWorker& worker, const std::string& session_id) {
  auto meeting = bu::read_session_meeting(worker, session_id);
  if (!meeting) return coded(meeting.error());
  return std::move(*meeting);
}

Done set_recording(Inbox& inbox, std::optional<std::string> session_id, std::optional<std::uint64_t> started_at_ms) {
  std::optional<RecordedSession> session;
  if (session_id) {
    // Only a UUID names a session: the clock probe builds paths from it.
    if (auto valid = bu::require_session_uuid(*session_id); !valid) return coded(valid.error());
    session = RecordedSession{std::move(*session_id), started_at_ms.value_or(0)};
  }
  if (inbox.set_recording(std::move(session))) inbox.wake().notify_one();
  return nullptr;
}

async::Task<Answer<std::vector<bu::OverlappingRecording>>> finish_recording(Worker worker, std::string session_id,
                                                                            std::uint64_t started_at_ms,
                                                                            std::uint64_t ended_at_ms) {
  if (auto valid = bu::require_session_uuid(session_id); !valid) co_return coded(valid.error());
  auto body = bu::meeting_ref_json(*worker, session_id);
  body["session_id"] = session_id;
  body["started_at_s"] = started_at_ms / 1000;
  body["ended_at_s"] = ended_at_ms / 1000 + (ended_at_ms % 1000 != 0 ? 1 : 0);
  auto reply = co_await bu::team_request<bu::FinishReply>(std::move(worker), "/recordings/finish", dumped(body));
  if (!reply && reply.error().kind == bu::ApiError::Kind::NotFound) co_return std::vector<bu::OverlappingRecording>{};
  if (!reply) co_return coded(reply.error());
  co_return std::move(reply->overlaps);
}

async::Task<Answer<bu::MeetingFile>> link_recording(Worker worker, std::string session_id, std::string other_user_id,
                                                    std::string other_session_id) {
  if (auto valid = bu::require_session_uuid(session_id); !valid) co_return coded(valid.error());
  if (auto valid = bu::require_session_uuid(other_session_id); !valid) co_return coded(valid.error());
  const nlohmann::json body = {
      {"other_session_id", other_session_id}, {"other_user_id", other_user_id}, {"session_id", session_id}};
  auto linked = co_await bu::team_request<bu::LinkReply>(worker, "/recordings/link", dumped(body));
  if (!linked) co_return coded(linked.error());
  auto meeting = bu::enrolled_meeting_file(*worker, std::move(linked->meeting_id), std::move(linked->host_user_id));
  if (!meeting) co_return coded(meeting.error());
  if (auto written = write_for_session(*worker, session_id, *meeting); !written) co_return coded(written.error());
  co_return std::move(*meeting);
}

async::Task<Answer<std::vector<bu::InviteStatusEntry>>> invite_status(Worker worker, std::string meeting_id) {
  auto body = dumped({{"meeting_id", meeting_id}});
  auto reply = co_await bu::team_request<bu::StatusReply>(std::move(worker), "/invites/status", std::move(body));
  if (!reply) co_return coded(reply.error());
  co_return std::move(reply->invites);
}

async::Task<Done> cancel_invites(Worker worker, std::string meeting_id) {
  auto body = dumped({{"meeting_id", meeting_id}});
  auto sent = co_await bu::team_post(std::move(worker), "/invites/cancel", std::move(body));
  if (!sent) co_return coded(sent.error());
  co_return nullptr;
}

}  // namespace brevanto_plugin
