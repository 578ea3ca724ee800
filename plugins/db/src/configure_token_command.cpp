#include "db-plugin/configure_token_command.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "db-plugin/rezavoviv_fence.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/runtime/recovery_control.hpp"
#include "db-plugin/rezavoviv_locks.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"

namespace db_plugin {
namespace {

using Result = DbResult<RezavovivTokenConfigurationResult>;

constexpr std::string_view kStep = "configure_token";
constexpr auto kInterruptPeriod = std::chrono::milliseconds(25);
// The fence after a wind-down waits for the worker's queue; a worker that never answers does not
// hold the command for ever.
constexpr auto kFenceLimit = std::chrono::seconds(30);

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// What the body's steps share; the step callables borrow it for as long as the body runs.
struct TokenBody {
  std::shared_ptr<DbRuntime> runtime;
  RezavovivAccountConfiguration account;
  std::string workspace;  // the target workspace: the projection's personal one, else `workspaceId`
  RezavovivRecoveryRunner runner;
  std::optional<RezavovivTokenConfigurationResult> configured;  // the account configuration's answer
};

async::Task<DbResult<void>> install_keys(std::shared_ptr<DbRuntime> runtime, std::string workspace,
                                         const e2ee::RecoveryKey& recovery_key, db_sync::WorkspaceKeyRings rings) {
  co_return co_await install_workspace_key(std::move(runtime), std::move(workspace), recovery_key, std::move(rings));
}

async::Task<DbResult<void>> configure_account(TokenBody& body, std::uint64_t generation, CancelSignal cancel) {
  auto answered = co_await rezavoviv_account_configure(body.runtime, std::move(cancel), generation, body.account,
                                                       body.runner.start);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  body.configured = *answered;
  co_return DbResult<void>{};
}

// Drives a body told to give way to its end, interrupting the statement running on the RezavOviv
// connection at once and every 25 ms; then fences the connection's worker the same way.
async::Task<void> wind_down(DbRuntime& runtime, async::JoinHandle<DbResult<void>>& running) {
  for (;;) {
    runtime.rezavoviv_locks().interrupt_worker();
    auto first = co_await async::select(running.join(), async::sleep(kInterruptPeriod));
    if (first.index() == 0) break;
  }
  (void)co_await drain_rezavoviv_operation(runtime.rezavoviv_locks(), fence_rezavoviv_worker(*runtime.rezavoviv()),
                                           async::Clock::global().now() + kFenceLimit);
}

async::Task<Result> token_body(TokenBody& body, PreparedRezavovivConfiguration& prepared, std::uint64_t generation,
                               CancelSignal cancel) {
  const auto& runtime = body.runtime;
  bool started = false;
  RezavovivReconfiguration steps{.expected_generation = generation, .witness_cancellation = cancel};
  steps.stop_recovery = body.runner.stop;
  steps.apply_replica = [&body, &prepared] {
    return install_keys(body.runtime, body.workspace, prepared.recovery_key, std::move(prepared.keyring));
  };
  steps.configure_account = [&body, generation, cancel] { return configure_account(body, generation, cancel); };

  auto running = async::spawn(co_await boost::asio::this_coro::executor,
                              reconfigure_rezavoviv(runtime, std::move(steps), started));
  Result result = std::unexpected(DbPluginError(DbPluginError::RezavovivConfigurationCancelled{}));
  auto first = co_await async::select(cancel.cancelled(), running.join());
  if (first.index() == 1) {
    auto joined = std::get<1>(std::move(first));
    if (!joined) {
      result = std::unexpected(detail::joined_work_error(joined.error()));
    } else if (!*joined) {
      result = std::unexpected(std::move(joined->error()));
    } else if (body.configured) {
      result = *body.configured;
    }
  } else {
    // Given way: whatever the work returns is dropped, the frame reports why.
    co_await wind_down(*runtime, running);
  }
  // A generation that moved on while the work finished turns its success into a cancellation.
  if (result && current_rezavoviv_generation(*runtime) != generation)
    result = std::unexpected(DbPluginError(DbPluginError::RezavovivConfigurationCancelled{}));

  const bool undone = !result || *result == RezavovivTokenConfigurationResult::account_mismatch;
  if (undone && (started || current_rezavoviv_generation(*runtime) == generation)) {
    if (body.runner.stop) co_await body.runner.stop();
    (void)co_await runtime->rezavoviv()->suspend();
    runtime->e2ee_sync()->replica_reset();
  }
  co_return result;
}

}  // namespace

DbResult<void> check_rezavoviv_token_inputs(const RezavovivTokenInputs& inputs) {
  if (blank(inputs.database_id)) return std::unexpected(DbPluginError::io("RezavOviv database ID is required"));
  if (blank(inputs.token)) return std::unexpected(DbPluginError::io("RezavOviv access token is required"));
  return {};
}

async::Task<DbResult<RezavovivTokenConfigurationResult>> configure_rezavoviv_token(std::shared_ptr<DbRuntime> runtime,
                                                                                   std::shared_ptr<E2eeSecrets> secrets,
                                                                                   RezavovivTokenInputs inputs,
                                                                                   RezavovivRecoveryRunner runner) {
  if (auto valid = check_rezavoviv_token_inputs(inputs); !valid) co_return std::unexpected(std::move(valid.error()));
  auto workspace = configuration_target_workspace(inputs.shared);
  RezavovivConfigurationFrame frame{
      .step = std::string(kStep),
      .missing_key_text = "end-to-end encryption recovery key setup is required before RezavOviv can start",
      .witness_workspace_id = workspace};
  auto body = std::make_shared<TokenBody>(TokenBody{
      .runtime = runtime,
      .account = {.connection_string = std::move(inputs.database_id),
                  .token = std::move(inputs.token),
                  .account_user_id = inputs.shared.workspace_id,
                  .witness = inputs.shared.e2ee_witness,
                  .projection = inputs.shared.workspace_projection},
      .workspace = std::move(workspace),
      .runner = std::move(runner)});
  // A named body: GCC 12 destroys a lambda temporary of a co_await's full-expression twice.
  RezavovivConfigurationBody run = [body](PreparedRezavovivConfiguration& prepared, std::uint64_t generation,
                                          CancelSignal cancel) {
    return token_body(*body, prepared, generation, std::move(cancel));
  };
  co_return co_await run_rezavoviv_configuration(runtime, std::move(secrets), std::move(frame),
                                                 std::move(inputs.shared), std::move(run));
}

RezavovivRecoveryRunner recovery_runner_of(const std::shared_ptr<DbRuntime>& runtime) {
  // Plain lambdas handing back the tasks: the coroutines hold their own copy of the runtime.
  return {
      .stop = [runtime] { return stop_rezavoviv_recovery_task(runtime); },
      .start =
          [runtime](std::string generation, RezavovivRuntimeConfig config) {
            return start_rezavoviv_recovery_task(runtime, std::move(config), std::move(generation),
                                                 runtime->recovery_epoch()->value.load());
          },
  };
}

}  // namespace db_plugin
