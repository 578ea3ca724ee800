#pragma once
// The bytes of auth.dpapi and of the plain-text sign-in maps, without files or keys.
#include "auth-plugin/auth_file.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace auth_plugin {

// The blob inside a file's bytes: "unsupported auth file format", "invalid auth file encoding",
// "auth payload is too large".
std::expected<std::string, AuthFileError> decode_auth_file(std::string_view bytes);
std::string encode_auth_file(std::string_view blob);

// One JSON object of strings, white space around it; a repeated key keeps its last value. The error
// is the JSON reader's message, never quoting a found string.
std::expected<AuthMap, std::string> read_auth_map(std::string_view text);
// Compact, standard escapes.
std::string write_auth_map(const AuthMap& map);

// clear_protected_auth with the file's deletion given (::unlink in use; tests make it fail).
std::expected<void, AuthFileError> clear_protected_auth_with(const std::filesystem::path& path,
                                                             const AuthFileProtection& protection,
                                                             int (*remove_file)(const char*));

}  // namespace auth_plugin
