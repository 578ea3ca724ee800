#include "db-core/rezavoviv/ops/session.hpp"

#include <algorithm>
#include <chrono>

#include <async/clock.hpp>
#include <base/log.hpp>

#include "rezavoviv/api.hpp"

namespace db_core::rezavoviv_ops {

using ::rezavoviv::RezavovivError;

namespace {

constexpr std::string_view kOpsTarget = "db_core::rezavoviv::ops";
constexpr std::string_view kRuntimeTarget = "db_core::rezavoviv::runtime";

RezavovivError no_sync_extension() {
  return RezavovivError(Error::protocol("the database was opened without the sync extension"));
}

// The slot's lock, waited for until `deadline`; nullopt when it passed.
async::Task<std::optional<async::MutexGuard>> lock_until(const async::Mutex& lock, async::TimePoint deadline) {
  auto outcome = co_await async::select(lock.lock(), async::sleep_until(deadline));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// The slot's connection and every other connection the pool may hold, all within `deadline`.
struct Gathered {
  async::MutexGuard permit;
  std::vector<PooledConnection> extras;
};

enum class GatherFailure { busy_before_lock, busy, acquire };

struct GatherError {
  GatherFailure failure;
  std::optional<Error> error;              // for `acquire`
  std::optional<async::MutexGuard> permit;  // held when the lock was taken
  std::vector<PooledConnection> extras;     // gathered before the failure
};

async::Task<std::expected<Gathered, GatherError>> gather(Db db, SyncMembers& members, async::TimePoint deadline) {
  auto permit = co_await lock_until(members.slot.lock, deadline);
  if (!permit) co_return std::unexpected(GatherError{GatherFailure::busy_before_lock, std::nullopt, std::nullopt, {}});
  if (!members.slot.connection) {
    auto acquired = co_await db.acquire_until(deadline);
    if (!acquired) co_return std::unexpected(GatherError{GatherFailure::busy, std::nullopt, std::move(permit), {}});
    if (!*acquired)
      co_return std::unexpected(GatherError{GatherFailure::acquire, std::move(acquired->error()), std::move(permit), {}});
    members.slot.connection.emplace(std::move(**acquired));
  }
  std::vector<PooledConnection> extras;
  for (std::size_t held = 1; held < db.max_connections(); ++held) {
    auto acquired = co_await db.acquire_until(deadline);
    if (!acquired)
      co_return std::unexpected(GatherError{GatherFailure::busy, std::nullopt, std::move(permit), std::move(extras)});
    if (!*acquired)
      co_return std::unexpected(
          GatherError{GatherFailure::acquire, std::move(acquired->error()), std::move(permit), std::move(extras)});
    extras.push_back(std::move(**acquired));
  }
  co_return Gathered{std::move(*permit), std::move(extras)};
}

SyncStepError gather_error(const GatherError& failed) {
  if (failed.failure == GatherFailure::acquire) return RezavovivError(*failed.error);
  return LocalStatusBusy{};
}

bool single_connection_pool(const Db& db) { return db.max_connections() == 1; }

}  // namespace

std::string SyncStepError::to_string() const {
  if (is_busy()) return "rezavoviv local status is busy; try again";
  return error().to_string();
}

async::Task<Result<SyncConnectionGuard>> rezavoviv_lock_sync_connection(Db db) {
  auto* members = sync_members(db);
  if (members == nullptr) co_return std::unexpected(no_sync_extension());
  auto permit = co_await members->slot.lock.lock();
  if (!members->slot.connection) {
    auto acquired = co_await db.acquire();
    if (!acquired) co_return std::unexpected(RezavovivError(std::move(acquired.error())));
    members->slot.connection.emplace(std::move(*acquired));
  }
  co_return SyncConnectionGuard(std::move(permit), members->slot);
}

void rezavoviv_release_single_connection(const Db& db, SyncConnectionGuard& guard) {
  if (!single_connection_pool(db)) return;
  guard.slot_->connection.reset();  // given back; the release path runs in the background
}

async::Task<Result<void>> rezavoviv_close_sync_connection(Db db) {
  auto* members = sync_members(db);
  if (members == nullptr) co_return Result<void>{};
  std::optional<PooledConnection> held;
  {
    auto permit = co_await members->slot.lock.lock();
    held = std::move(members->slot.connection);
    members->slot.connection.reset();
  }
  if (held) std::move(*held).close();
  co_return Result<void>{};
}

async::Task<Result<void>> rezavoviv_network_cleanup_call(Db db) {
  co_return co_await with_sync_connection(db, [](Connection& c) { return ::rezavoviv::rezavoviv_network_cleanup(c); });
}

async::Task<Result<void>> rezavoviv_terminate_call(PooledConnection& conn) {
  co_return co_await conn.run([](Connection& c) { return ::rezavoviv::rezavoviv_terminate(c); });
}

async::Task<Result<void>> close_pool_connections(std::vector<PooledConnection> connections) {
  // Closing a pooled connection cannot fail here: its SQLite connection closes on its own worker.
  for (auto& conn : connections) std::move(conn).close();
  co_return Result<void>{};
}

async::Task<void> release_pool_connections(std::vector<PooledConnection> connections) {
  for (auto& conn : connections) co_await std::move(conn).release();
}

async::Task<std::expected<void, SyncStepError>> rezavoviv_pool_teardown(Db db) {
  auto* members = sync_members(db);
  if (members == nullptr) co_return std::unexpected(SyncStepError(no_sync_extension()));
  ::rezavoviv::rezavoviv_clear_tables(members->cells);
  const auto deadline = async::Clock::global().now() + std::chrono::seconds(1);
  auto gathered = co_await gather(db, *members, deadline);
  if (!gathered) {
    auto& failed = gathered.error();
    if (!failed.permit) co_return std::unexpected(SyncStepError(LocalStatusBusy{}));
    auto held = std::move(failed.extras);
    if (members->slot.connection) held.push_back(std::move(*members->slot.connection));
    members->slot.connection.reset();
    failed.permit.reset();
    auto closed = co_await close_pool_connections(std::move(held));
    if (!closed) {
      base::log::warn(kOpsTarget,
                      failed.failure == GatherFailure::acquire
                          ? "failed to close rezavoviv connections after pool acquisition failure"
                          : "failed to close rezavoviv connections after pool acquisition timeout",
                      {{"close_error", closed.error().to_string()}});
    }
    co_return std::unexpected(gather_error(failed));
  }

  std::optional<RezavovivError> first_failure;
  auto terminated = co_await rezavoviv_terminate_call(*members->slot.connection);
  if (!terminated) first_failure = std::move(terminated.error());
  for (auto& extra : gathered->extras) {
    auto done = co_await rezavoviv_terminate_call(extra);
    if (!done && !first_failure) first_failure = std::move(done.error());
  }
  auto held = std::move(gathered->extras);
  held.push_back(std::move(*members->slot.connection));
  members->slot.connection.reset();
  gathered->permit.release();
  auto closed = co_await close_pool_connections(std::move(held));
  if (first_failure) co_return std::unexpected(SyncStepError(std::move(*first_failure)));
  if (!closed) co_return std::unexpected(SyncStepError(std::move(closed.error())));
  co_return std::expected<void, SyncStepError>{};
}

async::Task<void> rezavoviv_cleanup_failed_start(Db db, bool network_touched) {
  if (network_touched) {
    auto cleaned = co_await rezavoviv_network_cleanup_call(db);
    if (!cleaned)
      base::log::warn(kRuntimeTarget, "rezavoviv cleanup after failed startup failed",
                      {{"error", cleaned.error().to_string()}});
  }
  if (db.extension_path()) {
    auto torn = co_await rezavoviv_pool_teardown(db);
    if (!torn)
      base::log::warn(kRuntimeTarget, "rezavoviv teardown after failed startup failed",
                      {{"error", torn.error().to_string()}});
  }
  auto closed = co_await rezavoviv_close_sync_connection(db);
  if (!closed)
    base::log::warn(kRuntimeTarget, "rezavoviv connection close after failed startup failed",
                    {{"error", closed.error().to_string()}});
  if (auto* members = sync_members(db)) rezavoviv_reset_runtime_state(members->runtime);
}

namespace {

// Start step 1: the enabled tables on every connection of the pool, then in the tables cell.
async::Task<std::expected<void, SyncStepError>> prepare_pool_tables(Db db, SyncMembers& members,
                                                                    const std::vector<::rezavoviv::RezavovivTableSpec>& tables) {
  const auto deadline = async::Clock::global().now() + std::chrono::seconds(1);
  auto gathered = co_await gather(db, members, deadline);
  if (!gathered) {
    auto& failed = gathered.error();
    if (failed.permit) {
      co_await release_pool_connections(std::move(failed.extras));
      if (single_connection_pool(db)) members.slot.connection.reset();
    }
    co_return std::unexpected(gather_error(failed));
  }
  auto initialised = co_await rezavoviv_init_table(*members.slot.connection, tables, *members.interrupt_handle);
  for (auto& extra : gathered->extras) {
    if (!initialised) break;
    initialised = co_await rezavoviv_init_table(extra, tables, *members.interrupt_handle);
  }
  if (initialised) {
    std::vector<::rezavoviv::RezavovivTableSpec> enabled;
    for (const auto& spec : tables)
      if (spec.enabled) enabled.push_back(spec);
    ::rezavoviv::rezavoviv_set_tables(members.cells, std::move(enabled));
  }
  if (single_connection_pool(db)) members.slot.connection.reset();
  if (initialised) {
    co_await release_pool_connections(std::move(gathered->extras));
  } else {
    (void)co_await close_pool_connections(std::move(gathered->extras));
  }
  gathered->permit.release();
  if (!initialised) co_return std::unexpected(SyncStepError(std::move(initialised.error())));
  co_return std::expected<void, SyncStepError>{};
}

async::Task<Result<void>> authenticate(Db db, const ::rezavoviv::RezavovivAuth& auth) {
  if (const auto* key = std::get_if<::rezavoviv::RezavovivApiKey>(&auth)) {
    co_return co_await with_sync_connection(
        db, [&](Connection& c) { return ::rezavoviv::rezavoviv_network_set_apikey(c, key->key); });
  }
  if (const auto* token = std::get_if<::rezavoviv::RezavovivToken>(&auth)) {
    co_return co_await with_sync_connection(
        db, [&](Connection& c) { return ::rezavoviv::rezavoviv_network_set_token(c, token->token); });
  }
  co_return Result<void>{};
}

}  // namespace

async::Task<std::expected<void, SyncStepError>> rezavoviv_network_connect(
    Db db, ::rezavoviv::RezavovivRuntimeConfig config) {
  auto* members = sync_members(db);
  if (members == nullptr) co_return std::unexpected(SyncStepError(no_sync_extension()));
  const bool any_enabled = std::ranges::any_of(config.tables, [](const auto& spec) { return spec.enabled; });
  if (any_enabled) {
    auto prepared = co_await prepare_pool_tables(db, *members, config.tables);
    if (!prepared) {
      co_await rezavoviv_cleanup_failed_start(db, false);
      co_return prepared;
    }
  }
  auto initialised = co_await with_sync_connection(
      db, [&](Connection& c) { return ::rezavoviv::rezavoviv_network_init(c, config.connection_string); });
  if (!initialised) {
    co_await rezavoviv_cleanup_failed_start(db, true);
    co_return std::unexpected(SyncStepError(std::move(initialised.error())));
  }
  auto authenticated = co_await authenticate(db, config.auth);
  if (!authenticated) {
    auto cleaned = co_await rezavoviv_network_cleanup_call(db);
    if (!cleaned)
      base::log::warn(kRuntimeTarget, "failed to clean up rezavoviv network after authentication failure",
                      {{"error", cleaned.error().to_string()}});
    co_await rezavoviv_cleanup_failed_start(db, true);
    co_return std::unexpected(SyncStepError(std::move(authenticated.error())));
  }
  co_return std::expected<void, SyncStepError>{};
}

}  // namespace db_core::rezavoviv_ops
