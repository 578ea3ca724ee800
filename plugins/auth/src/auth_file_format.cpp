#include "auth_file_format.hpp"

#include <auth-session/base64.hpp>
#include <auth-session/session.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

#include <cstdint>

namespace auth_plugin {

namespace {

constexpr std::uint64_t kMaxPayload = std::uint64_t{1} << 32;

}  // namespace

std::expected<std::string, AuthFileError> decode_auth_file(std::string_view bytes) {
  if (!bytes.starts_with(kAuthFilePrefix)) return std::unexpected(AuthFileError::message("unsupported auth file format"));
  auto blob = auth_session::decode_base64(bytes.substr(kAuthFilePrefix.size()), auth_session::Base64::standard_padded);
  if (!blob) return std::unexpected(AuthFileError::message("invalid auth file encoding"));
  if (blob->size() >= kMaxPayload) return std::unexpected(AuthFileError::message("auth payload is too large"));
  return std::move(*blob);
}

std::string encode_auth_file(std::string_view blob) {
  return std::string(kAuthFilePrefix) + auth_session::encode_base64(blob, auth_session::Base64::standard_padded);
}

std::expected<AuthMap, std::string> read_auth_map(std::string_view text) {
  auto map = json::from_text<AuthMap>(text);
  if (!map) {
    auto error = std::move(map.error());
    error.message = auth_session::without_found_string(std::move(error.message));
    return std::unexpected(error.to_string());
  }
  return std::move(*map);
}

std::string write_auth_map(const AuthMap& map) { return json::to_text(map); }

}  // namespace auth_plugin
