#include "brevanto-upload/meeting_file.hpp"

#include "brevanto-upload/session_lookup.hpp"
#include "brevanto-upload/team_request.hpp"

#include <base/uuid.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

namespace brevanto_upload {

std::expected<void, ApiError> require_session_uuid(std::string_view session_id) {
  if (!base::is_uuid_text(session_id)) return std::unexpected(ApiError::other("session_id must be a UUID"));
  return {};
}

std::optional<MeetingFile> read_meeting_file(const std::filesystem::path& session_dir) {
  auto text = storage::read_text_file(session_dir / "meeting.json");
  if (!text || !*text) return std::nullopt;
  auto meeting = json::from_text<MeetingFile>(**text);
  if (!meeting) return std::nullopt;
  return std::move(*meeting);
}

std::expected<void, storage::IoError> write_meeting_file(const std::filesystem::path& session_dir,
                                                         const MeetingFile& meeting) {
  return storage::write_file_atomic(session_dir / "meeting.json", json::to_text(meeting, {.pretty = true}));
}

std::expected<std::optional<MeetingFile>, ApiError> read_session_meeting(const UploadWorker& worker,
                                                                         std::string_view session_id) {
  if (auto valid = require_session_uuid(session_id); !valid) return std::unexpected(valid.error());
  return read_meeting_file(session_dir_or_new(worker.sessions_root(), session_id));
}

nlohmann::json meeting_ref_json(const UploadWorker& worker, std::string_view session_id) {
  auto meeting = read_session_meeting(worker, session_id);
  if (!meeting || !*meeting) return nlohmann::json::object();
  return {{"host_user_id", (*meeting)->host_user_id}, {"meeting_id", (*meeting)->meeting_id}};
}

std::expected<MeetingFile, ApiError> enrolled_meeting_file(const UploadWorker& worker, std::string meeting_id,
                                                           std::string host_user_id) {
  auto config = load_team_config(worker);
  if (!config) return std::unexpected(config.error());
  const auto role = host_user_id == config->user_id ? MeetingRole::host : MeetingRole::guest;
  return MeetingFile{1, std::move(meeting_id), role, std::move(host_user_id), config->user_id};
}

}  // namespace brevanto_upload
