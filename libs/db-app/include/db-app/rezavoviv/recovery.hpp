#pragma once
// The records the sync binding and full-resync recovery keep as JSON text in `sync_state` (sync_state.hpp), their
// strict readers and compact writers, and the validity check of a workspace projection received
// from the front end. Pure conversions and checks: nothing here touches the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db-app/rezavoviv/state_error.hpp"
#include "db-app/rezavoviv_recovery.hpp"

namespace db_app {

// One full-resync recovery run, the value of the row "rezavoviv_full_resync_recovery_v1". Members in
// the order of the stored text.
struct RezavovivRecoveryState {
  std::uint32_t protocol_version = 1;  // must be 1
  std::string generation;              // the run; the same text as the pending marker
  std::string account_user_id;
  std::string workspace_id;
  std::string key_id;  // of the workspace key that sealed the barrier
  RezavovivRecoveryPhase phase = RezavovivRecoveryPhase::need_first_logout;
  std::string barrier_id;            // the barrier's row id in `e2ee_records`
  std::string barrier_payload;       // that row's payload exactly as inserted
  std::string barrier_payload_hash;  // unpadded base64url SHA-256 of barrier_payload (43 bytes)

  bool operator==(const RezavovivRecoveryState&) const = default;
};

// The workspace (and account) this database is bound to, the value of "rezavoviv_workspace_binding".
// The schema's migrations read `workspace_id` at the top level of that text.
struct RezavovivWorkspaceBinding {
  std::string workspace_id;
  std::optional<std::string> account_user_id;  // none: no account recorded

  bool operator==(const RezavovivWorkspaceBinding&) const = default;
};

// An account's workspaces and memberships as the front end sends them (read from JSON at the
// command boundary).
struct RezavovivWorkspaceProjectionEntry {
  std::string id;
  std::string owner_user_id;
  std::string kind;  // "shared" or "personal"
  std::string name;
  std::string membership_id;
  std::string role;  // "member", "owner" or "admin"
  std::string membership_created_at;
  std::string membership_updated_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const RezavovivWorkspaceProjectionEntry&) const = default;
};

struct RezavovivWorkspaceProjection {
  std::string account_user_id;
  std::string personal_workspace_id;
  std::vector<RezavovivWorkspaceProjectionEntry> workspaces;

  bool operator==(const RezavovivWorkspaceProjection&) const = default;
};

// "need_first_logout" ... "need_transport_resume".
std::string_view recovery_phase_as_str(RezavovivRecoveryPhase phase);

// Reads a stored recovery state: an object (unknown keys skipped, a repeated key refused, all nine
// required) or an array of the nine values in member order; then protocol_version 1, the six texts
// non-blank and the payload hash matching. Any refusal: "RezavOviv recovery state is invalid".
RezavovivResult<RezavovivRecoveryState> recovery_state_parse(std::string_view text);
// Compact JSON, the nine members in order.
std::string rezavoviv_recovery_state_to_json(const RezavovivRecoveryState& state);
// Unpadded base64url of the SHA-256 of the payload's bytes: the record's barrier_payload_hash.
std::string recovery_barrier_payload_hash(std::string_view payload);

// Reads a stored binding (object or two-value array); `workspace_id` a non-blank text, kept
// untrimmed; `account_user_id` missing, null or a text. Any refusal: "local RezavOviv workspace binding
// is invalid".
RezavovivResult<RezavovivWorkspaceBinding> workspace_binding_parse(std::string_view text);
// Compact JSON with both members, `account_user_id` null when there is none.
std::string workspace_binding_to_json(const RezavovivWorkspaceBinding& binding);

// The account id must pass the workspace-ID rule ("workspace ID is invalid"); everything else is
// "RezavOviv workspace projection is invalid": the personal workspace id equal to the trimmed account
// id, at least one entry, each entry's required texts non-blank, kind and role from their lists, ids
// and membership ids unique, and exactly one personal entry, the account's own, with role "owner".
RezavovivResult<void> validate_workspace_projection(const RezavovivWorkspaceProjection& projection);

}  // namespace db_app
