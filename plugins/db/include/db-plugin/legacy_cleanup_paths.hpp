#pragma once
// The checks on a recorded legacy source path that the legacy-file cleanup rests on: whether the file is
// a note or metadata file the cleanup may consider, and the path's components below the source root.
// Pure: nothing here touches a file. The digest the cleanup compares is legacy_vault::legacy_source_sha256.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace db_plugin {

// The text after the last "." of the final component is exactly "md" or "json" (case-sensitive, valid
// UTF-8). A name whose only dot is its first byte (".md"), a name without a dot and ".." have none.
bool has_legacy_data_extension(std::string_view recorded);

// The recorded path's plain-name components: "/" and "\" both separate, repeated separators and a
// trailing one count once, a "." after the first component is dropped. Refused ("unsafe legacy source
// path"): an empty path, a leading separator (rooted, share or device prefixes), a drive letter and a
// colon at the start, a first component ".", any ".." and any NUL byte (no file name holds one).
std::expected<std::vector<std::string>, std::string> legacy_source_components(std::string_view recorded);

// The source root with the recorded path's components appended, or the refusal above.
std::expected<std::filesystem::path, std::string> join_legacy_source_path(const std::filesystem::path& root,
                                                                          std::string_view recorded);

}  // namespace db_plugin
