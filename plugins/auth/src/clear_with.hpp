#pragma once
// clear_protected_auth with the file's deletion given (::unlink in use; tests make it fail).
#include "auth-plugin/auth_file.hpp"

namespace auth_plugin {

std::expected<void, AuthFileError> clear_protected_auth_with(const std::filesystem::path& path,
                                                             const AuthFileProtection& protection,
                                                             int (*remove_file)(const char*));

}  // namespace auth_plugin
