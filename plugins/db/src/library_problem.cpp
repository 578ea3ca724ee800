#include "db-plugin/library_problem.hpp"

namespace db_plugin {

namespace {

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
  }
  return std::nullopt;
}

}  // namespace db_plugin
