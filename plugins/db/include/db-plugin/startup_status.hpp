#pragma once
// The start-up phases and their status, and the start-up result.
//
// The status cell holds the current phase and migration progress; once the phase is `ready` or `failed`
// it no longer changes (a later migration attempt made by a command leaves it as it is). The result is
// published once when the start-up sequence ends; any number of waiters subscribe to it. If the sequence
// ends without publishing, every waiter gets "database startup was interrupted".
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <json/schema.hpp>

#include "async/core.hpp"
#include "async/watch.hpp"
#include "db-app/runner.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/library_problem.hpp"

namespace db_plugin {

enum class StartupPhase {
  preparing_database,
  migrating_database,
  importing_legacy_data,
  configuring_rezavoviv,
  ready,
  failed,
};

constexpr auto json_schema(json::tag<StartupPhase>) {
  return json::string_enum<StartupPhase>({
      {"preparing_database", StartupPhase::preparing_database},
      {"migrating_database", StartupPhase::migrating_database},
      {"importing_legacy_data", StartupPhase::importing_legacy_data},
      {"configuring_rezavoviv", StartupPhase::configuring_rezavoviv},
      {"ready", StartupPhase::ready},
      {"failed", StartupPhase::failed},
  });
}

// `problem`: what is wrong with the library file, while start-up waits (a full disk), once it failed, or
// once the check after start found damage. `library_checked`: that check has ended (or there is none to
// run: start-up failed). `notices`: what start-up did to the library's files that the user should know
// (a permission given back, a log set aside), for the window to say.
struct StartupStatus {
  StartupPhase phase = StartupPhase::preparing_database;
  std::optional<std::uint32_t> migration_current;
  std::optional<std::uint32_t> migration_total;
  std::optional<LibraryProblem> problem;
  bool library_checked = false;
  std::vector<std::string> notices;
  bool operator==(const StartupStatus&) const = default;
};

constexpr auto json_schema(json::tag<StartupStatus>) {
  return json::record<StartupStatus>("StartupStatus", json::field("phase", &StartupStatus::phase),
                                     json::field("migrationCurrent", &StartupStatus::migration_current),
                                     json::field("migrationTotal", &StartupStatus::migration_total),
                                     json::field("problem", &StartupStatus::problem),
                                     json::field("libraryChecked", &StartupStatus::library_checked),
                                     json::field("notices", &StartupStatus::notices));
}

// None while the start-up runs; then success or the failure's text.
using StartupResult = std::optional<std::expected<void, std::string>>;

class StartupTracker {
 public:
  StartupTracker();

  // Replaces the status unless the phase is already `ready` or `failed`.
  void set_startup_status(StartupStatus status);
  // A progress report of the migration runner, through set_startup_status.
  void report_migration_progress(const db_app::ProgressReport& report);
  // Ends the start-up: `ready` or `failed` with no counts, then publishes the result to every waiter.
  void finish_startup(std::expected<void, std::string> result);
  // Closes the result channel when nothing was published: the start-up sequence ended abnormally.
  void abandon_startup();
  // The library's problem (none: it is gone, as a disk that has room again), kept whatever the phase.
  void report_problem(std::optional<LibraryProblem> problem);
  // The check after start has ended.
  void finish_library_check();
  // What start-up did to the library's files, kept whatever the phase.
  void report_notices(std::vector<std::string> notices);

  StartupStatus startup_status() const;
  // Success, or the Io error with the failure's text, or "database startup was interrupted".
  async::Task<DbResult<void>> wait_for_startup_result() const;

 private:
  mutable std::shared_mutex status_mutex_;
  StartupStatus status_;  // its problem, library_checked and notices are set only through their own calls

  mutable std::mutex sender_mutex_;
  std::optional<async::WatchSender<StartupResult>> sender_;  // none once abandoned
  async::WatchReceiver<StartupResult> receiver_;             // copied by each waiter
};

}  // namespace db_plugin
