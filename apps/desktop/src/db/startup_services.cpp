#include "db/startup_services.hpp"

#include "db/app_data_dir.hpp"
#include "db/open_app_database.hpp"
#include "startup/failure_report.hpp"

#include <db-core/connect.hpp>
#include <db-plugin/damaged_library_record.hpp>
#include <json/json.hpp>
#include <tracing/redaction.hpp>
#include <remote-hosts/remote_hosts.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/global_base.hpp>
#include <settings-plugin/vault.hpp>

#include <base/log.hpp>

#include <cstdio>

namespace brevanto {

std::optional<bool> read_startup_consent(const std::vector<SettingRow>& rows, std::string_view key) {
  for (const auto& [id, value_json] : rows) {
    if (id != key) continue;
    auto value = json::from_text<bool>(value_json);
    if (!value) return std::nullopt;
    return *value;
  }
  return std::nullopt;
}

namespace {

std::expected<std::vector<SettingRow>, db_core::Error> query_consent_rows(db_core::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT id, value_json FROM app_settings WHERE id IN ('crash_reporting_consent', 'telemetry_consent')");
  if (!statement) return std::unexpected(statement.error());
  std::vector<SettingRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.emplace_back(statement->column_text(0), statement->column_text(1));
  }
}

}  // namespace

async::Task<bool> load_crash_reporting_consent(db_core::Db db) {
  auto query = [](db_core::Connection& c) { return query_consent_rows(c); };
  auto rows = co_await db.run(query);
  const std::vector<SettingRow> found = rows ? std::move(*rows) : std::vector<SettingRow>{};
  if (auto consent = read_startup_consent(found, "crash_reporting_consent")) co_return *consent;
  co_return read_startup_consent(found, "telemetry_consent").value_or(false);
}

std::optional<std::string> move_custom_vault(const std::string& identifier) {
  auto base = settings_plugin::resolve_global_base(identifier);
  if (!base) return std::nullopt;
  auto moved = settings_plugin::migrate_custom_vault(*base, *base);
  if (!moved)
    return "failed to move notes and recordings into " + base->string() + "; will retry on next launch: " +
           moved.error().to_string() + "\n";
  if (!*moved || **moved == *base) return std::nullopt;
  return "moved notes and recordings from " + (*moved)->string() + " to " + base->string() + "\n";
}

void load_remote_hosts(const std::filesystem::path& base) {
  auto document = settings_plugin::read_settings_document(settings_plugin::settings_file_path(base));
  if (!document || !document->is_object()) return;
  auto hosts = document->find(remote_hosts::kHostsSettingsMember);
  if (hosts == document->end()) return;
  remote_hosts::set_remote_hosts(std::make_shared<const remote_hosts::RemoteHosts>(remote_hosts::read_remote_hosts(*hosts)));
}

async::Task<db_core::Db> open_library_stand_in(const db_plugin::LibraryProblem& problem) {
  db_core::DbCoreConfig in_memory;
  auto db = co_await db_core::db_core_connect(in_memory);
  // An in-memory database needs no disk: it opens unless the process has no memory left.
  if (!db) report_startup_failure(db.error().to_string());
  db->refuse_writes(db_plugin::library_problem_sentence(problem).value_or(problem.path));
  co_return std::move(*db);
}

async::Task<StartupServices> start_services(std::string identifier, std::vector<std::string> notices) {
  auto root_supervisor = co_await spawn_root_supervisor();
  if (auto said = move_custom_vault(identifier)) std::fputs(said->c_str(), stderr);
  if (auto base = settings_plugin::resolve_global_base(identifier)) load_remote_hosts(*base);
  db_plugin::LibraryFile library{.notices = std::move(notices)};
  if (auto dir = resolve_app_data_dir(identifier)) library.path = (*dir / "app.db").string();
  StartupSay tell = [&library](const std::string& line) {
    say_on_stderr(line);
    library.notices.push_back(line);
  };
  // The sayers are named locals: no temporary may live in the statement that awaits.
  StartupSay say = say_on_stderr;
  auto opening = open_app_database(identifier, std::move(say), tell);
  auto opened = co_await std::move(opening);
  std::optional<db_core::Db> db;
  if (opened) db = std::move(*opened);
  if (!opened) {
    library.unopened = opened.error().problem;
    if (!library.unopened) report_startup_failure(opened.error().error);
    const db_plugin::LibraryProblem problem = *library.unopened;
    say_on_stderr(tracing::redact_log_text("Brevanto could not open its library: " +
                                               db_plugin::library_problem_sentence(problem).value_or(opened.error().error),
                                           tracing::home_for_redaction()));
    // Left as it is with its log, which belongs to this file alone.
    const bool left_for_a_backup =
        problem.kind == db_plugin::LibraryProblemKind::damaged || problem.kind == db_plugin::LibraryProblemKind::found_empty;
    if (left_for_a_backup && !library.path.empty()) {
      if (auto recorded = db_plugin::record_damaged_library(library.path); !recorded)
        base::log::error("corvane_desktop_lib", "the damaged library's identity was not recorded", {{"error", recorded.error()}});
    }
    // A full disk may get room while the window waits: the file is opened on first use.
    if (problem.kind == db_plugin::LibraryProblemKind::disk_full && !library.path.empty()) {
      if (auto later = open_database_later(library.path)) db = std::move(*later);
    }
    if (!db) db = co_await open_library_stand_in(problem);
  }
  const bool consent = co_await load_crash_reporting_consent(*db);
  co_return StartupServices{std::move(*db), std::move(library), std::move(root_supervisor), consent};
}

}  // namespace brevanto
