#include "db-sync/e2ee_sync/workspace_failures.hpp"

#include <algorithm>

namespace db_sync {

bool WitnessWorkspaceFailures::contains(std::string_view id) const { return std::ranges::find(ids_, id) != ids_.end(); }

void WitnessWorkspaceFailures::add(const std::string& id, const WitnessError& error) {
  if (contains(id)) return;
  ids_.push_back(id);
  messages_.push_back(error.message);
}

void WitnessWorkspaceFailures::merge(const WitnessWorkspaceFailures& other) {
  for (std::size_t i = 0; i < other.ids_.size(); ++i) add(other.ids_[i], {WitnessError::Kind::Other, other.messages_[i]});
}

std::string WitnessWorkspaceFailures::text() const {
  std::string text;
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (!text.empty()) text += "; ";
    text += "E2EE witness workspace " + ids_[i] + " failed: " + messages_[i];
  }
  return text;
}

bool witness_workspace_failed(WitnessWorkspaceFailures& failures, const std::string& id, const WitnessError& error) {
  if (error.kind == WitnessError::Kind::Interrupted) return false;
  failures.add(id, error);
  return true;
}

}  // namespace db_sync
