#pragma once
// The work of the plugin's commands, apart from their registration. Failures are the texts the front
// end receives: `command_error` codes, `api_error_text` for `enroll` and `accept_terms`.
#include "brevanto-plugin/inbox.hpp"

#include <brevanto-upload/team_records.hpp>
#include <brevanto-upload/worker.hpp>

#include <async/task.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto_plugin {

using Worker = std::shared_ptr<brevanto_upload::UploadWorker>;
template <class T>
using Answer = std::expected<T, std::string>;
using Done = Answer<std::nullptr_t>;

async::Task<Answer<brevanto_upload::Status>> enroll(Worker worker, std::string invite_code, std::string user_name,
                                                    std::string device_name);
async::Task<Answer<brevanto_upload::TeamConfig>> team_config(Worker worker);
async::Task<Done> accept_terms(Worker worker, std::string version, std::string statement, std::string accepted_at);
async::Task<Answer<std::vector<brevanto_upload::Member>>> members(Worker worker);
async::Task<Answer<std::string>> invite(Worker worker, std::string session_id, std::vector<std::string> invitee_user_ids);
async::Task<Answer<brevanto_upload::PendingInvite>> accept_invite(Worker worker, std::shared_ptr<Inbox> inbox,
                                                                  std::string invite_id);
async::Task<Done> decline_invite(Worker worker, std::shared_ptr<Inbox> inbox, std::string invite_id, bool busy);
async::Task<Done> tag_guest_session(Worker worker, std::string session_id, std::string meeting_id, std::string host_user_id);
Answer<std::optional<brevanto_upload::MeetingFile>> session_meeting(const brevanto_upload::UploadWorker& worker,
                                                                    const std::string& session_id);
Done set_recording(Inbox& inbox, std::optional<std::string> session_id, std::optional<std::uint64_t> started_at_ms);
async::Task<Answer<std::vector<brevanto_upload::OverlappingRecording>>> finish_recording(Worker worker, std::string session_id,
                                                                                         std::uint64_t started_at_ms,
                                                                                         std::uint64_t ended_at_ms);
async::Task<Answer<brevanto_upload::MeetingFile>> link_recording(Worker worker, std::string session_id,
                                                                 std::string other_user_id, std::string other_session_id);
async::Task<Answer<std::vector<brevanto_upload::InviteStatusEntry>>> invite_status(Worker worker, std::string meeting_id);
async::Task<Done> cancel_invites(Worker worker, std::string meeting_id);

}  // namespace brevanto_plugin
