#pragma once
// The records the configuration commands read from the front end and the answer they give, with their
// JSON forms. The witness settings and the workspace projection with its entries are strict: every key
// required, a repeated key refused, unknown keys skipped with their values, and the array of the
// values in key order accepted in place of the object. The answer is a bare string.
#include <json/schema.hpp>

#include "db-app/rezavoviv/recovery.hpp"
#include "db-sync/witness/settings.hpp"

namespace db_sync {

constexpr auto json_schema(json::tag<RezavovivE2eeWitness>) {
  using W = RezavovivE2eeWitness;
  return json::record<W>("RezavovivE2eeWitness", json::field("endpoint", &W::endpoint),
                         json::field("accessToken", &W::access_token));
}

}  // namespace db_sync

namespace db_app {

constexpr auto json_schema(json::tag<RezavovivWorkspaceProjectionEntry>) {
  using E = RezavovivWorkspaceProjectionEntry;
  return json::record<E>("RezavovivWorkspaceProjectionEntry", json::field("id", &E::id),
                         json::field("ownerUserId", &E::owner_user_id), json::field("kind", &E::kind),
                         json::field("name", &E::name), json::field("membershipId", &E::membership_id),
                         json::field("role", &E::role), json::field("membershipCreatedAt", &E::membership_created_at),
                         json::field("membershipUpdatedAt", &E::membership_updated_at),
                         json::field("createdAt", &E::created_at), json::field("updatedAt", &E::updated_at));
}

constexpr auto json_schema(json::tag<RezavovivWorkspaceProjection>) {
  using P = RezavovivWorkspaceProjection;
  return json::record<P>("RezavovivWorkspaceProjection", json::field("accountUserId", &P::account_user_id),
                         json::field("personalWorkspaceId", &P::personal_workspace_id),
                         json::field("workspaces", &P::workspaces));
}

}  // namespace db_app

namespace db_plugin {

using db_app::RezavovivWorkspaceProjection;
using db_app::RezavovivWorkspaceProjectionEntry;
using db_sync::RezavovivE2eeWitness;

// The answer of both configuration commands, a bare string.
enum class RezavovivTokenConfigurationResult { configured, account_mismatch };
constexpr auto json_schema(json::tag<RezavovivTokenConfigurationResult>) {
  using R = RezavovivTokenConfigurationResult;
  return json::string_enum<R>({{"configured", R::configured}, {"account_mismatch", R::account_mismatch}});
}

}  // namespace db_plugin
