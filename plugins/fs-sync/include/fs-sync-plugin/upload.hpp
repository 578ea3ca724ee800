#pragma once
// The temporary file an uploaded recording is written to before its import: in the session's folder,
// "audio-upload-<process id>-<nanoseconds since 1970>.<extension>". The extension comes from the
// upload's file name when it is an audio one (qta becomes m4a), else from its media type, else mp3;
// it only names the file, the import reads the format from the content.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fs_sync_plugin {

std::string upload_extension(std::string_view filename, const std::optional<std::string>& content_type);

std::filesystem::path upload_temp_path(const std::filesystem::path& session_dir, std::string_view filename,
                                       const std::optional<std::string>& content_type);

}  // namespace fs_sync_plugin
