#include "rezavoviv-runtime/runtime.hpp"

#include <boost/asio/this_coro.hpp>

#include <base/log.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "rezavoviv-runtime/log_targets.hpp"
#include "rezavoviv/result_judgement.hpp"
#include <tracing/redaction.hpp>

namespace rezavoviv_runtime {
namespace {

using Kind = RezavovivRuntimeError::Kind;

RezavovivRuntimeError refusal(Kind kind) { return RezavovivRuntimeError(kind); }

void reset_pass_bookkeeping(RezavovivRuntimeState& state) {
  state.last_error.reset();
  state.consecutive_failures = 0;
  state.has_unsent_changes.reset();
  state.last_error_kind.reset();
}

}  // namespace

std::shared_ptr<RezavovivRuntime> RezavovivRuntime::create(RezavovivRuntimeParts parts) {
  return std::shared_ptr<RezavovivRuntime>(new RezavovivRuntime(std::move(parts)));
}

RezavovivRuntime::RezavovivRuntime(RezavovivRuntimeParts parts)
    : network_(std::move(parts.network)),
      changes_(std::move(parts.changes)),
      pool_(std::move(parts.pool)),
      draw_(parts.draw ? std::move(parts.draw) : default_uniform_draw()),
      members_(parts.members ? std::move(parts.members) : std::make_shared<db_core::rezavoviv_ops::SyncMembers>()),
      state_(members_, &members_->runtime),
      hooks_(members_, &members_->hooks) {
  // The sync operations ask the record between their steps whether to give up: the pause query.
  // The record and the slot are members of the same SyncMembers: the query holds the slot by address,
  // since a shared hold from inside the members would keep them alive for ever.
  with_state(*state_, [hooks = hooks_.get()](RezavovivRuntimeState& state) {
    state.cancel_requested = [hooks] { return rezavoviv_runtime_cancel_requested(*hooks); };
  });
}

void RezavovivRuntime::yield_once() {
  yield_requests_->fetch_add(1);
  rezavoviv_runtime_request_cancel(*hooks_);
  if (network_) network_->interrupt_running();
}

CycleContext RezavovivRuntime::cycle_context() const {
  return CycleContext{.steps = network_,
                      .sync_lock = std::shared_ptr<const async::Mutex>(members_, &members_->inner_lock),
                      .state = state_,
                      .hooks = hooks_,
                      .pool = pool_};
}

void RezavovivRuntime::abort_manual_pass() {
  std::lock_guard lock(manual_pass_mutex_);
  if (!manual_pass_) return;
  base::log::warn(kRuntimeLog, "rezavoviv manual pass did not yield in time; aborted",
                  {{"limit_ms", static_cast<std::uint64_t>(kStopLimit / std::chrono::milliseconds(1))}});
  manual_pass_->cancel();
}

async::Task<async::MutexGuard> RezavovivRuntime::acquire_operation_lock() {
  const auto& operation_lock = members_->outer_lock;
  if (auto guard = operation_lock.try_lock()) co_return std::move(*guard);
  const auto limit = async::Clock::global().now() + kStopLimit;
  bool aborted = false;
  for (;;) {
    yield_once();
    if (!aborted && async::Clock::global().now() >= limit) {
      abort_manual_pass();
      aborted = true;
    }
    auto first = co_await async::select(operation_lock.lock(), async::sleep(kYieldPeriod));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
  }
}

RuntimeResult<void> RezavovivRuntime::set_configuration(RezavovivRuntimeConfig config) {
  if (has_background_task()) return std::unexpected(refusal(Kind::runtime_active));
  auto stored = db_core::rezavoviv_ops::rezavoviv_runtime_configure(*state_, std::move(config));
  if (!stored) return std::unexpected(runtime_refusal(stored.error()));
  return {};
}

bool RezavovivRuntime::has_background_task() {
  std::lock_guard lock(task_mutex_);
  return background_join_.has_value();
}

async::Task<RuntimeResult<void>> RezavovivRuntime::configure(RezavovivRuntimeConfig config) {
  auto guard = co_await acquire_operation_lock();
  co_return set_configuration(std::move(config));
}

async::Task<RuntimeResult<RezavovivStatus>> RezavovivRuntime::runtime_status() {
  auto operation = members_->outer_lock.try_lock();
  auto sync = members_->inner_lock.try_lock();
  const bool paused = rezavoviv_runtime_cancel_requested(*hooks_);
  RezavovivStatus status;
  std::optional<bool> stored_unsent;
  with_state(*state_, [&](RezavovivRuntimeState& state) {
    status.configured = state.config.has_value();
    status.running = state.running;
    status.network_initialized = state.network_initialized;
    status.last_sync = state.last_sync;
    status.last_sync_at_ms = state.last_sync_at_ms;
    stored_unsent = state.has_unsent_changes;
    status.last_error = state.last_error;
    status.last_error_kind = state.last_error_kind;
    status.consecutive_failures = state.consecutive_failures;
    status.activity_log.assign(state.activity_log.begin(), state.activity_log.end());
  });
  status.rezavoviv_enabled = rezavoviv_enabled();
  status.extension_loaded = extension_loaded();
  status.activity_paused = paused;
  if (paused || !rezavoviv_enabled() || !status.network_initialized || !status.running || !operation) {
    status.has_unsent_changes = std::nullopt;
  } else if (!sync) {
    status.has_unsent_changes = stored_unsent;
  } else {
    auto probe = co_await network_->probe_unsent_changes();
    if (!probe) co_return std::unexpected(RezavovivRuntimeError(std::move(probe.error())));
    status.has_unsent_changes = *probe;
  }
  co_return status;
}

void RezavovivRuntime::spawn_background_task(const RezavovivRuntimeConfig& config) {
  auto [stop_sender, stop_receiver] = async::oneshot<std::monostate>();
  TimerLoopContext context{
      .tables = synced_table_names(config),
      .changes = changes_ ? std::optional(changes_->subscribe_changes()) : std::nullopt,
      .sync_lock = std::shared_ptr<const async::Mutex>(members_, &members_->inner_lock),
      .wake = std::shared_ptr<const async::Notify>(members_, &members_->wake),
      .state = state_,
      .hooks = hooks_,
      .interrupt_running = [network = network_] { return network && network->interrupt_running(); },
      .yield_requests = yield_requests_,
      .pass = [context = cycle_context()]() -> async::Task<PassOutcome> { return run_sync_cycle(context); },
      .interval = std::chrono::milliseconds(config.sync_interval_ms),
      .max_retries = configured_max_retries(config),
      .draw = draw_,
      .stop = std::move(stop_receiver),
  };
  auto join = async::spawn(rezavoviv_timer_loop(std::move(context)));
  auto sender = std::make_shared<std::optional<async::OneshotSender<std::monostate>>>(std::move(stop_sender));
  {
    std::lock_guard lock(task_mutex_);
    background_join_ = std::move(join);
  }
  with_state(*state_, [&](RezavovivRuntimeState& state) {
    state.running = true;
    state.network_initialized = true;
    state.stop_background = [sender] {
      if (auto signal = std::exchange(*sender, std::nullopt)) (void)std::move(*signal).send(std::monostate{});
    };
  });
}

async::Task<bool> RezavovivRuntime::stop_background() {
  std::function<void()> signal_stop;
  const bool network_initialized = with_state(*state_, [&](RezavovivRuntimeState& state) {
    state.running = false;
    signal_stop = std::exchange(state.stop_background, nullptr);
    return state.network_initialized;
  });
  std::optional<async::JoinHandle<void>> join;
  {
    std::lock_guard lock(task_mutex_);
    join = std::exchange(background_join_, std::nullopt);
  }
  if (signal_stop) signal_stop();
  if (!join) co_return network_initialized;
  auto ended = co_await async::timeout(kStopLimit, join->join());
  if (!ended) {
    // A pass that did not give up within the limit: the task is aborted (its pass with it) and the
    // teardown that follows closes the sync connections under it.
    base::log::warn(kRuntimeLog, "rezavoviv background pass did not stop in time; aborted",
                    {{"limit_ms", static_cast<std::uint64_t>(kStopLimit / std::chrono::milliseconds(1))}});
    join->cancel();
    join->detach();
  }
  co_return network_initialized;
}

async::Task<RuntimeResult<void>> RezavovivRuntime::teardown() {
  const bool network_initialized = co_await stop_background();
  RuntimeResult<void> outcome;
  if (network_) {
    auto steps = co_await network_->release(network_initialized);
    for (auto* error : {&steps.cleanup, &steps.terminate, &steps.close}) {
      if (*error && outcome) outcome = std::unexpected(std::move(**error));
    }
  }
  with_state(*state_, [](RezavovivRuntimeState& state) {
    state.network_initialized = false;
    state.has_unsent_changes.reset();
    state.last_error.reset();
  });
  co_return outcome;
}

async::Task<RuntimeResult<void>> RezavovivRuntime::start() {
  auto guard = co_await acquire_operation_lock();
  const bool task_held = has_background_task();
  const bool teardown_first = with_state(*state_, [&](RezavovivRuntimeState& state) {
    return !state.running && (state.network_initialized || state.stop_background || task_held);
  });
  if (teardown_first) {
    if (auto down = co_await teardown(); !down) co_return down;
  }
  if (!network_) {
    with_state(*state_, [](RezavovivRuntimeState& state) {
      state.running = false;
      state.network_initialized = false;
      state.has_unsent_changes.reset();
      state.last_error.reset();
    });
    co_return RuntimeResult<void>{};
  }
  std::optional<RezavovivRuntimeConfig> config;
  bool running = false;
  with_state(*state_, [&](RezavovivRuntimeState& state) {
    running = state.running;
    config = state.config;
  });
  if (running) co_return RuntimeResult<void>{};
  if (!config) co_return std::unexpected(refusal(Kind::not_configured));
  if (auto connected = co_await network_->connect(*config); !connected) co_return connected;
  with_state(*state_, reset_pass_bookkeeping);
  spawn_background_task(*config);
  co_return RuntimeResult<void>{};
}

async::Task<RuntimeResult<void>> RezavovivRuntime::configure_and_connect(RezavovivRuntimeConfig config) {
  auto guard = co_await acquire_operation_lock();
  if (!network_) co_return std::unexpected(refusal(Kind::local_only));
  const bool task_held = has_background_task();
  bool running = false;
  const bool teardown_first = with_state(*state_, [&](RezavovivRuntimeState& state) {
    running = state.running;
    return state.network_initialized || state.stop_background || task_held;
  });
  if (running) co_return std::unexpected(refusal(Kind::runtime_active));
  if (teardown_first) {
    if (auto down = co_await teardown(); !down) co_return down;
  }
  auto normalized = db_core::rezavoviv_ops::rezavoviv_config_normalize(std::move(config));
  if (!normalized) co_return std::unexpected(runtime_refusal(normalized.error()));
  with_state(*state_, [&](RezavovivRuntimeState& state) {
    state.config = *normalized;
    reset_pass_bookkeeping(state);
  });
  if (auto connected = co_await network_->connect(*normalized); !connected) co_return connected;
  with_state(*state_, [](RezavovivRuntimeState& state) {
    state.running = false;
    state.network_initialized = true;
    reset_pass_bookkeeping(state);
  });
  co_return RuntimeResult<void>{};
}

async::Task<RuntimeResult<void>> RezavovivRuntime::start_background() {
  auto guard = co_await acquire_operation_lock();
  if (!network_) co_return std::unexpected(refusal(Kind::local_only));
  std::optional<async::JoinHandle<void>> finished;
  {
    std::lock_guard lock(task_mutex_);
    if (background_join_ && background_join_->is_finished()) finished = std::exchange(background_join_, std::nullopt);
  }
  const bool task_held = has_background_task();
  std::optional<RezavovivRuntimeConfig> config;
  const auto refused = with_state(*state_, [&](RezavovivRuntimeState& state) -> std::optional<Kind> {
    if (state.running) return std::nullopt;
    if (!state.network_initialized) return Kind::not_started;
    if (task_held) return Kind::runtime_active;
    if (!state.config) return Kind::not_configured;
    config = state.config;
    return std::nullopt;
  });
  if (finished) {
    (void)co_await finished->join();  // an abnormal end of the old loop is of no concern here
    with_state(*state_, [](RezavovivRuntimeState& state) { state.stop_background = nullptr; });
  }
  if (refused) co_return std::unexpected(refusal(*refused));
  if (!config) co_return RuntimeResult<void>{};  // already running
  with_state(*state_, reset_pass_bookkeeping);
  spawn_background_task(*config);
  co_return RuntimeResult<void>{};
}

async::Task<RuntimeResult<void>> RezavovivRuntime::logout(bool discard_unsent) {
  auto guard = co_await acquire_operation_lock();
  if (!network_) {
    with_state(*state_, [](RezavovivRuntimeState& state) {
      state.config.reset();
      state.has_unsent_changes.reset();
      state.activity_log.clear();
    });
    co_return RuntimeResult<void>{};
  }
  std::optional<RezavovivRuntimeConfig> restart;
  const bool unconfigured_loop = with_state(*state_, [&](RezavovivRuntimeState& state) {
    if (state.running && !state.config) return true;
    if (state.running) restart = state.config;
    return false;
  });
  if (unconfigured_loop) co_return std::unexpected(refusal(Kind::not_configured));
  const bool network_initialized = co_await stop_background();
  auto sync = co_await members_->inner_lock.lock();
  if (network_initialized && !discard_unsent) {
    auto probe = co_await network_->probe_unsent_changes();
    std::optional<RezavovivRuntimeError> refused;
    if (!probe) refused.emplace(std::move(probe.error()));
    else if (!*probe) refused.emplace(Kind::local_status_busy);
    else if (**probe) refused.emplace(Kind::unsent_changes);
    if (refused) {
      sync.release();
      if (restart) spawn_background_task(*restart);
      co_return std::unexpected(std::move(*refused));
    }
  }
  RuntimeResult<void> logged_out;
  if (network_initialized) logged_out = co_await network_->logout();
  auto steps = co_await network_->release(true);
  with_state(*state_, [&](RezavovivRuntimeState& state) {
    state.network_initialized = false;
    state.has_unsent_changes.reset();
    if (logged_out) {
      state.config.reset();
      state.last_sync.reset();
      state.last_sync_at_ms.reset();
      state.activity_log.clear();
      reset_pass_bookkeeping(state);
    } else {
      state.last_error = tracing::redact_text(logged_out.error().to_string());
      state.last_error_kind = logged_out.error().sync_error()
                                  ? std::optional(rezavoviv::rezavoviv_error_kind(*logged_out.error().sync_error()))
                                  : std::optional(rezavoviv::RezavovivErrorKind::fatal);
    }
  });
  if (!logged_out) co_return logged_out;
  if (steps.cleanup) {
    if (network_initialized) co_return std::unexpected(std::move(*steps.cleanup));
    base::log::warn(kRuntimeLog, "rezavoviv cleanup after partial startup failed",
                    {{"error", tracing::redact_text(steps.cleanup->to_string())}});
  }
  if (steps.terminate) co_return std::unexpected(std::move(*steps.terminate));
  if (steps.close) co_return std::unexpected(std::move(*steps.close));
  co_return RuntimeResult<void>{};
}

async::Task<RuntimeResult<void>> RezavovivRuntime::stop() {
  auto guard = co_await acquire_operation_lock();
  co_return co_await teardown();
}

async::Task<RuntimeResult<void>> RezavovivRuntime::suspend() {
  auto guard = co_await acquire_operation_lock();
  auto outcome = co_await teardown();
  with_state(*state_, [](RezavovivRuntimeState& state) {
    state.config.reset();
    state.last_sync.reset();
    state.last_sync_at_ms.reset();
    reset_pass_bookkeeping(state);
  });
  co_return outcome;
}

async::Task<RuntimeResult<NetworkResult>> RezavovivRuntime::sync_now() {
  auto guard = co_await members_->outer_lock.lock();
  if (!network_) {
    with_state(*state_, [](RezavovivRuntimeState& state) { state.last_error.reset(); });
    co_return NetworkResult{};
  }
  const auto refused = with_state(*state_, [](RezavovivRuntimeState& state) -> std::optional<Kind> {
    if (!state.config) return Kind::not_configured;
    if (!state.network_initialized) return Kind::not_started;
    return std::nullopt;
  });
  if (refused) co_return std::unexpected(refusal(*refused));
  const auto yields_before = yield_requests_->load();
  PassOutcome outcome = DeferredPass{};
  {
    auto pass = async::spawn(co_await boost::asio::this_coro::executor, run_sync_cycle(cycle_context()));
    {
      std::lock_guard lock(manual_pass_mutex_);
      manual_pass_ = &pass;
    }
    auto joined = co_await pass.join();
    {
      std::lock_guard lock(manual_pass_mutex_);
      manual_pass_ = nullptr;
    }
    // An aborted pass (a stop that could wait no longer) has nothing to record.
    if (joined) outcome = std::move(*joined);
  }
  if (auto* finished = std::get_if<FinishedPass>(&outcome)) {
    db_core::rezavoviv_ops::rezavoviv_status_record_cycle(*state_, finished->result, finished->unsent,
                                                          RezavovivActivityTrigger::manual,
                                                          rezavoviv::rezavoviv_send_error_text(finished->result));
    co_return std::move(finished->result);
  }
  if (auto* error = std::get_if<rezavoviv::RezavovivError>(&outcome)) {
    // An interrupt a lifecycle operation asked for shortens the pass; it is no failure.
    if (yield_requests_->load() != yields_before) co_return NetworkResult{};
    db_core::rezavoviv_ops::rezavoviv_status_record_failure(*state_, *error, RezavovivActivityTrigger::manual);
    // A refusal halts the loop whichever pass met it, as the loop's own does: otherwise its next quiet
    // pass would carry on past it and clear it from the status.
    if (rezavoviv::rezavoviv_error_kind(*error) != rezavoviv::RezavovivErrorKind::transient) (void)co_await stop_background();
    co_return std::unexpected(RezavovivRuntimeError(std::move(*error)));
  }
  co_return NetworkResult{};
}

}  // namespace rezavoviv_runtime
