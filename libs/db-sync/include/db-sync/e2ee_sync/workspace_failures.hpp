#pragma once
// The workspaces whose witness work failed in one run. A failing workspace is skipped for the rest of
// the run while the others go on; the run then fails with "E2EE witness workspace <id> failed:
// <error>" for each, in the order they failed, joined by "; ". The replica service pass and the
// cycle's pre-sync and post-sync steps keep this one rule.
#include <string>
#include <string_view>
#include <vector>

#include "db-sync/witness/error.hpp"

namespace db_sync {

class WitnessWorkspaceFailures {
 public:
  bool empty() const { return ids_.empty(); }
  bool contains(std::string_view id) const;
  const std::vector<std::string>& ids() const { return ids_; }
  // A workspace already recorded keeps its first error.
  void add(const std::string& id, const WitnessError& error);
  // The other run's failures after this one's, the workspaces already here left out.
  void merge(const WitnessWorkspaceFailures& other);
  // The joined text as an Other error.
  WitnessError error() const { return {WitnessError::Kind::Other, text()}; }
  std::string text() const;

 private:
  std::vector<std::string> ids_;
  std::vector<std::string> messages_;
};

// Records `error` for `id` unless it is a cancellation, which ends the whole run: true when recorded.
bool witness_workspace_failed(WitnessWorkspaceFailures& failures, const std::string& id, const WitnessError& error);

}  // namespace db_sync
