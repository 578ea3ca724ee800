#include "db-plugin/legacy_cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <db-core/rows.hpp>
#include <legacy-vault/reader.hpp>
#include <storage/beneath.hpp>

#include "db-plugin/legacy_cleanup_paths.hpp"
#include "db-plugin/legacy_import.hpp"
#include "db-plugin/startup_sequence.hpp"

namespace db_plugin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGuardChanged = "migration verification changed before cleanup could be recorded";

struct StateRow {
  std::string phase;
  std::int64_t importer_version = 0;
  std::string latest_run_id;
  bool parity_verified = false;
};

struct RunRow {
  std::string source_root;
  bool dry_run = false;
  std::string status;
};

std::expected<StateRow, db_core::Error> read_state(db_core::Connection& conn) {
  auto stmt = db_core::prepare_bound(conn,
                                     "SELECT phase, importer_version, latest_run_id, parity_verified "
                                     "FROM storage_migration_state WHERE id = 'legacy_v1'",
                                     {});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = db_core::first_row<StateRow>(std::move(*stmt), [](const db_core::Statement& r) -> std::expected<StateRow, db_core::Error> {
    db_core::ColumnReader read(r);
    auto phase = read.text("phase");
    auto version = read.integer("importer_version");
    auto run = read.text("latest_run_id");
    auto parity = read.integer("parity_verified");
    if (!phase) return std::unexpected(phase.error());
    if (!version) return std::unexpected(version.error());
    if (!run) return std::unexpected(run.error());
    if (!parity) return std::unexpected(parity.error());
    return StateRow{*phase, *version, *run, *parity != 0};
  });
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(db_core::Error::row_not_found());
  return std::move(**row);
}

std::expected<std::optional<RunRow>, db_core::Error> read_run(db_core::Connection& conn, const std::string& id) {
  auto stmt = db_core::prepare_bound(
      conn, "SELECT source_root, dry_run, status FROM migration_import_runs WHERE id = ? AND importer_version = ?",
      {id, std::int64_t{kLegacyImporterVersion}});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return db_core::first_row<RunRow>(std::move(*stmt), [](const db_core::Statement& r) -> std::expected<RunRow, db_core::Error> {
    db_core::ColumnReader read(r);
    auto root = read.text("source_root");
    auto dry = read.integer("dry_run");
    auto status = read.text("status");
    if (!root) return std::unexpected(root.error());
    if (!dry) return std::unexpected(dry.error());
    if (!status) return std::unexpected(status.error());
    return RunRow{*root, *dry != 0, *status};
  });
}

struct Candidate {
  std::string source_path, source_sha256;
};

std::expected<std::vector<Candidate>, db_core::Error> read_candidates(db_core::Connection& conn, const std::string& id) {
  auto stmt = db_core::prepare_bound(conn,
                                     "SELECT source_path, source_sha256 FROM migration_import_items "
                                     "WHERE run_id = ? AND status IN ('complete', 'unchanged') ORDER BY source_path",
                                     {id});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return db_core::collect_rows<Candidate>(std::move(*stmt), [](const db_core::Statement& r) -> std::expected<Candidate, db_core::Error> {
    db_core::ColumnReader read(r);
    auto path = read.text("source_path");
    auto sha = read.text("source_sha256");
    if (!path) return std::unexpected(path.error());
    if (!sha) return std::unexpected(sha.error());
    return Candidate{*path, *sha};
  });
}

// The file as found below the root: its bytes and which file it was.
struct FileRead {
  std::string bytes;
  dev_t device = 0;
  ino_t inode = 0;
};

struct ReadFailure {
  bool not_found = false;
  std::string message;
};

ReadFailure failure_of(const storage::IoError& error, const fs::path& path) {
  if (error.is_not_found()) return {true, error.message};
  if (error.code == std::errc::too_many_symbolic_link_levels)
    return {false, path.string() + " is reached through a symbolic link, which the cleanup does not follow"};
  return {false, error.message};
}

fs::path parent_components(const std::vector<std::string>& components) {
  fs::path parent;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) parent /= components[i];
  return parent;
}

// Opens each component below `root` without following links and reads the regular file at the end,
// at most one byte past the import's size limit (a larger file can only differ from what was imported).
std::expected<FileRead, ReadFailure> read_below(const storage::DirHandle& root, const std::vector<std::string>& components,
                                                const fs::path& path) {
  auto dir = storage::open_dir_beneath(root, parent_components(components));
  if (!dir) return std::unexpected(failure_of(dir.error(), path));
  auto fd = storage::open_file_in(*dir, components.back());
  if (!fd) return std::unexpected(failure_of(fd.error(), path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  struct stat info {};
  if (::fstat(*fd, &info) != 0) return std::unexpected(failure_of(storage::IoError::from_errno(errno), path));
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadFailure{false, path.string() + " is not a regular file"});
  FileRead read{{}, info.st_dev, info.st_ino};
  const std::size_t limit = legacy_vault::kLegacyFileLimit + 1;
  char buffer[65536];
  while (read.bytes.size() < limit) {
    const auto got = ::read(*fd, buffer, std::min(sizeof buffer, limit - read.bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure_of(storage::IoError::from_errno(errno).with_suffix(" at path " + path.string()), path));
    }
    if (got == 0) break;
    read.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return read;
}

// The root as stored opened (it may itself be reached through a link, as the import read it); none
// when it no longer exists, so that every candidate counts as already gone.
std::expected<std::optional<storage::DirHandle>, ReadFailure> open_root(const fs::path& root) {
  auto dir = storage::open_dir_beneath(root, {});
  if (dir) return std::optional<storage::DirHandle>(std::move(*dir));
  if (dir.error().is_not_found()) return std::optional<storage::DirHandle>{};
  return std::unexpected(failure_of(dir.error(), root));
}

LegacyCleanupPlan verified_plan(std::vector<LegacyCleanupFile> files, const RunRow& run, std::string run_id) {
  LegacyCleanupStatus status{.migration_ready = true, .migration_verified = true};
  status.file_count = files.size();
  for (const auto& file : files) status.total_bytes += file.size;
  status.available = !files.empty();
  status.source_root = run.source_root;
  return LegacyCleanupPlan{std::move(status), std::move(files), std::move(run_id), fs::path(run.source_root)};
}

std::string changed_files_reason(std::uint64_t count) {
  return std::to_string(count) + " legacy file" + (count == 1 ? "" : "s") + " changed after migration and will not be removed";
}

// The state row still names the plan's run, verified for this importer version, and is not cleaned yet.
std::expected<bool, db_core::Error> guard_holds(db_core::Connection& conn, const std::string& run_id) {
  auto stmt = db_core::prepare_bound(conn,
                                     "SELECT EXISTS (SELECT 1 FROM storage_migration_state WHERE id = 'legacy_v1' "
                                     "AND latest_run_id = ? AND importer_version = ? AND parity_verified = 1 "
                                     "AND phase <> ?)",
                                     {run_id, std::int64_t{kLegacyImporterVersion}, std::string(kLegacyFilesRemovedPhase)});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row && stmt->column_int64(0) != 0;
}

// Deletes the files of a verified plan whose files were re-hashed as `identities`, inside the caller's
// write transaction; every file must still be the one re-hashed (same device and inode).
DbResult<LegacyCleanupResult> delete_planned(const storage::DirHandle& root, const LegacyCleanupPlan& plan,
                                             const std::vector<FileRead>& identities, std::vector<fs::path>& folders) {
  LegacyCleanupResult result;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const auto& file = plan.files[i];
    auto dir = storage::open_dir_beneath(root, parent_components(file.components));
    if (!dir) return std::unexpected(DbPluginError::io(failure_of(dir.error(), file.path).message));
    struct stat info {};
    const auto& name = file.components.back();
    if (::fstatat(dir->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != identities[i].device || info.st_ino != identities[i].inode) {
      return std::unexpected(DbPluginError::io("legacy file changed after cleanup verification: " + file.path.string()));
    }
    if (auto removed = storage::remove_file_in(*dir, name); !removed)
      return std::unexpected(DbPluginError::io(removed.error().message));
    result.deleted_file_count += 1;
    result.deleted_bytes += file.size;
    if (file.components.size() > 1) folders.push_back(file.path.parent_path());
  }
  return result;
}

}  // namespace

DbResult<LegacyCleanupPlan> inspect_legacy_cleanup(db_core::Connection& conn) {
  auto state = read_state(conn);
  if (!state) return std::unexpected(DbPluginError(std::move(state.error())));
  auto ready = legacy_migration_ready(conn);
  if (!ready) return std::unexpected(DbPluginError(std::move(ready.error())));
  const std::string& run_id = state->latest_run_id;
  if (state->phase == kLegacyFilesRemovedPhase) {
    LegacyCleanupStatus cleaned{.migration_ready = true, .migration_verified = true, .already_cleaned = true};
    return LegacyCleanupPlan{std::move(cleaned), {}, run_id, {}};
  }
  const auto blocked = [&](std::string reason, std::string root = {}) {
    return blocked_cleanup_outcome(std::move(reason), std::move(root), run_id, *ready);
  };
  if (!state->parity_verified || state->importer_version != kLegacyImporterVersion)
    return blocked("SQLite migration has not passed current parity verification");
  auto run = read_run(conn, run_id);
  if (!run) return std::unexpected(DbPluginError(std::move(run.error())));
  if (!*run) return blocked("Verified migration run is unavailable");
  if ((*run)->dry_run || (*run)->status != "completed") return blocked("Verified migration run is not complete");
  const fs::path root((*run)->source_root);
  if (!root.is_absolute()) return blocked("Legacy migration source is not an absolute path");

  auto candidates = read_candidates(conn, run_id);
  if (!candidates) return std::unexpected(DbPluginError(std::move(candidates.error())));
  const std::string& stored_root = (*run)->source_root;
  std::optional<std::optional<storage::DirHandle>> root_dir;  // opened at the first file to read
  std::vector<LegacyCleanupFile> files;
  std::uint64_t changed = 0;
  for (auto& candidate : *candidates) {
    if (!has_legacy_data_extension(candidate.source_path)) continue;
    auto components = legacy_source_components(candidate.source_path);
    if (!components) return blocked("Migration report contains an unsafe source path", stored_root);
    fs::path path = root;
    for (const auto& part : *components) path /= part;
    if (!root_dir) {
      auto opened = open_root(root);
      if (!opened) return blocked("A legacy file could not be verified: " + opened.error().message, stored_root);
      root_dir = std::move(*opened);
    }
    if (!*root_dir) continue;  // the whole library is gone
    auto read = read_below(**root_dir, *components, path);
    if (!read) {
      if (read.error().not_found) continue;
      return blocked("A legacy file could not be verified: " + read.error().message, stored_root);
    }
    if (legacy_vault::legacy_source_sha256(read->bytes) != candidate.source_sha256) {
      ++changed;
      continue;
    }
    files.push_back({std::move(path), std::move(*components), std::move(candidate.source_sha256), read->bytes.size()});
  }
  if (changed > 0) return blocked(changed_files_reason(changed), stored_root);
  return verified_plan(std::move(files), **run, run_id);
}

DbResult<LegacyCleanupResult> apply_legacy_cleanup(db_core::Connection& conn, const LegacyCleanupPlan& planned) {
  const auto* plan = &planned;
  if (plan->status.already_cleaned) return LegacyCleanupResult{};
  if (plan->status.blocking_reason) return std::unexpected(DbPluginError::io(*plan->status.blocking_reason));

  // Every file again before any is deleted; a file gone since the inspection fails too.
  std::optional<storage::DirHandle> root;
  std::vector<FileRead> identities;
  if (!plan->files.empty()) {
    auto opened = storage::open_dir_beneath(plan->source_root, {});
    if (!opened) return std::unexpected(DbPluginError::io(failure_of(opened.error(), plan->source_root).message));
    root = std::move(*opened);
  }
  for (const auto& file : plan->files) {
    auto read = read_below(*root, file.components, file.path);
    if (!read) return std::unexpected(DbPluginError::io(std::move(read.error().message)));
    if (legacy_vault::legacy_source_sha256(read->bytes) != file.sha256)
      return std::unexpected(DbPluginError::io("legacy file changed after cleanup verification: " + file.path.string()));
    read->bytes = {};
    identities.push_back(std::move(*read));
  }

  // The guard, the deletions and the phase in one write transaction: no writer of the state row can
  // come between the check that the verified run still stands and the record of its cleanup.
  auto body = [&]() -> DbResult<LegacyCleanupResult> {
    auto holds = guard_holds(conn, plan->run_id);
    if (!holds) return std::unexpected(DbPluginError(std::move(holds.error())));
    if (!*holds) return std::unexpected(DbPluginError::io(std::string(kGuardChanged)));
    std::vector<fs::path> folders;
    LegacyCleanupResult result;
    if (root) {
      auto deleted = delete_planned(*root, *plan, identities, folders);
      if (!deleted) return deleted;
      result = *deleted;
    }
    remove_emptied_directories(plan->source_root, std::move(folders));
    auto stmt = db_core::prepare_bound(conn,
                                       "UPDATE storage_migration_state SET phase = ?, "
                                       "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'legacy_v1' "
                                       "AND latest_run_id = ? AND importer_version = ? AND parity_verified = 1",
                                       {std::string(kLegacyFilesRemovedPhase), plan->run_id,
                                        std::int64_t{kLegacyImporterVersion}});
    if (!stmt) return std::unexpected(DbPluginError(std::move(stmt.error())));
    if (auto ran = stmt->run(); !ran) return std::unexpected(DbPluginError(std::move(ran.error())));
    if (conn.changes() != 1) return std::unexpected(DbPluginError::io(std::string(kGuardChanged)));
    return result;
  };
  return db_core::in_transaction(conn, body, "BEGIN IMMEDIATE");
}

DbResult<LegacyCleanupResult> cleanup_legacy_files_on(db_core::Connection& conn) {
  auto plan = inspect_legacy_cleanup(conn);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return apply_legacy_cleanup(conn, *plan);
}

async::Task<DbResult<LegacyCleanupStatus>> get_legacy_cleanup_status(std::shared_ptr<DbRuntime> runtime) {
  auto plan = co_await runtime->db().run([](db_core::Connection& conn) { return inspect_legacy_cleanup(conn); });
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  co_return std::move(plan->status);
}

async::Task<DbResult<LegacyCleanupResult>> cleanup_legacy_files(std::shared_ptr<DbRuntime> runtime) {
  auto gate = co_await runtime->data_access_gate().read();
  auto held = co_await legacy_import_lock().lock();
  co_return co_await runtime->db().run([](db_core::Connection& conn) { return cleanup_legacy_files_on(conn); });
}

void remove_emptied_directories(const fs::path& root, std::vector<fs::path> folders) {
  const auto normal = [](const fs::path& path) {
    fs::path plain = path.lexically_normal();
    if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();  // "/a/b/" is "/a/b"
    return plain;
  };
  const fs::path base = normal(root);
  // Each distinct folder as its plain names below the root; the root itself and anything outside go.
  std::set<std::vector<std::string>> distinct;
  for (const auto& folder : folders) {
    const auto relative = normal(folder).lexically_relative(base);
    if (relative.empty() || relative == "." || !storage::is_plain_relative(relative)) continue;
    std::vector<std::string> names;
    for (const auto& part : relative) {
      if (!part.empty()) names.push_back(part.string());
    }
    if (!names.empty()) distinct.insert(std::move(names));
  }
  std::vector<std::vector<std::string>> walks(distinct.begin(), distinct.end());
  std::stable_sort(walks.begin(), walks.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (walks.empty()) return;
  auto root_dir = storage::open_dir_beneath(base, {});
  if (!root_dir) return;
  for (auto& below : walks) {
    // From the folder upwards: each removal is relative to its parent, reached without following links.
    while (!below.empty()) {
      const std::string name = below.back();
      below.pop_back();
      fs::path parent;
      for (const auto& part : below) parent /= part;
      auto dir = storage::open_dir_beneath(*root_dir, parent);
      if (!dir || !storage::remove_empty_dir_in(*dir, name)) break;
    }
  }
}

}  // namespace db_plugin
