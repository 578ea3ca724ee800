#pragma once
// The session that the front end's sign-in client stores under its "-auth-token" key, as the back end
// reads it. The back end never writes one: it takes the access token and the account from it.
//
// Every record is read from a JSON object only (an array in its place fails). Named keys are matched
// exactly and may occur once ("duplicate field `x`"); every other key is kept with its value in the
// record's `extra` (a repeated unknown key keeps its last value). Failures carry the reader's message
// with line and column; a message names JSON types and positions but never the content of a string
// found in the text, so a malformed session cannot carry a token into a log or a console.
#include <json/error.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace auth_session {

using Extra = std::map<std::string, nlohmann::json>;

struct AppMetadata {
  std::optional<std::string> provider;
  std::vector<std::string> providers;  // missing: empty; null fails
  Extra extra;
  bool operator==(const AppMetadata&) const = default;
};

struct UserMetadata {
  std::optional<std::string> email;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> name;
  std::optional<std::string> picture;
  std::optional<bool> email_verified;
  std::optional<bool> phone_verified;
  Extra extra;
  bool operator==(const UserMetadata&) const = default;
};

struct Identity {
  std::optional<std::string> identity_id;
  std::optional<std::string> id;
  std::optional<std::string> user_id;
  std::optional<std::string> provider;
  std::optional<std::string> email;
  Extra extra;
  bool operator==(const Identity&) const = default;
};

// The time fields are kept as stored, never parsed.
struct SessionUser {
  std::string id;  // required
  std::optional<std::string> aud;
  std::optional<std::string> role;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> email_confirmed_at;
  std::optional<std::string> confirmed_at;
  std::optional<std::string> recovery_sent_at;
  std::optional<std::string> last_sign_in_at;
  std::optional<AppMetadata> app_metadata;
  std::optional<UserMetadata> user_metadata;
  std::vector<Identity> identities;  // missing: empty; null fails
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<bool> is_anonymous;
  Extra extra;
  bool operator==(const SessionUser&) const = default;
};

// No expiry is checked anywhere: the token is handed out whatever `expires_in` and `expires_at` say.
struct Session {
  std::string access_token;  // required
  std::optional<std::string> refresh_token;
  std::string token_type;  // missing: empty; null fails
  // Any JSON number: non-negative, below 2^64, rounded down ("expires_in must be a non-negative
  // number", "expires_in is too large").
  std::optional<std::uint64_t> expires_in;
  std::optional<std::uint64_t> expires_at;  // JSON integers only
  std::optional<SessionUser> user;
  Extra extra;
  bool operator==(const Session&) const = default;
};

// The whole text must be one Session object, white space around it allowed.
std::expected<Session, json::Error> read_session(std::string_view text);

// Drops the text of a string that a reader's "invalid type: string "..."" or "invalid value: ..."
// message quotes, leaving "invalid type: string, expected ...". Other messages stay as they are.
std::string without_found_string(std::string message);

}  // namespace auth_session
