#include "e2ee/ids.hpp"

#include <base/utf8.hpp>
#include <base/uuid.hpp>

#include "e2ee/keys.hpp"

namespace e2ee {
namespace {

constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

std::expected<std::string, std::string> canonical_id(std::string_view text, std::string_view failure) {
  auto canonical = base::uuid_canonical_text(base::trim_unicode_white_space(text));
  if (!canonical) return std::unexpected(std::string(failure));
  return std::move(*canonical);
}

}  // namespace

std::expected<std::string, std::string> e2ee_account_id_parse(std::string_view text) {
  constexpr std::string_view kInvalid = "E2EE account ID is invalid";
  auto id = canonical_id(text, kInvalid);
  if (id && *id == kNilUuid) return std::unexpected(std::string(kInvalid));
  return id;
}

std::expected<std::string, std::string> e2ee_enrollment_request_id_parse(std::string_view text) {
  return canonical_id(text, "E2EE enrollment request ID is invalid");
}

std::expected<std::string, std::string> e2ee_workspace_id_parse(std::string_view text) {
  return canonical_id(text, "E2EE workspace ID is invalid");
}

std::expected<E2eeRecoveryKeyIdentity, E2eeError> inspect_e2ee_recovery_key(std::string_view recovery_key) {
  auto key = e2ee_key_text_parse(recovery_key);
  if (!key) return std::unexpected(key.error());
  return E2eeRecoveryKeyIdentity{e2ee_recovery_key_id(*key)};
}

}  // namespace e2ee
