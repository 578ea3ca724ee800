#pragma once
// The account configuration behind `configure_rezavoviv_token`: one attempt that turns a signed-in
// account's RezavOviv credentials into a running, end-to-end encrypted sync of the local database, or
// into a full resync when the database is not fit to send its changes as they are.
//
// In order: the attempt's own checks (sync extension loaded, projection of this account, the legacy
// data gate, the personal workspace's key installed), the database claimed for the account (a database
// of another account answers account_mismatch), a witness client for every workspace of the
// encrypted-sync service and the witnesses brought into use, the runtime configuration built, the
// projection applied with the write filter checked and the writable list rewritten (when one is
// given), then either the runtime started or the full-resync recovery started. A full resync starts
// when the account's set of workspaces changed, the write filter is not current, the outbox does not
// fit the send limits, or an earlier one is still unfinished. The attempt check runs after every
// awaited step.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/rezavoviv_input_records.hpp"
#include "db-plugin/runtime.hpp"
#include "db-sync/witness/settings.hpp"

namespace db_plugin {

// The runtime configuration of a token configuration: the connection string and token as given, every
// synced table of the application, a cycle every 30 s, 5 s waits, 3 retries.
RezavovivRuntimeConfig rezavoviv_token_runtime_config(std::string connection_string, std::string token);

// Starts the full-resync recovery runner for a generation with the runtime configuration; the runner
// makes its first attempt once the caller has let go of the control lock.
using RezavovivRecoveryStart =
    std::function<async::Task<void>(std::string generation, RezavovivRuntimeConfig config)>;

struct RezavovivAccountConfiguration {
  std::string connection_string;  // `databaseId`
  std::string token;
  std::string account_user_id;  // `workspaceId`: the account's user id, also its personal workspace's
  db_sync::RezavovivE2eeWitness witness;
  std::optional<RezavovivWorkspaceProjection> projection;
};

// The attempt: "configured" or "account_mismatch", or the first failure. `generation` is the
// attempt's expected configuration generation and `cancel` its signal; `start_recovery` (empty: no
// runner in this build) is called last when a full resync is pending. Data that completed sub-steps
// wrote stays committed on failure.
async::Task<DbResult<RezavovivTokenConfigurationResult>> rezavoviv_account_configure(
    std::shared_ptr<DbRuntime> runtime, CancelSignal cancel, std::uint64_t generation,
    RezavovivAccountConfiguration account, RezavovivRecoveryStart start_recovery);

// Claims the database for the account: true when it belongs to the account afterwards, false when it
// belongs to someone else (the binding's refusals); "rezavoviv_configuration_cancelled" for a cancelled
// claim. The runtime is reset unless the binding already matched.
async::Task<DbResult<bool>> rezavoviv_account_claim(std::shared_ptr<DbRuntime> runtime, CancelSignal cancel,
                                                    std::string account_user_id);

// The pending payload's bound, measured on a runtime that is connected and not running.
struct RezavovivOutboxReport {
  bool fits = true;  // a window of the outbox within 8 chunks, 4096 rows and 32 MiB
  std::uint32_t chunks = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
};

// The runtime stopped, configured and connected with `config` (not started), and the outbox
// measured; any failure resets the runtime and is returned.
async::Task<DbResult<RezavovivOutboxReport>> rezavoviv_runtime_reconfigure(std::shared_ptr<DbRuntime> runtime,
                                                                           CancelSignal cancel,
                                                                           RezavovivRuntimeConfig config);

}  // namespace db_plugin
