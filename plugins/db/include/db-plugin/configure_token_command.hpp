#pragma once
// configure_rezavoviv_token: the database put under end-to-end encrypted sync through the RezavOviv
// service for the signed-in account, with the database id and access token the front end obtained
// from the account's server.
//
// The command runs in the configuration frame (rezavoviv_configuration.hpp: a new generation, the
// recovery key, projection, grants and witness settings checked before anything changes; the control
// lock; the run raced against a newer configuration and a starting activity). Its body is the
// reconfiguration step (rezavoviv_fence.hpp): the recovery runner stopped, an active replica reset,
// the runtime stopped, the personal workspace's keys installed, then the account configuration
// (rezavoviv_account_configure.hpp). A body told to give way is interrupted on the RezavOviv connection
// every 25 ms until it returns, and the connection's worker then fenced. Any outcome other than
// "configured" stops the recovery runner, resets the runtime and clears the encrypted-sync service,
// unless the body never started and a newer configuration has taken over.
#include <functional>
#include <memory>
#include <string>

#include "async/core.hpp"
#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/rezavoviv_account_configure.hpp"
#include "db-plugin/rezavoviv_configuration.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

struct RezavovivTokenInputs {
  std::string database_id;  // the connection string of the account's database at the service
  std::string token;
  RezavovivConfigurationInputs shared;
};

// The full-resync recovery runner as the command drives it: `stop` ends a running one and waits for
// it; `start` starts one for a pending generation. Either may be empty (no runner).
struct RezavovivRecoveryRunner {
  std::function<async::Task<void>()> stop;
  RezavovivRecoveryStart start;
};

// The runtime's one full-resync recovery task (runtime/recovery_control.hpp) as the runner.
RezavovivRecoveryRunner recovery_runner_of(const std::shared_ptr<DbRuntime>& runtime);

// The inputs' own checks, before anything else: "RezavOviv database ID is required" and "RezavOviv
// access token is required" for blank values.
DbResult<void> check_rezavoviv_token_inputs(const RezavovivTokenInputs& inputs);

// The command: "configured" or "account_mismatch", or the first failure's text (kept under
// "configure_token" in the configuration error slot).
async::Task<DbResult<RezavovivTokenConfigurationResult>> configure_rezavoviv_token(std::shared_ptr<DbRuntime> runtime,
                                                                                   std::shared_ptr<E2eeSecrets> secrets,
                                                                                   RezavovivTokenInputs inputs,
                                                                                   RezavovivRecoveryRunner runner);

}  // namespace db_plugin
