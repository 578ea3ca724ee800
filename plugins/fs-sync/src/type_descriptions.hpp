#pragma once
// How the plugin's records and its event appear in the front end's generated bindings.
#include <frontmatter/document.hpp>
#include <fs-sync-core/audio.hpp>
#include <fs-sync-core/runtime.hpp>
#include <fs-sync-core/types.hpp>

#include <map>
#include <string>
#include <host/schema_types.hpp>

template <>
struct host::Describe<fs_sync_core::AudioImportEvent> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_internally_tagged<fs_sync_core::AudioImportEvent>(types);
  }
};

// Maps by folder path or session id: described as JSON objects.
template <class V>
struct host::Describe<std::map<std::string, V>> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::json); }
};

#define FS_SYNC_DESCRIBE_RECORD(type)                                                                         \
  template <>                                                                                                 \
  struct host::Describe<type> {                                                                               \
    static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<type>(types); } \
  };
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::FolderInfo)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::ListFoldersResult)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::MoveSessionResult)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::FolderSessionUpdate)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::RenameFolderResult)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::AttachmentInfo)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::AttachmentSaveResult)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::AudioFileMetadata)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::AudioSourceMetadata)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::SessionMetaParticipant)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::SessionMetaData)
FS_SYNC_DESCRIBE_RECORD(fs_format::TranscriptWord)
FS_SYNC_DESCRIBE_RECORD(fs_format::TranscriptSpeakerHint)
FS_SYNC_DESCRIBE_RECORD(fs_format::TranscriptWithData)
FS_SYNC_DESCRIBE_RECORD(fs_format::TranscriptJson)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::SessionNoteData)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::SessionContentData)
FS_SYNC_DESCRIBE_RECORD(fs_sync_core::ScanResult)
FS_SYNC_DESCRIBE_RECORD(frontmatter::ParsedDocument)
