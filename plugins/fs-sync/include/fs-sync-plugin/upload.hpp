#pragma once
// The temporary file an uploaded recording is written to before its import: in the session's folder,
// "audio-upload-<process id>-<nanoseconds since 1970>.<extension>". The extension comes from the
// upload's file name when it is an audio one (qta becomes m4a), else from its media type, else mp3;
// it only names the file, the import reads the format from the content.
#include <host/app_handle.hpp>
#include <host/uploads.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fs_sync_plugin {

std::string upload_extension(std::string_view filename, const std::optional<std::string>& content_type);

std::filesystem::path upload_temp_path(const std::filesystem::path& session_dir, std::string_view filename,
                                       const std::optional<std::string>& content_type);

// The upload kind "session-file" (host/uploads.hpp) that the plugin's set-up registers: a file the
// main window's page sends from the browser (POST /upload/session-file?sessionId=<id>&name=<its name>)
// is written to a temporary sibling (".upload-<pid>-<n>.part") in the session's "imports" folder,
// flushed, and renamed to its name there, numbered while the name is taken ("talk 1.wav"); the
// folders are made when missing, never through a link out of the vault. The name is outside input:
// only its last component counts, as for attachments. The answer is {"path", "name"}: the app's own
// copy, which the import commands take as they take a chosen file.
inline constexpr std::string_view kSessionUploadKind = "session-file";
inline constexpr std::uint64_t kSessionUploadMaxBytes = 4'000'000'000;
inline constexpr std::string_view kSessionImportsFolder = "imports";

std::expected<std::unique_ptr<host::UploadSink>, host::UploadRefusal> open_session_upload(const host::AppHandle& app,
                                                                                         const host::UploadRequest& request);

// Registers the kind with the application's managed std::shared_ptr<host::Uploads>, when there is one.
void register_session_uploads(const host::AppHandle& app);

}  // namespace fs_sync_plugin
