#pragma once
// Opening the workspace key grants a member receives into one key ring per shared workspace, and
// opening the one source grant a re-seal starts from. Failures are texts (an E2EE error's message,
// or one of the texts below), which the commands return as they are.
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/keys.hpp"
#include "e2ee/records.hpp"

namespace e2ee {

// Opens every grant (in list order) for the account and files it under its workspace; the grants'
// order keeps the order of each ring's earlier keys. The first failure ends it:
// - "workspace E2EE grant targets an unavailable workspace": a grant's workspace id is not in the set
//   (exact bytes);
// - the opening's E2EE error text (the account id is the recipient user id);
// - "workspace E2EE grant generations are invalid": a key id twice in one workspace, or two active
//   grants;
// - "shared workspace E2EE key is unavailable" / "shared workspace active E2EE key is unavailable": a
//   workspace of the set without any grant / without an active one.
std::expected<std::map<std::string, WorkspaceKeyRing>, std::string> open_workspace_key_grants(
    const RecoveryKey& recovery_key, std::string_view account_id, std::set<std::string> shared_workspace_ids,
    std::vector<RezavovivWorkspaceKeyGrant> grants);

// The key of the account's own active grant of `workspace_id`: "workspace E2EE source grant is
// invalid" when the grant names another workspace (exact bytes) or is not active, else the opening's
// E2EE error text.
std::expected<WorkspaceKey, std::string> open_source_workspace_key_grant(const RecoveryKey& recovery_key,
                                                                         std::string_view account_id,
                                                                         std::string_view workspace_id,
                                                                         RezavovivWorkspaceKeyGrant grant);

}  // namespace e2ee
