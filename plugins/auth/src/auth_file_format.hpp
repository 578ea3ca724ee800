#pragma once
// The bytes of auth.dpapi and of the plain-text sign-in maps, without files or keys.
#include "auth-plugin/auth_file_error.hpp"

#include <auth-session/auth_map.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace auth_plugin {

using auth_session::AuthMap;
inline constexpr std::string_view kAuthFilePrefix = "corvane-auth-dpapi-v1:";

// The blob inside a file's bytes: "unsupported auth file format", "invalid auth file encoding",
// "auth payload is too large".
std::expected<std::string, AuthFileError> decode_auth_file(std::string_view bytes);
std::string encode_auth_file(std::string_view blob);

// One JSON object of strings, white space around it; a repeated key keeps its last value. The error
// is the JSON reader's message, never quoting a found string.
std::expected<AuthMap, std::string> read_auth_map(std::string_view text);
// Compact, standard escapes.
std::string write_auth_map(const AuthMap& map);


}  // namespace auth_plugin
