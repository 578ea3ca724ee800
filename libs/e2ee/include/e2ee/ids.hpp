#pragma once
// The ids the E2EE commands take from the front end, made canonical before they name a secret, bind
// a grant or an enrollment: trimmed of Unicode white space, then one of the four UUID forms (32 hex
// digits, hyphenated 8-4-4-4-12, that form in braces, or "urn:uuid:" and that form), hex digits of
// either case; the result is the hyphenated lower-case 36-byte text.
#include <expected>
#include <string>
#include <string_view>

#include "e2ee/error.hpp"
#include "e2ee/records.hpp"

namespace e2ee {

// "E2EE account ID is invalid"; the nil UUID is refused too (it is the local placeholder identity,
// never an account).
std::expected<std::string, std::string> e2ee_account_id_parse(std::string_view text);
// "E2EE enrollment request ID is invalid".
std::expected<std::string, std::string> e2ee_enrollment_request_id_parse(std::string_view text);
// "E2EE workspace ID is invalid".
std::expected<std::string, std::string> e2ee_workspace_id_parse(std::string_view text);

// The recovery key id of a typed-in key text, without storing anything; "the recovery key is
// invalid" for a text e2ee_key_text_parse refuses.
std::expected<E2eeRecoveryKeyIdentity, E2eeError> inspect_e2ee_recovery_key(std::string_view recovery_key);

}  // namespace e2ee
