#pragma once
// Which file a damaged library's write-ahead log belongs to. SQLite replays app.db-wal over whatever
// file is app.db when it opens (a log carries no mark of its file, only the page size has to match), so
// a log left beside a library found damaged would be replayed over a backup put in its place. The log
// stays beside the damaged file, where it holds what the user wrote last; the file's identity (inode,
// size and its first 100 bytes, SQLite's header) is recorded beside it in "<library>.damaged-identity",
// written atomically, so that the next start tells whether app.db is still that file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace db_plugin {

struct LibraryFileIdentity {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::string head;  // the first 100 bytes (fewer for a shorter file)
  bool operator==(const LibraryFileIdentity&) const = default;
};

// The identity of the file at `library`; none when there is no regular file to read.
std::optional<LibraryFileIdentity> library_file_identity(const std::filesystem::path& library);

// "<library>.damaged-identity".
std::filesystem::path damaged_library_record_path(const std::filesystem::path& library);

// Records the identity of the file at `library`, found damaged (temporary sibling, flushed, renamed).
// The error says what failed.
std::expected<void, std::string> record_damaged_library(const std::filesystem::path& library);

// What the record beside `library` says of the file there now: none recorded (or a record that cannot
// be read), the file found damaged, or another file (a backup put in its place, or no file at all).
enum class RecordedLibrary { none, same_file, other_file };
RecordedLibrary recorded_library(const std::filesystem::path& library);

// Removes the record (once the log it spoke for was set aside).
void forget_damaged_library(const std::filesystem::path& library);

}  // namespace db_plugin
