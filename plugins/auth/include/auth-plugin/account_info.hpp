#pragma once
// The signed-in account as the front end sees it, taken from the stored session's user.
#include <auth-session/session.hpp>
#include <json/schema.hpp>

#include <optional>
#include <string>

namespace auth_plugin {

// Every key is written, an absent value as null.
struct AccountInfo {
  std::string user_id;
  std::optional<std::string> email;       // the user's own, never the one in user_metadata
  std::optional<std::string> full_name;   // user_metadata.full_name (never `name`)
  std::optional<std::string> avatar_url;  // user_metadata.avatar_url (never `picture`)
  bool operator==(const AccountInfo&) const = default;
};
constexpr auto json_schema(json::tag<AccountInfo>) {
  return json::record<AccountInfo>("AccountInfo", json::field("userId", &AccountInfo::user_id),
                                   json::field("email", &AccountInfo::email),
                                   json::field("fullName", &AccountInfo::full_name),
                                   json::field("avatarUrl", &AccountInfo::avatar_url));
}

// None for a session without a user.
std::optional<AccountInfo> account_info(const auth_session::Session& session);

}  // namespace auth_plugin
