#include "db-plugin/startup_status.hpp"

namespace db_plugin {
namespace {

bool is_terminal(StartupPhase phase) { return phase == StartupPhase::ready || phase == StartupPhase::failed; }

}  // namespace

StartupTracker::StartupTracker() : receiver_([this] {
  auto [sender, receiver] = async::watch<StartupResult>(std::nullopt);
  sender_.emplace(std::move(sender));
  return std::move(receiver);
}()) {}

void StartupTracker::set_startup_status(StartupStatus status) {
  std::unique_lock lock(status_mutex_);
  if (is_terminal(status_.phase)) return;
  status.problem = std::move(status_.problem);
  status.library_checked = status_.library_checked;
  status.notices = std::move(status_.notices);
  status_ = std::move(status);
}

void StartupTracker::report_notices(std::vector<std::string> notices) {
  std::unique_lock lock(status_mutex_);
  status_.notices = std::move(notices);
}

void StartupTracker::report_problem(std::optional<LibraryProblem> problem) {
  std::unique_lock lock(status_mutex_);
  status_.problem = std::move(problem);
}

void StartupTracker::finish_library_check() {
  std::unique_lock lock(status_mutex_);
  status_.library_checked = true;
}

void StartupTracker::report_migration_progress(const db_app::ProgressReport& report) {
  if (report.phase == db_app::MigrationPhase::migrating_database) {
    set_startup_status({StartupPhase::migrating_database, report.current, report.total});
  } else {
    set_startup_status({StartupPhase::preparing_database, std::nullopt, std::nullopt});
  }
}

void StartupTracker::finish_startup(std::expected<void, std::string> result) {
  {
    std::unique_lock lock(status_mutex_);
    status_.phase = result ? StartupPhase::ready : StartupPhase::failed;
    status_.migration_current.reset();
    status_.migration_total.reset();
    // A failed start-up runs no check.
    if (!result) status_.library_checked = true;
  }
  std::lock_guard lock(sender_mutex_);
  if (sender_) sender_->send_modify([&](StartupResult& value) { value = std::move(result); });
}

void StartupTracker::abandon_startup() {
  std::lock_guard lock(sender_mutex_);
  if (sender_ && !sender_->borrow().has_value()) sender_.reset();
}

StartupStatus StartupTracker::startup_status() const {
  std::shared_lock lock(status_mutex_);
  return status_;
}

async::Task<DbResult<void>> StartupTracker::wait_for_startup_result() const {
  auto receiver = receiver_;
  for (;;) {
    if (auto result = receiver.borrow_and_update()) {
      if (*result) co_return DbResult<void>{};
      co_return std::unexpected(DbPluginError::io(std::move(result->error())));
    }
    auto changed = co_await receiver.changed();
    if (!changed && !receiver.borrow().has_value())
      co_return std::unexpected(DbPluginError::io("database startup was interrupted"));
  }
}

}  // namespace db_plugin
