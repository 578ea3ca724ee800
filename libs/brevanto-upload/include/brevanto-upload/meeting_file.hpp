#pragma once
// A session's meeting.json, the session id check of the team commands, and the meeting fields that
// name a session's meeting in request bodies.
#include "brevanto-upload/api_error.hpp"
#include "brevanto-upload/team_records.hpp"
#include "brevanto-upload/worker.hpp"

#include <storage/io_error.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brevanto_upload {

// Nothing for a UUID in one of its four text forms, else Other("session_id must be a UUID").
std::expected<void, ApiError> require_session_uuid(std::string_view session_id);

// The record in `session_dir`, or none (missing, unreadable or not a MeetingFile).
std::optional<MeetingFile> read_meeting_file(const std::filesystem::path& session_dir);
// Creates the directory with its parents, then writes meeting.json (two-space indent) through a
// temporary sibling and a rename.
std::expected<void, storage::IoError> write_meeting_file(const std::filesystem::path& session_dir,
                                                         const MeetingFile& meeting);

// The session's record found below the sessions root: "session_id must be a UUID" for another id;
// none without a readable file.
std::expected<std::optional<MeetingFile>, ApiError> read_session_meeting(const UploadWorker& worker,
                                                                         std::string_view session_id);

// {"host_user_id", "meeting_id"} of the session's meeting, or {} (no UUID, no readable file).
nlohmann::json meeting_ref_json(const UploadWorker& worker, std::string_view session_id);

// This device's record of a meeting: role host when `host_user_id` is the enrolled user's id (byte
// for byte), else guest. "not enrolled", or Unauthorized when blocked.
std::expected<MeetingFile, ApiError> enrolled_meeting_file(const UploadWorker& worker, std::string meeting_id,
                                                           std::string host_user_id);

}  // namespace brevanto_upload
