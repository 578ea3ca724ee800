#pragma once
// The records the vault commands answer the front end with. They only leave the back end: each is
// written as one compact JSON object with every member present in declared order, null for an
// absent value. Wire names are camelCase except `parent_folder_id` and `session_folder_map`.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fs-format/transcript.hpp>
#include <json/json.hpp>
#include <nlohmann/json.hpp>

#include "fs-sync-core/session_meta.hpp"

namespace fs_sync_core {

// One user folder: its own name and the folder path of its parent (null directly in the base).
struct FolderInfo {
  std::string name;
  std::optional<std::string> parent_folder_id;
  friend bool operator==(const FolderInfo&, const FolderInfo&) = default;
};

constexpr auto json_schema(json::tag<FolderInfo>) {
  return json::record<FolderInfo>("FolderInfo", json::field("name", &FolderInfo::name),
                                  json::field("parent_folder_id", &FolderInfo::parent_folder_id));
}

// Folders holding a session at some depth, by folder path; sessions by id, valued by the folder path
// that holds them ("" for the base).
struct ListFoldersResult {
  std::map<std::string, FolderInfo> folders;
  std::map<std::string, std::string> session_folder_map;
  friend bool operator==(const ListFoldersResult&, const ListFoldersResult&) = default;
};

constexpr auto json_schema(json::tag<ListFoldersResult>) {
  return json::record<ListFoldersResult>("ListFoldersResult", json::field("folders", &ListFoldersResult::folders),
                                         json::field("session_folder_map", &ListFoldersResult::session_folder_map));
}

struct MoveSessionResult {
  std::string session_id;  // as the caller gave it
  std::string folder_id;   // the normalised target folder, "" for the base
  friend bool operator==(const MoveSessionResult&, const MoveSessionResult&) = default;
};

constexpr auto json_schema(json::tag<MoveSessionResult>) {
  return json::record<MoveSessionResult>("MoveSessionResult", json::field("sessionId", &MoveSessionResult::session_id),
                                         json::field("folderId", &MoveSessionResult::folder_id));
}

struct FolderSessionUpdate {
  std::string session_id;
  std::string folder_id;
  friend bool operator==(const FolderSessionUpdate&, const FolderSessionUpdate&) = default;
};

constexpr auto json_schema(json::tag<FolderSessionUpdate>) {
  return json::record<FolderSessionUpdate>("FolderSessionUpdate",
                                           json::field("sessionId", &FolderSessionUpdate::session_id),
                                           json::field("folderId", &FolderSessionUpdate::folder_id));
}

struct RenameFolderResult {
  std::vector<FolderSessionUpdate> updates;  // ascending byte order of session_id
  friend bool operator==(const RenameFolderResult&, const RenameFolderResult&) = default;
};

constexpr auto json_schema(json::tag<RenameFolderResult>) {
  return json::record<RenameFolderResult>("RenameFolderResult", json::field("updates", &RenameFolderResult::updates));
}

// Files the scan took (path relative to the vault base → content) and the plain directories it met.
struct ScanResult {
  std::map<std::string, std::string> files;
  std::vector<std::string> dirs;
  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

constexpr auto json_schema(json::tag<ScanResult>) {
  return json::record<ScanResult>("ScanResult", json::field("files", &ScanResult::files),
                                  json::field("dirs", &ScanResult::dirs));
}

struct AttachmentInfo {
  std::string attachment_id;  // the file name
  std::string path;
  std::string extension;    // after the last dot; "" without one, for a trailing dot, for ".name"
  std::string modified_at;  // "2025-01-31T09:05:07.123Z", "" when the file system has no time
  friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

constexpr auto json_schema(json::tag<AttachmentInfo>) {
  return json::record<AttachmentInfo>("AttachmentInfo", json::field("attachmentId", &AttachmentInfo::attachment_id),
                                      json::field("path", &AttachmentInfo::path),
                                      json::field("extension", &AttachmentInfo::extension),
                                      json::field("modifiedAt", &AttachmentInfo::modified_at));
}

struct AttachmentSaveResult {
  std::string path;
  std::string attachment_id;
  friend bool operator==(const AttachmentSaveResult&, const AttachmentSaveResult&) = default;
};

constexpr auto json_schema(json::tag<AttachmentSaveResult>) {
  return json::record<AttachmentSaveResult>("AttachmentSaveResult", json::field("path", &AttachmentSaveResult::path),
                                            json::field("attachmentId", &AttachmentSaveResult::attachment_id));
}

struct SessionNoteData {
  std::string id;
  std::string session_id;
  std::optional<std::string> template_id;
  std::optional<std::int64_t> position;
  std::optional<std::string> title;
  nlohmann::json tiptap_json;
  std::optional<std::string> markdown;
  friend bool operator==(const SessionNoteData&, const SessionNoteData&) = default;
};

constexpr auto json_schema(json::tag<SessionNoteData>) {
  using N = SessionNoteData;
  return json::record<N>("SessionNoteData", json::field("id", &N::id), json::field("sessionId", &N::session_id),
                         json::field("templateId", &N::template_id), json::field("position", &N::position),
                         json::field("title", &N::title), json::field("tiptapJson", &N::tiptap_json),
                         json::field("markdown", &N::markdown));
}

struct SessionContentData {
  std::string session_id;
  std::optional<SessionMetaData> meta;
  std::optional<nlohmann::json> raw_memo_tiptap_json;
  std::optional<std::string> raw_memo_markdown;
  std::optional<fs_format::TranscriptJson> transcript;
  std::vector<SessionNoteData> notes;
  friend bool operator==(const SessionContentData&, const SessionContentData&) = default;
};

constexpr auto json_schema(json::tag<SessionContentData>) {
  using C = SessionContentData;
  return json::record<C>("SessionContentData", json::field("sessionId", &C::session_id), json::field("meta", &C::meta),
                         json::field("rawMemoTiptapJson", &C::raw_memo_tiptap_json),
                         json::field("rawMemoMarkdown", &C::raw_memo_markdown),
                         json::field("transcript", &C::transcript), json::field("notes", &C::notes));
}

}  // namespace fs_sync_core
