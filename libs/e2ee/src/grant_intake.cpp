#include "e2ee/grant_intake.hpp"

#include <optional>

#include "e2ee/grants.hpp"

namespace e2ee {
namespace {

WorkspaceKeyGrant grant_of(RezavovivWorkspaceKeyGrant& grant) {
  return {std::move(grant.key_id), std::move(grant.ephemeral_public_key), std::move(grant.nonce),
          std::move(grant.ciphertext)};
}

struct WorkingEntry {
  std::optional<WorkspaceKey> active;
  std::vector<WorkspaceKey> previous;
  std::set<std::string> key_ids;
};

}  // namespace

std::expected<std::map<std::string, WorkspaceKeyRing>, std::string> open_workspace_key_grants(
    const RecoveryKey& recovery_key, std::string_view account_id, std::set<std::string> shared_workspace_ids,
    std::vector<RezavovivWorkspaceKeyGrant> grants) {
  auto identity = e2ee_member_identity(recovery_key);
  if (!identity) return std::unexpected(identity.error().to_string());
  std::map<std::string, WorkingEntry> working;
  for (auto& grant : grants) {
    if (!shared_workspace_ids.contains(grant.workspace_id))
      return std::unexpected("workspace E2EE grant targets an unavailable workspace");
    const bool active = grant.is_active;
    auto key = e2ee_open_workspace_key_grant(*identity, grant.workspace_id, account_id, grant_of(grant));
    if (!key) return std::unexpected(key.error().to_string());
    auto& entry = working[grant.workspace_id];
    if (!entry.key_ids.insert(key->key_id).second) return std::unexpected("workspace E2EE grant generations are invalid");
    if (active) {
      if (entry.active) return std::unexpected("workspace E2EE grant generations are invalid");
      entry.active = std::move(*key);
    } else {
      entry.previous.push_back(std::move(*key));
    }
  }
  std::map<std::string, WorkspaceKeyRing> rings;
  for (const auto& workspace_id : shared_workspace_ids) {
    auto found = working.find(workspace_id);
    if (found == working.end()) return std::unexpected("shared workspace E2EE key is unavailable");
    if (!found->second.active) return std::unexpected("shared workspace active E2EE key is unavailable");
    WorkspaceKeyRing ring{std::move(*found->second.active), {}};
    for (auto& key : found->second.previous) e2ee_key_ring_add_previous(ring, std::move(key));
    rings.emplace(workspace_id, std::move(ring));
  }
  return rings;
}

std::expected<WorkspaceKey, std::string> open_source_workspace_key_grant(const RecoveryKey& recovery_key,
                                                                         std::string_view account_id,
                                                                         std::string_view workspace_id,
                                                                         RezavovivWorkspaceKeyGrant grant) {
  if (grant.workspace_id != workspace_id || !grant.is_active)
    return std::unexpected("workspace E2EE source grant is invalid");
  auto identity = e2ee_member_identity(recovery_key);
  if (!identity) return std::unexpected(identity.error().to_string());
  auto key = e2ee_open_workspace_key_grant(*identity, workspace_id, account_id, grant_of(grant));
  if (!key) return std::unexpected(key.error().to_string());
  return std::move(*key);
}

}  // namespace e2ee
