#include <base/utf8.hpp>
#include <e2ee/grants.hpp>
#include <e2ee/ids.hpp>

#include "db-plugin/e2ee_commands.hpp"

namespace db_plugin {

E2eeResult<std::string> device_enrollment_entry_name(std::string_view account_id) {
  auto id = e2ee::e2ee_account_id_parse(account_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return "account:" + *id + ":device-enrollment-v1";
}

E2eeResult<std::string> recovery_entry_name(std::string_view account_id) {
  auto id = e2ee::e2ee_account_id_parse(account_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return "account:" + *id + ":recovery-v1";
}

std::chrono::seconds activity_drain_timeout(std::string_view activity) {
  return base::trim_unicode_white_space(activity) == "capture" ? std::chrono::seconds(2) : std::chrono::seconds(15);
}

E2eeResult<e2ee::SealedWorkspaceE2eeKey> seal_workspace_key_grants(e2ee::WorkspaceKey key, std::string_view account_id,
                                                                   std::string_view workspace_id,
                                                                   std::vector<e2ee::WorkspaceE2eeKeyRecipient> recipients) {
  const std::string invalid = "workspace E2EE recipients are invalid";
  if (recipients.empty() || recipients.size() > 256) return std::unexpected(invalid);
  // One member spelled two ways is one recipient: ids are compared in canonical form, the caller too.
  std::vector<std::string> user_ids;
  user_ids.reserve(recipients.size());
  bool has_caller = false;
  for (const auto& recipient : recipients) {
    auto id = e2ee::e2ee_account_id_parse(recipient.user_id);
    if (!id || std::find(user_ids.begin(), user_ids.end(), *id) != user_ids.end()) return std::unexpected(invalid);
    has_caller = has_caller || *id == account_id;
    user_ids.push_back(std::move(*id));
  }
  if (!has_caller) return std::unexpected(invalid);
  e2ee::SealedWorkspaceE2eeKey sealed{key.key_id, {}};
  sealed.grants.reserve(recipients.size());
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    auto grant = e2ee::e2ee_seal_workspace_key_grant(key, recipients[i].public_key, workspace_id, user_ids[i]);
    if (!grant) return std::unexpected(grant.error().to_string());
    sealed.grants.push_back({std::move(user_ids[i]), std::move(grant->ephemeral_public_key), std::move(grant->nonce),
                             std::move(grant->ciphertext)});
  }
  return sealed;
}

}  // namespace db_plugin
