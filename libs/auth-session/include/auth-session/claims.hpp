#pragma once
// The user id and e-mail address carried in an access token's payload.
#include <json/schema.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace auth_session {

struct Claims {
  std::string sub;
  std::optional<std::string> email;
  bool operator==(const Claims&) const = default;
};
// How the claims are answered: both keys always, a missing e-mail as null.
constexpr auto json_schema(json::tag<Claims>) {
  return json::record<Claims>("Claims", json::field("sub", &Claims::sub), json::field("email", &Claims::email));
}

// For display only. Nothing is verified: no signature, header, expiry, issuer or audience check. No
// back-end code may decide identity or access from what this returns.
//
// The token must have exactly three "."-separated pieces (empty ones count); the second is canonical
// unpadded base64url of one JSON object with a string `sub` and an optional (null or string)
// `email`, each at most once; other members are ignored. None on any failure.
std::optional<Claims> decode_claims(std::string_view token);

}  // namespace auth_session
