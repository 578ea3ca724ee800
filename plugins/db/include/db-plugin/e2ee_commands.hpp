#pragma once
// The end-to-end encryption commands of the db plugin: the account's identity (its recovery key),
// device enrollment and workspace key sealing. None of them touches the database or waits for the
// start-up sequence. Secrets live in the secure store under scope "e2ee", read and written as a native
// caller: "account:<canonical id>:recovery-v1" (the recovery key text) and
// "account:<canonical id>:device-enrollment-v1" (the device key text). Failures are texts: an
// E2eeError's message or one of the texts named below; no key material ever reaches one.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <async/core.hpp>
#include <e2ee/keys.hpp>
#include <e2ee/records.hpp>
#include <host/app_handle.hpp>

namespace db_plugin {

template <class T>
using E2eeResult = std::expected<T, std::string>;

// The secure store's "e2ee" scope.
class E2eeSecrets {
 public:
  virtual ~E2eeSecrets() = default;
  virtual async::Task<E2eeResult<std::optional<std::string>>> read(std::string key) = 0;
  virtual async::Task<E2eeResult<void>> write(std::string key, std::string value) = 0;
};
// The application's secure store, as a native caller (store2's secure_store_read/access).
std::shared_ptr<E2eeSecrets> app_e2ee_secrets(host::AppHandle app);

// The key the running encrypted sync layer uses for a workspace (canonical id), if any.
using CurrentWorkspaceKey = std::function<std::optional<e2ee::WorkspaceKey>(std::string_view workspace_id)>;

// "account:<canonical id>:device-enrollment-v1" and "account:<canonical id>:recovery-v1"; "E2EE account ID
// is invalid" for an id that is not a UUID (or is the nil UUID).
E2eeResult<std::string> device_enrollment_entry_name(std::string_view account_id);
E2eeResult<std::string> recovery_entry_name(std::string_view account_id);

// How long beginning a sync activity waits for an in-flight sync: 2 s for "capture" (trimmed), else 15 s.
std::chrono::seconds activity_drain_timeout(std::string_view activity);

// Seals `key` for each recipient in order (canonical workspace id, the recipient's canonical user id,
// its public key as given). "workspace E2EE recipients are invalid" for 0 or more than 256 recipients,
// a user id that is not a UUID, two recipients naming one UUID (in any of its forms) or a list without
// the caller's canonical account id; otherwise the first sealing's error. The key is wiped at the end.
E2eeResult<e2ee::SealedWorkspaceE2eeKey> seal_workspace_key_grants(e2ee::WorkspaceKey key, std::string_view account_id,
                                                                   std::string_view workspace_id,
                                                                   std::vector<e2ee::WorkspaceE2eeKeyRecipient> recipients);

// The account's recovery key from the secure store: none when no entry exists; "E2EE account ID is
// invalid", "E2EE secret read timed out" (25 s), the store's text, or "the recovery key is invalid" for
// a damaged entry.
async::Task<E2eeResult<std::optional<e2ee::RecoveryKey>>> load_e2ee_identity(E2eeSecrets& secrets,
                                                                            std::string_view account_user_id);

// Command bodies (arguments as the front end gives them).
async::Task<E2eeResult<std::string>> create_e2ee_identity(std::shared_ptr<E2eeSecrets> secrets, std::string account_user_id);
async::Task<E2eeResult<e2ee::E2eeIdentityStatus>> get_e2ee_identity_status(std::shared_ptr<E2eeSecrets> secrets,
                                                                           std::string account_user_id);
// Serialised per account with import_e2ee_device_enrollment, so two imports cannot both store a key.
async::Task<E2eeResult<void>> import_e2ee_identity(std::shared_ptr<E2eeSecrets> secrets, std::string account_user_id,
                                                   std::string recovery_key);
E2eeResult<e2ee::E2eeRecoveryKeyIdentity> inspect_e2ee_recovery_key_command(std::string recovery_key);
// Serialised process-wide: concurrent first calls create one device secret.
async::Task<E2eeResult<e2ee::E2eeDeviceIdentity>> get_or_create_e2ee_device_identity(std::shared_ptr<E2eeSecrets> secrets,
                                                                                     std::string account_user_id);
// seal_e2ee_recovery_key_for_device: db-plugin/enrollment_approval.hpp.
async::Task<E2eeResult<e2ee::E2eeRecoveryKeyIdentity>> import_e2ee_device_enrollment(
    std::shared_ptr<E2eeSecrets> secrets, std::string account_user_id, std::string request_id,
    e2ee::E2eeDeviceEnrollmentPackage package);
// Without `rotate`, the key of the account's own grant `source_grant`, which must open here and, when
// `current_key` holds one for the workspace, be that key (else kSourceGrantNotCurrent).
inline constexpr const char* kSourceGrantNotCurrent =
    "The server's grant of this workspace does not hold the key this computer syncs it with, so no workspace key "
    "was given.";
async::Task<E2eeResult<e2ee::SealedWorkspaceE2eeKey>> seal_workspace_e2ee_key_for_recipients(
    std::shared_ptr<E2eeSecrets> secrets, CurrentWorkspaceKey current_key, std::string account_user_id,
    std::string workspace_id, std::vector<e2ee::WorkspaceE2eeKeyRecipient> recipients, bool rotate,
    std::optional<e2ee::RezavovivWorkspaceKeyGrant> source_grant);

}  // namespace db_plugin
