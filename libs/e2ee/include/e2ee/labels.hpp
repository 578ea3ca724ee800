#pragma once
// The fixed labels and prefixes of the record format, the key hierarchy, device enrollment and
// workspace key grants. Every device of a user derives, seals and opens with these exact bytes: they
// are part of the stored and exchanged formats and must never change (the golden vectors of the tests
// freeze them).
#include <string_view>

namespace e2ee::labels {

// Record format: first item of an envelope's associated data, of a field id's and a value tag's input.
inline constexpr std::string_view PAYLOAD_LABEL = "corvane-e2ee-payload-v1";
inline constexpr std::string_view FIELD_ID_LABEL = "lwqoxbx-d6wg-qbtwo-bj-y6";
inline constexpr std::string_view VALUE_TAG_LABEL = "ttjeeho-t9uj-lgrpk-btt-i6";
// Key hierarchy: HKDF salts and info, and the prefixes of the two key-id hashes.
inline constexpr std::string_view WORKSPACE_KEY_LABEL = "corvane-e2ee-workspace-key-v1";
inline constexpr std::string_view KEY_ID_LABEL = "corvane-e2ee-key-id-v1";
inline constexpr std::string_view RECOVERY_KEY_ID_LABEL = "corvane-e2ee-recovery-key-id-v1";
inline constexpr std::string_view MEMBER_IDENTITY_LABEL = "corvane-e2ee-member-identity-v1";
inline constexpr std::string_view MEMBER_IDENTITY_INFO = "x25519";
// Device enrollment: first part of the enrollment context, and the HKDF salt of the enrollment key.
inline constexpr std::string_view ENROLLMENT_LABEL = "corvane-e2ee-device-enrol-v1";
inline constexpr std::string_view ENROLLMENT_KDF_LABEL = "corvane-e2ee-device-enrol-kdf-v1";
// Workspace key grants: first element of the grant context, and the HKDF salt of the grant key.
inline constexpr std::string_view GRANT_CONTEXT_LABEL = "corvane-e2ee-workspace-key-grant-v1";
inline constexpr std::string_view GRANT_KDF_LABEL = "corvane-e2ee-workspace-key-grant-kdf-v1";

// Prefixes of the recovery key text and of the stored device key text.
inline constexpr std::string_view KEY_TEXT_PREFIX = "corvane-e2ee-v1:";
inline constexpr std::string_view DEVICE_KEY_TEXT_PREFIX = "corvane-device-key-v1:";

static_assert(PAYLOAD_LABEL.size() == 23);
static_assert(FIELD_ID_LABEL.size() == 24);
static_assert(VALUE_TAG_LABEL.size() == 25);
static_assert(WORKSPACE_KEY_LABEL.size() == 29);
static_assert(KEY_ID_LABEL.size() == 22);
static_assert(RECOVERY_KEY_ID_LABEL.size() == 31);
static_assert(MEMBER_IDENTITY_LABEL.size() == 31);
static_assert(MEMBER_IDENTITY_INFO.size() == 6);
static_assert(ENROLLMENT_LABEL.size() == 28);
static_assert(ENROLLMENT_KDF_LABEL.size() == 32);
static_assert(GRANT_CONTEXT_LABEL.size() == 35);
static_assert(GRANT_KDF_LABEL.size() == 39);
static_assert(KEY_TEXT_PREFIX.size() == 16);
static_assert(DEVICE_KEY_TEXT_PREFIX.size() == 22);

}  // namespace e2ee::labels
