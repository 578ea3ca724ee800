#pragma once
// What the front end hands to the RezavOviv commands, read and checked before anything changes: the
// witness settings and the workspace projection of the configuration commands (strict records: every
// key required, a repeated key refused, unknown keys skipped, the array form of the values in key
// order accepted), their result, and the activity identifiers of the activity commands.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <json/schema.hpp>

#include "db-app/rezavoviv/recovery.hpp"
#include "db-plugin/errors.hpp"
#include "db-sync/witness/client.hpp"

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

// An activity name (`field` "activity", at most 32 bytes) or key (any other field name, at most 128
// bytes), trimmed of Unicode white space. "RezavOviv activity <field> cannot be empty" when nothing is
// left; "RezavOviv activity <field> is invalid" when longer or holding a control code (U+0000 to
// U+001F, U+007F to U+009F), or when the text is not UTF-8.
DbResult<std::string> validate_activity_identifier(std::string_view field, std::string_view value);

// The ids of the projection's entries whose kind is exactly "shared"; none without a projection.
std::set<std::string> shared_workspace_ids(const std::optional<RezavovivWorkspaceProjection>& projection);

}  // namespace db_plugin
