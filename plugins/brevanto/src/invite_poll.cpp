#include "invite_poll.hpp"

#include "notices.hpp"

#include <brevanto-upload/meeting_file.hpp>
#include <brevanto-upload/session_lookup.hpp>
#include <brevanto-upload/team_request.hpp>

#include <async/clock.hpp>
#include <base/log.hpp>

#include <nlohmann/json.hpp>

namespace brevanto_plugin {

namespace bu = brevanto_upload;

namespace {

constexpr std::string_view kTarget = "brevanto_plugin::invites";

std::string dumped(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

async::Task<std::expected<void, bu::ApiError>> handle_link(std::shared_ptr<bu::UploadWorker> worker, bu::RecordingLink link) {
  if (auto valid = bu::require_session_uuid(link.session_id); !valid) co_return std::unexpected(valid.error());
  if (auto dir = bu::find_session_dir(worker->sessions_root(), link.session_id)) {
    auto meeting = bu::enrolled_meeting_file(*worker, link.meeting_id, link.host_user_id);
    if (!meeting) co_return std::unexpected(meeting.error());
    if (auto written = bu::write_meeting_file(*dir, *meeting); !written)
      co_return std::unexpected(bu::ApiError::io(written.error().message));
  }
  // Bodies are made before the co_await: g++ 12 destroys a braced list inside one twice.
  auto body = dumped({{"session_id", link.session_id}});
  co_return co_await bu::team_post(worker, "/recordings/linked", std::move(body));
}

}  // namespace

std::string pending_request_body(const bu::UploadWorker& worker, const std::optional<RecordedSession>& recording) {
  nlohmann::json body = {{"recording", recording.has_value()}};
  if (recording) {
    auto session = bu::meeting_ref_json(worker, recording->session_id);
    session["session_id"] = recording->session_id;
    session["started_at_s"] = recording->started_at_ms / 1000;
    body["recording_session"] = std::move(session);
  }
  return dumped(body);
}

async::Task<void> handle_recording_links(std::shared_ptr<bu::UploadWorker> worker, std::vector<bu::RecordingLink> links) {
  for (auto& link : links)
    if (auto handled = co_await handle_link(worker, std::move(link)); !handled)
      base::log::warn(kTarget, "brevanto_recording_link_failed", {{"error", bu::api_error_text(handled.error())}});
}

void handle_pending_invites(const host::AppHandle& app, Inbox& inbox, const std::vector<bu::PendingInvite>& invites,
                            std::uint64_t now_s) {
  std::vector<bu::PendingInvite> fresh;
  inbox.with_shown([&](Inbox::Invites& shown) {
    bu::retain_pending_invites(shown, invites);
    for (const auto& invite : invites)
      if (!shown.contains(invite.invite_id)) fresh.push_back(invite);
    for (const auto& invite : fresh) shown[invite.invite_id] = invite;
  });
  for (const auto& invite : fresh)
    if (auto shown = show_notification(app, invite_notification(invite, now_s)); !shown)
      base::log::warn(kTarget, "brevanto_invite_notification_failed", {{"error", shown.error()}});
}

async::Task<void> invite_poll_loop(host::AppHandle app, std::shared_ptr<bu::UploadWorker> worker,
                                   std::shared_ptr<Inbox> inbox) {
  for (;;) {
    auto wait = std::chrono::seconds(kPollEvery);
    const auto status = bu::worker_status(*worker);
    if (status.enrolled && !status.blocked) {
      auto reply = co_await bu::team_request<bu::PendingReply>(worker, "/invites/pending",
                                                               pending_request_body(*worker, inbox->recording()));
      if (!reply) {
        if (reply.error().kind == bu::ApiError::Kind::NotFound) wait = kPollAfterNotFound;
        else base::log::debug(kTarget, "brevanto_invite_poll_failed", {{"error", bu::api_error_text(reply.error())}});
      } else {
        co_await handle_recording_links(worker, std::move(reply->links));
        handle_pending_invites(app, *inbox, reply->invites, bu::system_time_unix_ms(worker->now()) / 1000);
      }
    }
    co_await async::timeout(wait, inbox->wake().notified());
  }
}

}  // namespace brevanto_plugin
