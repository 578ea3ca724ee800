#include "db-plugin/e2ee_commands.hpp"

#include <e2ee/enrollment.hpp>
#include <e2ee/grant_intake.hpp>
#include <e2ee/ids.hpp>
#include <e2ee/keys.hpp>
#include <e2ee/secret.hpp>

#include "e2ee_secrets.hpp"

namespace db_plugin {
namespace {

template <class T>
std::unexpected<std::string> fail(const std::expected<T, std::string>& failed) {
  return std::unexpected(failed.error());
}
std::unexpected<std::string> fail(e2ee::E2eeError error) { return std::unexpected(error.to_string()); }
std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

// The canonical account id and enrollment request id, or the first one's failure text.
E2eeResult<std::pair<std::string, std::string>> enrollment_ids(std::string_view account_user_id,
                                                               std::string_view request_id) {
  auto account = e2ee::e2ee_account_id_parse(account_user_id);
  if (!account) return fail(account);
  auto request = e2ee::e2ee_enrollment_request_id_parse(request_id);
  if (!request) return fail(request);
  return std::pair{std::move(*account), std::move(*request)};
}

}  // namespace

async::Task<E2eeResult<std::string>> create_e2ee_identity(std::shared_ptr<E2eeSecrets> secrets,
                                                          std::string account_user_id) {
  if (auto name = recovery_entry_name(account_user_id); !name) co_return fail(name);
  auto stored = co_await load_e2ee_identity(*secrets, account_user_id);
  if (!stored) co_return fail(stored);
  if (*stored) co_return fail("E2EE recovery key is already configured");
  auto key = e2ee::e2ee_random_key();
  if (!key) co_return fail(key.error());
  co_return e2ee::e2ee_key_text(key->bytes()).reveal_copy();  // the one copy that is not wiped: the answer
}

async::Task<E2eeResult<e2ee::E2eeIdentityStatus>> get_e2ee_identity_status(std::shared_ptr<E2eeSecrets> secrets,
                                                                           std::string account_user_id) {
  auto stored = co_await load_e2ee_identity(*secrets, account_user_id);
  if (!stored) co_return fail(stored);
  if (!*stored) co_return e2ee::E2eeIdentityStatus{false, std::nullopt, std::nullopt};
  auto identity = e2ee::e2ee_member_identity(**stored);
  if (!identity) co_return fail(identity.error());
  co_return e2ee::E2eeIdentityStatus{true, e2ee::e2ee_recovery_key_id(**stored),
                                     e2ee::e2ee_member_public_key_text(*identity)};
}

async::Task<E2eeResult<void>> import_e2ee_identity(std::shared_ptr<E2eeSecrets> secrets, std::string account_user_id,
                                                   std::string recovery_key) {
  e2ee::SecretString typed(std::move(recovery_key));
  auto name = recovery_entry_name(account_user_id);
  if (!name) co_return fail(name);
  const auto account = *e2ee::e2ee_account_id_parse(account_user_id);
  // Read, check and write as one step per account: two imports racing cannot both store a key.
  auto lock = recovery_entry_lock(account);
  auto guard = co_await lock->lock();
  auto stored = co_await load_e2ee_identity(*secrets, account);
  if (!stored) co_return fail(stored);
  if (*stored) co_return fail("E2EE recovery key is already configured");
  auto key = e2ee::e2ee_key_text_parse(typed.view());
  if (!key) co_return fail(key.error());
  auto text = e2ee::e2ee_key_text(key->bytes());
  auto written = co_await secrets->write(std::move(*name), text.reveal_copy());
  if (!written) co_return fail(written);
  co_return E2eeResult<void>{};
}

E2eeResult<e2ee::E2eeRecoveryKeyIdentity> inspect_e2ee_recovery_key_command(std::string recovery_key) {
  e2ee::SecretString typed(std::move(recovery_key));
  auto identity = e2ee::inspect_e2ee_recovery_key(typed.view());
  if (!identity) return fail(identity.error());
  return std::move(*identity);
}

async::Task<E2eeResult<e2ee::E2eeDeviceIdentity>> get_or_create_e2ee_device_identity(std::shared_ptr<E2eeSecrets> secrets,
                                                                                     std::string account_user_id) {
  auto name = device_enrollment_entry_name(account_user_id);
  if (!name) co_return fail(name);
  auto guard = co_await device_identity_lock().lock();
  auto stored = co_await load_device_secret(*secrets, *name);
  if (!stored) co_return fail(stored);  // a damaged entry stays as it is
  if (*stored) co_return e2ee::E2eeDeviceIdentity{e2ee::e2ee_device_public_key_text(**stored)};
  auto bytes = e2ee::e2ee_random_key();
  if (!bytes) co_return fail(bytes.error());
  const e2ee::DeviceSecret secret(bytes->bytes());
  auto written = co_await secrets->write(std::move(*name), e2ee::e2ee_device_key_text(secret).reveal_copy());
  if (!written) co_return fail(written);
  co_return e2ee::E2eeDeviceIdentity{e2ee::e2ee_device_public_key_text(secret)};
}

async::Task<E2eeResult<e2ee::E2eeRecoveryKeyIdentity>> import_e2ee_device_enrollment(
    std::shared_ptr<E2eeSecrets> secrets, std::string account_user_id, std::string request_id,
    e2ee::E2eeDeviceEnrollmentPackage package) {
  auto ids = enrollment_ids(account_user_id, request_id);
  if (!ids) co_return fail(ids);
  const auto& [account, request] = *ids;
  auto lock = recovery_entry_lock(account);
  auto guard = co_await lock->lock();
  auto stored = co_await load_e2ee_identity(*secrets, account);
  if (!stored) co_return fail(stored);
  if (*stored) co_return fail("E2EE recovery key is already configured");
  auto secret = co_await load_device_secret(*secrets, *device_enrollment_entry_name(account));
  if (!secret) co_return fail(secret);
  if (!*secret) co_return fail("E2EE device identity is not configured");
  auto recovery = e2ee::e2ee_device_enrollment_open(**secret, account, request, package);
  if (!recovery) co_return fail(recovery.error());
  e2ee::E2eeRecoveryKeyIdentity identity{e2ee::e2ee_recovery_key_id(*recovery)};
  auto written = co_await secrets->write(*recovery_entry_name(account), e2ee::e2ee_key_text(recovery->bytes()).reveal_copy());
  if (!written) co_return fail(written);
  co_return identity;
}

async::Task<E2eeResult<e2ee::SealedWorkspaceE2eeKey>> seal_workspace_e2ee_key_for_recipients(
    std::shared_ptr<E2eeSecrets> secrets, CurrentWorkspaceKey current_key, std::string account_user_id,
    std::string workspace_id, std::vector<e2ee::WorkspaceE2eeKeyRecipient> recipients, bool rotate,
    std::optional<e2ee::RezavovivWorkspaceKeyGrant> source_grant) {
  auto account = e2ee::e2ee_account_id_parse(account_user_id);
  if (!account) co_return fail(account);
  auto workspace = e2ee::e2ee_workspace_id_parse(workspace_id);
  if (!workspace) co_return fail(workspace);
  if (recipients.empty() || recipients.size() > 256) co_return fail("workspace E2EE recipients are invalid");
  if (rotate) {
    auto fresh = e2ee::e2ee_workspace_key_generate();
    if (!fresh) co_return fail(fresh.error());
    co_return seal_workspace_key_grants(std::move(*fresh), *account, *workspace, std::move(recipients));
  }
  // The account's own grant opens here, whatever else holds the key: a grant that only names the
  // workspace gives nothing to seal.
  if (!source_grant) co_return fail("workspace E2EE source grant is invalid");
  auto stored = co_await load_e2ee_identity(*secrets, *account);
  if (!stored) co_return fail(stored);
  if (!*stored) co_return fail("E2EE recovery key is not configured");
  auto opened = e2ee::open_source_workspace_key_grant(**stored, *account, *workspace, std::move(*source_grant));
  if (!opened) co_return fail(opened);
  // A grant of another key than the one this computer syncs the workspace with (anyone may seal a key
  // to the account's public member key) is not passed on to the members.
  if (auto current = current_key ? current_key(*workspace) : std::nullopt;
      current && e2ee::e2ee_key_id(current->key.bytes()) != e2ee::e2ee_key_id(opened->key.bytes()))
    co_return fail(kSourceGrantNotCurrent);
  co_return seal_workspace_key_grants(std::move(*opened), *account, *workspace, std::move(recipients));
}

}  // namespace db_plugin
