#include "db-plugin/running_statements.hpp"

namespace db_plugin {

namespace {

// Each receiver's watch is never sent on: changed() fails once its sender, which the call's ticket
// holds, is gone with the ticket.
async::Task<void> all_ended(std::vector<async::WatchReceiver<bool>> calls) {
  for (auto& call : calls) {
    for (;;) {
      auto changed = co_await call.changed();
      if (!changed) break;
    }
  }
}

}  // namespace

RunningStatements::Ticket::~Ticket() {
  if (stop_) owner_->finish(*this);
}

async::Task<void> RunningStatements::Ticket::earlier_calls_ended() const { return all_ended(earlier_); }

RunningStatements::Ticket RunningStatements::start(std::string label) {
  auto stop = std::make_shared<db_execute::StopFlag>();
  auto [running, ended] = async::watch(false);
  std::lock_guard lock(mutex_);
  running_.emplace(label, Running{stop, std::move(ended)});
  std::vector<async::WatchReceiver<bool>> earlier;
  if (auto found = earlier_.find(label); found != earlier_.end())
    for (const auto& call : found->second) earlier.push_back(call.ended);
  return Ticket(this, std::move(label), std::move(stop), std::move(running), std::move(earlier));
}

std::size_t RunningStatements::stop_all(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(label);
  std::vector<Running> in_flight;
  for (auto it = first; it != last; ++it) {
    it->second.stop->raise();
    in_flight.push_back(it->second);
  }
  const auto stopped = in_flight.size();
  // Calls still running from before an earlier stop are among these: the list replaces the last one.
  if (auto found = earlier_.find(label); found != earlier_.end()) found->second = std::move(in_flight);
  else earlier_.emplace(std::string(label), std::move(in_flight));
  return stopped;
}

std::size_t RunningStatements::count(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(label);
  return static_cast<std::size_t>(std::distance(first, last));
}

void RunningStatements::finish(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  if (auto found = earlier_.find(ticket.label_); found != earlier_.end()) {
    std::erase_if(found->second, [&](const Running& call) { return call.stop == ticket.stop_; });
    if (found->second.empty()) earlier_.erase(found);
  }
  auto [first, last] = running_.equal_range(ticket.label_);
  for (auto it = first; it != last; ++it) {
    if (it->second.stop == ticket.stop_) {
      running_.erase(it);
      return;
    }
  }
}

}  // namespace db_plugin
