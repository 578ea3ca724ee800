#include "db-plugin/rezavoviv_configuration.hpp"

#include <utility>

#include <e2ee/grant_intake.hpp>
#include <e2ee/ids.hpp>

namespace db_plugin {

std::string configuration_target_workspace(const RezavovivConfigurationInputs& inputs) {
  return inputs.workspace_projection ? inputs.workspace_projection->personal_workspace_id : inputs.workspace_id;
}

DbResult<db_sync::WorkspaceKeyRings> build_workspace_keyring(const e2ee::RecoveryKey& recovery_key,
                                                             std::string_view account_id,
                                                             const std::set<std::string>& shared_workspace_ids,
                                                             std::vector<e2ee::RezavovivWorkspaceKeyGrant> grants) {
  auto opened = e2ee::open_workspace_key_grants(recovery_key, account_id, shared_workspace_ids, std::move(grants));
  if (!opened) return std::unexpected(DbPluginError::io(std::move(opened.error())));
  db_sync::WorkspaceKeyRings rings;
  for (auto& [workspace, ring] : *opened) rings.emplace(workspace, std::move(ring));
  return rings;
}

async::Task<DbResult<PreparedRezavovivConfiguration>> prepare_rezavoviv_configuration(
    std::shared_ptr<E2eeSecrets> secrets, RezavovivConfigurationInputs inputs, std::string witness_workspace_id,
    std::string missing_key_text) {
  auto account = e2ee::e2ee_account_id_parse(inputs.workspace_id);
  if (!account) co_return std::unexpected(DbPluginError::io(std::move(account.error())));
  auto stored = co_await load_e2ee_identity(*secrets, *account);
  if (!stored) co_return std::unexpected(DbPluginError::io(std::move(stored.error())));
  if (!*stored) co_return std::unexpected(DbPluginError::io(std::move(missing_key_text)));
  if (inputs.workspace_projection) {
    if (auto valid = db_app::validate_workspace_projection(*inputs.workspace_projection); !valid) {
      co_return std::unexpected(DbPluginError(std::move(valid.error())));
    }
  }
  auto shared = shared_workspace_ids(inputs.workspace_projection);
  auto keyring = build_workspace_keyring(**stored, *account, shared, std::move(inputs.workspace_key_grants));
  if (!keyring) co_return std::unexpected(std::move(keyring.error()));
  auto witness = db_sync::witness_endpoint_validate(std::move(inputs.e2ee_witness), witness_workspace_id);
  if (!witness) co_return std::unexpected(DbPluginError::io(std::move(witness.error().message)));
  co_return PreparedRezavovivConfiguration{std::move(*account), std::move(**stored), std::move(shared),
                                           std::move(*keyring), std::move(*witness),
                                           std::move(inputs.workspace_projection)};
}

namespace {

async::Task<DbResult<RezavovivTokenConfigurationResult>> prepared_and_raced(std::shared_ptr<DbRuntime> runtime,
                                                                           std::shared_ptr<E2eeSecrets> secrets,
                                                                           const RezavovivConfigurationFrame& frame,
                                                                           RezavovivConfigurationInputs inputs,
                                                                           const RezavovivConfigurationBody& body) {
  const auto generation = begin_rezavoviv_configuration(*runtime);
  auto prepared = co_await prepare_rezavoviv_configuration(std::move(secrets), std::move(inputs),
                                                           frame.witness_workspace_id, frame.missing_key_text);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto control = co_await acquire_rezavoviv_control(runtime);
  if (!control) co_return std::unexpected(std::move(control.error()));
  CancelSignal cancel;
  auto outcome = co_await run_guarded_configuration<RezavovivTokenConfigurationResult>(
      runtime, generation, cancel, body(*prepared, generation, cancel));
  control->release();
  if (auto abandoned = abandoned_configuration_error(outcome)) co_return std::unexpected(std::move(*abandoned));
  co_return std::get<2>(std::move(outcome));
}

}  // namespace

async::Task<DbResult<RezavovivTokenConfigurationResult>> run_rezavoviv_configuration(
    std::shared_ptr<DbRuntime> runtime, std::shared_ptr<E2eeSecrets> secrets, RezavovivConfigurationFrame frame,
    RezavovivConfigurationInputs inputs, RezavovivConfigurationBody body) {
  auto result = co_await prepared_and_raced(runtime, std::move(secrets), frame, std::move(inputs), body);
  runtime->record_configuration_outcome(
      frame.step, result ? std::expected<void, std::string>{} : std::unexpected(result.error().to_string()));
  co_return result;
}

}  // namespace db_plugin
