#include "db-plugin/running_statements.hpp"

namespace db_plugin {

RunningStatements::Ticket::~Ticket() {
  if (stop_) owner_->finish(*this);
}

RunningStatements::Ticket RunningStatements::start(std::string label) {
  auto stop = std::make_shared<db_execute::StopFlag>();
  std::lock_guard lock(mutex_);
  running_.emplace(label, stop);
  return Ticket(this, std::move(label), std::move(stop));
}

std::size_t RunningStatements::stop_all(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(label);
  std::size_t stopped = 0;
  for (auto it = first; it != last; ++it, ++stopped) it->second->raise();
  return stopped;
}

std::size_t RunningStatements::count(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(label);
  return static_cast<std::size_t>(std::distance(first, last));
}

void RunningStatements::finish(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(ticket.label_);
  for (auto it = first; it != last; ++it) {
    if (it->second == ticket.stop_) {
      running_.erase(it);
      return;
    }
  }
}

}  // namespace db_plugin
