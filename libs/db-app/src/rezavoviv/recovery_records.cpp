// The JSON forms of the recovery state and the workspace binding, and the projection check.
#include <set>

#include <json/read.hpp>
#include <json/schema.hpp>
#include <json/write.hpp>

#include "db-app/rezavoviv/recovery.hpp"
#include "e2ee/record.hpp"

namespace db_app {

constexpr auto json_schema(json::tag<RezavovivRecoveryPhase>) {
  using P = RezavovivRecoveryPhase;
  return json::string_enum<P>({{"need_first_logout", P::need_first_logout},
                               {"need_barrier_insert", P::need_barrier_insert},
                               {"need_barrier_confirm", P::need_barrier_confirm},
                               {"need_clean_receive", P::need_clean_receive},
                               {"need_witness_repair", P::need_witness_repair},
                               {"need_barrier_cleanup", P::need_barrier_cleanup},
                               {"need_transport_resume", P::need_transport_resume}});
}

constexpr auto json_schema(json::tag<RezavovivRecoveryState>) {
  using S = RezavovivRecoveryState;
  return json::record<S>("RezavovivRecoveryState", json::field("protocol_version", &S::protocol_version),
                         json::field("generation", &S::generation),
                         json::field("account_user_id", &S::account_user_id),
                         json::field("workspace_id", &S::workspace_id), json::field("key_id", &S::key_id),
                         json::field("phase", &S::phase), json::field("barrier_id", &S::barrier_id),
                         json::field("barrier_payload", &S::barrier_payload),
                         json::field("barrier_payload_hash", &S::barrier_payload_hash));
}

constexpr auto json_schema(json::tag<RezavovivWorkspaceBinding>) {
  using B = RezavovivWorkspaceBinding;
  return json::record<B>("RezavovivWorkspaceBinding", json::field("workspace_id", &B::workspace_id),
                         json::field("account_user_id", &B::account_user_id));
}

std::string_view recovery_phase_as_str(RezavovivRecoveryPhase phase) {
  using P = RezavovivRecoveryPhase;
  switch (phase) {
    case P::need_first_logout: return "need_first_logout";
    case P::need_barrier_insert: return "need_barrier_insert";
    case P::need_barrier_confirm: return "need_barrier_confirm";
    case P::need_clean_receive: return "need_clean_receive";
    case P::need_witness_repair: return "need_witness_repair";
    case P::need_barrier_cleanup: return "need_barrier_cleanup";
    case P::need_transport_resume: return "need_transport_resume";
  }
  return "need_first_logout";
}

std::string recovery_barrier_payload_hash(std::string_view payload) { return e2ee::e2ee_payload_hash(payload); }

RezavovivResult<RezavovivRecoveryState> recovery_state_parse(std::string_view text) {
  auto invalid = [] { return rezavoviv_fail(RezavovivStateError::Kind::invalid_recovery_state); };
  auto state = json::from_text<RezavovivRecoveryState>(text);
  if (!state) return invalid();
  if (state->protocol_version != 1) return invalid();
  for (const std::string* member : {&state->generation, &state->account_user_id, &state->workspace_id,
                                    &state->key_id, &state->barrier_id, &state->barrier_payload})
    if (!is_non_blank(*member)) return invalid();
  if (recovery_barrier_payload_hash(state->barrier_payload) != state->barrier_payload_hash) return invalid();
  return std::move(*state);
}

std::string rezavoviv_recovery_state_to_json(const RezavovivRecoveryState& state) { return json::to_text(state); }

RezavovivResult<RezavovivWorkspaceBinding> workspace_binding_parse(std::string_view text) {
  auto binding = json::from_text<RezavovivWorkspaceBinding>(text);
  if (!binding || !is_non_blank(binding->workspace_id))
    return rezavoviv_fail(RezavovivStateError::Kind::invalid_binding);
  return std::move(*binding);
}

std::string workspace_binding_to_json(const RezavovivWorkspaceBinding& binding) { return json::to_text(binding); }

RezavovivResult<void> validate_workspace_projection(const RezavovivWorkspaceProjection& projection) {
  auto account = validate_workspace_id(projection.account_user_id);
  if (!account) return std::unexpected(account.error());
  auto invalid = [] { return rezavoviv_fail(RezavovivStateError::Kind::invalid_projection); };
  if (projection.personal_workspace_id != *account || projection.workspaces.empty()) return invalid();

  std::set<std::string_view> ids;
  std::set<std::string_view> membership_ids;
  const RezavovivWorkspaceProjectionEntry* personal = nullptr;
  for (const auto& entry : projection.workspaces) {
    const bool texts_present = is_non_blank(entry.id) && is_non_blank(entry.owner_user_id) &&
                               is_non_blank(entry.membership_id) && is_non_blank(entry.membership_created_at) &&
                               is_non_blank(entry.membership_updated_at) && is_non_blank(entry.created_at) &&
                               is_non_blank(entry.updated_at);
    const bool kind_known = entry.kind == "shared" || entry.kind == "personal";
    const bool role_known = entry.role == "member" || entry.role == "owner" || entry.role == "admin";
    if (!texts_present || !kind_known || !role_known) return invalid();
    if (!ids.insert(entry.id).second || !membership_ids.insert(entry.membership_id).second) return invalid();
    if (entry.kind == "personal") {
      if (personal) return invalid();
      personal = &entry;
    }
  }
  if (!personal || personal->id != projection.personal_workspace_id || personal->owner_user_id != *account ||
      personal->role != "owner")
    return invalid();
  return {};
}

}  // namespace db_app
