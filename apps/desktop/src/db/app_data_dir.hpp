#pragma once
// The application data directory (app.db with its companions, the lock files, the reset marker), the
// two-phase database reset (a request leaves a marker, the next start moves the files aside) and the
// log of a damaged library set aside at exit.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

// The nightly build shares the stable build's directory. The directory is <app data>/<identifier>
// when only that one holds an "app.db" file, else the base directory. Creates nothing.
std::optional<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);

// Creates the directory and the empty marker "app.db.reset-requested". Errors: "application data
// directory is unavailable", "failed to create application data directory: ...", "failed to
// request a database reset: ...".
std::expected<void, std::string> request_database_reset(std::string_view identifier);

// When the marker is a regular file, moves "app.db", "app.db-wal" and "app.db-shm" to
// "app.db.<seconds>.bak" (and "-wal", "-shm"), never over an existing file: the seconds get a
// "-<n>" suffix until all three names are free. The move is all or nothing: when one file cannot be
// moved, those already moved are put back. Then the marker is removed. Returns the main file's backup
// path, or none when no reset was asked for or there was nothing to move.
std::expected<std::optional<std::filesystem::path>, std::string> apply_database_reset(const std::filesystem::path& dir);

// The write-ahead log and shared memory of a damaged library (`library` with "-wal" and "-shm"), once
// another file is in its place: moved to "<name>.<seconds>.damaged" with "-wal" and "-shm" (fresh
// names, as for the reset), so that the file there opens without a log that belongs to another. Only
// while no connection has the library open. Returns what was moved (nothing when neither file is
// there); an error names the file that stayed.
std::expected<std::vector<std::filesystem::path>, std::string> set_damaged_log_aside(const std::filesystem::path& library);

// Where the launch lock and the single-instance socket go for the data folder `data_dir`: the folder
// itself when this process may write there (or, while it is missing, in the nearest folder above it), else a private folder (0700, this user's) named
// "brevanto-<16 hex digits of the data folder's path>" in $XDG_RUNTIME_DIR (an absolute path), else in
// the system's temporary folder, so that on a read-only disk two starts still find each other. The data
// folder when that one cannot be made either.
std::filesystem::path instance_files_dir(const std::filesystem::path& data_dir);

// The error text says "database is locked" or "database table is locked" (case-sensitive).
bool is_database_locked_error(std::string_view error_text);

}  // namespace brevanto
