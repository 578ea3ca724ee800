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

// This plugin's maps by folder path or session id: described as JSON objects. Each map type is named
// on its own: a specialisation for every map would also take the maps other plugins describe, and which
// of the two descriptions a build then used would depend on the linker.
#define FS_SYNC_DESCRIBE_AS_JSON(...)                                                                    \
  template <>                                                                                            \
  struct host::Describe<__VA_ARGS__> {                                                                   \
    static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::json); } \
  };
FS_SYNC_DESCRIBE_AS_JSON(std::map<std::string, fs_sync_core::FolderInfo>)
FS_SYNC_DESCRIBE_AS_JSON(std::map<std::string, std::string>)
FS_SYNC_DESCRIBE_AS_JSON(std::map<std::string, frontmatter::ParsedDocument>)
#undef FS_SYNC_DESCRIBE_AS_JSON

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
