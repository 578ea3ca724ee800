#pragma once
// Replacing a file so that readers see either the old or the new whole content: the bytes go to a
// fresh temporary file in the same directory (".tmp" and six random letters or digits, created
// exclusively), are flushed to the disk, and the temporary file is renamed over the target; the
// directory is flushed after the rename. On any failure the temporary file is removed and the
// previous content of the target is untouched.
#include "storage/io_error.hpp"

#include <async/core.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace storage {

struct WriteOptions {
  // Creates the parent directory with its missing ancestors first (0700). When false, a missing
  // parent fails with the system's "No such file or directory (os error 2)" and nothing is created:
  // for a file at a path the user chose.
  bool create_parents = true;
  // Called with the temporary file's path just before it is created (again for another name when
  // that one exists): for a caller that announces the files it writes, such as to a file watcher.
  // False refuses the write: it fails with "temporary file refused" and nothing is created.
  std::function<bool(const std::filesystem::path& temp)> before_temp_created;
  // Flushes the directory after the rename. A caller writing many files into few directories may
  // flush each directory once itself (sync_directory) before it reports the files written.
  bool sync_directory = true;
};

// Fails with "target has no parent" when `path` names no file inside a directory; errors while
// creating the temporary file end with " at path <temporary path>". The file has mode 0600.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                               WriteOptions options = {});

// Writes `bytes` as a new file in the existing directory `dir`, never over an entry that is there: the
// temporary sibling, flushed, is renamed to the first of `name(0)`, `name(1)`, ... (`count` names at most)
// that is free, by a rename that refuses to replace (RENAME_NOREPLACE, or a hard link where the file
// system has no such rename). Answers the path written; "File exists (os error 17)" when every name is
// taken, and a missing `dir` fails as write_file_atomic's without `create_parents`. Mode 0600.
std::expected<std::filesystem::path, IoError> write_new_file_atomic(const std::filesystem::path& dir,
                                                                    const std::function<std::string(std::size_t)>& name,
                                                                    std::size_t count, std::string_view bytes);

// A new, empty file in `dir` named ".tmp" and six random letters or digits, created exclusively
// (another name is tried when one exists) with mode 0600. Returns its path and an open write-only
// descriptor that the caller closes.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};
std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir);
// The same named `prefix`, six random letters or digits, then `suffix`.
std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                                  std::string_view suffix);

// A new directory in `dir` named ".tmp" and six random letters or digits (another name is tried
// when one exists), mode 0700. Returns its path; removing it is the caller's.
std::expected<std::filesystem::path, IoError> create_temp_dir(const std::filesystem::path& dir);

// Removes, with everything in them, the directories in `dir` named as create_temp_dir names them
// whose modification time is earlier than `before` (links and other names are left alone); errors
// are skipped. Returns how many went. For the start-up pass after a crash: pass process_start().
std::size_t remove_stale_temp_dirs(const std::filesystem::path& dir, std::filesystem::file_time_type before);

// When this process started (as the file clock counts), taken as the program was loaded.
std::filesystem::file_time_type process_start();

// Flushes a file's written content to the disk, for a caller that renames it into place itself.
std::expected<void, IoError> sync_file(const std::filesystem::path& path);

// Makes renames and removals in `dir` durable. Some file systems refuse fsync on a directory; that
// is not a failure.
void sync_directory(const std::filesystem::path& dir);

// The same on the runtime's blocking pool, for callers on the runtime's worker threads.
async::Task<std::expected<void, IoError>> write_file_atomic_async(std::filesystem::path path, std::string bytes,
                                                                  WriteOptions options = {});

}  // namespace storage
