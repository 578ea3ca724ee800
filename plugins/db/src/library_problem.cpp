#include "db-plugin/library_problem.hpp"

#include <filesystem>

namespace db_plugin {

namespace {

// The text in single quotes for a POSIX shell.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool is_newer_version(const db_migrate::MigrationError& error) {
  using Kind = db_migrate::MigrationError::Kind;
  return error.kind() == Kind::DatabaseTooNew || error.kind() == Kind::NewerDatabaseGap;
}

}  // namespace

std::optional<LibraryProblemKind> library_problem_of(const DbPluginError& error) {
  if (const auto* migration = std::get_if<db_migrate::MigrationError>(&error.value()); migration && is_newer_version(*migration))
    return LibraryProblemKind::newer_version;
  if (const auto* app = std::get_if<db_app::AppMigrationError>(&error.value())) {
    const auto* migration = std::get_if<db_migrate::MigrationError>(&app->value());
    if (migration && is_newer_version(*migration)) return LibraryProblemKind::newer_version;
  }
  switch (db_core::storage_fault_in(error.to_string())) {
    case db_core::StorageFault::damaged:
      return LibraryProblemKind::damaged;
    case db_core::StorageFault::disk_full:
      return LibraryProblemKind::disk_full;
    case db_core::StorageFault::no_access:  // which of its causes needs the file system (start-up looks)
    case db_core::StorageFault::none:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> library_problem_sentence(const LibraryProblem& problem) {
  switch (problem.kind) {
    case LibraryProblemKind::damaged:
      return "Your library at " + problem.path +
             " is damaged. Brevanto left the file as it is and writes nothing more into it: restore a backup of "
             "it, or move it aside and start with an empty library.";
    case LibraryProblemKind::disk_full:
      return "The disk that holds your library at " + problem.path +
             " is full. Brevanto starts as soon as there is free space on it.";
    case LibraryProblemKind::newer_version:
      return std::nullopt;
    case LibraryProblemKind::read_only_disk:
      return "The disk that holds your library at " + problem.path +
             " is read-only, so Brevanto cannot open the library and wrote nothing into it. Mount the disk so "
             "that it can be written, then start Brevanto again.";
    case LibraryProblemKind::other_owner:
      return (problem.file ? "The file " + *problem.file + " beside your library at " + problem.path
                           : "Your library at " + problem.path) +
             " belongs to another user (as a run of Brevanto with sudo leaves it), so Brevanto cannot open " +
             (problem.file ? "the library" : "it") + " and wrote nothing into it. Give its folder back to yourself in a terminal with: sudo chown -R \"$USER\" " +
             shell_quoted(std::filesystem::path(problem.path).parent_path().string()) +
             ", then start Brevanto again.";
    case LibraryProblemKind::cannot_write: {
      const auto reason = problem.reason.value_or("Permission denied");
      const auto refused = shell_quoted(problem.file.value_or(problem.path));
      return "Brevanto may not write your library at " + problem.path +
             (problem.file ? ": the system refuses " + *problem.file + " (" + reason + ")" : " (the system says: " + reason + ")") +
             ", so it cannot open the library and wrote nothing into it. Make " + (problem.file ? "that one" : "the file") +
             " writable for yourself again (chmod u+w " + refused + ", or, where lsattr shows it immutable, sudo chattr -i " +
             refused + "), then start Brevanto again.";
    }
    case LibraryProblemKind::found_empty:
      return "Your library at " + problem.path +
             " is empty, though the folder beside it holds what the library left there (a failed copy or a sync tool can leave "
             "it so). Brevanto left the file as it is and writes nothing into it: restore a backup of it, or move "
             "it aside and start with an empty library.";
  }
  return std::nullopt;
}

}  // namespace db_plugin
