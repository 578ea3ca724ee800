#include "db-core/rezavoviv/ops/transport.hpp"

#include <limits>

#include <base/log.hpp>

#include "db-core/rezavoviv/state.hpp"
#include "db-core/rows.hpp"
#include "rezavoviv/api.hpp"

namespace db_core::rezavoviv_ops {

using ::rezavoviv::NetworkResult;
using ::rezavoviv::NetworkSendResult;
using ::rezavoviv::NetworkStatus;
using ::rezavoviv::RezavovivError;

namespace {

constexpr std::string_view kTarget = "db_core::rezavoviv::ops::transport";

Result<std::int64_t> integer_of(Connection& conn, const char* sql) {
  auto statement = conn.prepare(sql);
  if (!statement) return std::unexpected(RezavovivError(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(RezavovivError(row.error()));
  if (!*row) return std::unexpected(RezavovivError(Error::row_not_found()));
  auto value = ColumnReader(*statement).integer("value");
  if (!value) return std::unexpected(RezavovivError(value.error()));
  return *value;
}

const char* kind_name(::rezavoviv::RezavovivErrorKind kind) {
  switch (kind) {
    case ::rezavoviv::RezavovivErrorKind::transient:
      return "Transient";
    case ::rezavoviv::RezavovivErrorKind::auth:
      return "Auth";
    case ::rezavoviv::RezavovivErrorKind::fatal:
      return "Fatal";
  }
  return "Fatal";
}

}  // namespace

async::Task<Result<NetworkStatus>> rezavoviv_network_status_read(PooledConnection& conn) {
  co_return co_await conn.run([](Connection& c) { return ::rezavoviv::rezavoviv_network_status(c); });
}

async::Task<Result<NetworkStatus>> rezavoviv_guarded_network_status(InterruptHandle* handle, PooledConnection& conn) {
  if (handle == nullptr) co_return co_await rezavoviv_network_status_read(conn);
  co_return co_await run_armed(*handle, conn, [](Connection& c) { return ::rezavoviv::rezavoviv_network_status(c); });
}

async::Task<Result<NetworkResult>> rezavoviv_receive_changes(PooledConnection& conn, InterruptHandle& handle) {
  co_return co_await run_armed(handle, conn,
                               [](Connection& c) { return ::rezavoviv::rezavoviv_network_receive_changes(c); });
}

async::Task<Result<SendCursorState>> rezavoviv_send_cursor_state(PooledConnection& conn) {
  co_return co_await conn.run([](Connection& c) -> Result<SendCursorState> {
    auto statement = c.prepare(
        "SELECT MAX(CASE WHEN key = 'check_dbversion' THEN value END) AS check_dbversion, "
        "MAX(CASE WHEN key = 'check_seq' THEN value END) AS check_seq, "
        "MAX(CASE WHEN key = 'send_dbversion' THEN value END) AS send_dbversion, "
        "MAX(CASE WHEN key = 'send_seq' THEN value END) AS send_seq FROM rezavoviv_settings");
    if (!statement) return std::unexpected(RezavovivError(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(RezavovivError(row.error()));
    if (!*row) return std::unexpected(RezavovivError(Error::row_not_found()));
    ColumnReader read(*statement);
    SendCursorState state;
    for (auto [name, member] : {std::pair{"check_dbversion", &SendCursorState::check_dbversion},
                                {"check_seq", &SendCursorState::check_seq},
                                {"send_dbversion", &SendCursorState::send_dbversion},
                                {"send_seq", &SendCursorState::send_seq}}) {
      auto value = read.optional_text(name);
      if (!value) return std::unexpected(RezavovivError(value.error()));
      state.*member = std::move(*value);
    }
    return state;
  });
}

async::Task<Result<bool>> rezavoviv_reconcile_send_cursor(PendingSendSummary summary, PooledConnection& conn,
                                                          NetworkStatus status) {
  if (!summary.watermark_db_version) co_return false;
  const std::int64_t watermark = *summary.watermark_db_version;
  if (summary.chunks == 0 || summary.start_db_version >= watermark || !summary.complete || !summary.fits ||
      !status.gaps.empty() || status.failures.apply || status.last_optimistic_version < watermark ||
      status.last_confirmed_version < watermark)
    co_return false;

  auto transaction = co_await conn.begin();
  if (!transaction) co_return std::unexpected(RezavovivError(transaction.error()));
  auto moved = co_await transaction->run([&](Connection& c) -> Result<bool> {
    auto current = integer_of(
        c, "SELECT COALESCE((SELECT CAST(value AS INTEGER) FROM rezavoviv_settings WHERE key = 'send_dbversion'), 0) "
           "AS value");
    if (!current) return std::unexpected(current.error());
    if (*current != summary.start_db_version) return false;
    auto statement = c.prepare("SELECT rezavoviv_set('send_dbversion', CAST(? AS TEXT))");
    if (!statement) return std::unexpected(RezavovivError(statement.error()));
    if (auto bound = statement->bind_int64(1, watermark); !bound) return std::unexpected(RezavovivError(bound.error()));
    if (auto row = statement->step(); !row) return std::unexpected(RezavovivError(row.error()));
    auto stored = integer_of(
        c, "SELECT CAST(value AS INTEGER) AS value FROM rezavoviv_settings WHERE key = 'send_dbversion'");
    if (!stored) return std::unexpected(stored.error());
    if (*stored != watermark)
      return std::unexpected(RezavovivError(storage::IoError{"rezavoviv send cursor reconciliation did not persist", {}}));
    return true;
  });
  if (!moved || !*moved) {
    (void)co_await transaction->rollback();
    co_return moved;
  }
  if (auto committed = co_await transaction->commit(); !committed)
    co_return std::unexpected(RezavovivError(committed.error()));
  co_return true;
}

NetworkResult rezavoviv_confirmed_send_result(const PendingSendSummary& summary, const NetworkStatus& status,
                                              bool has_local_changes) {
  constexpr auto kMaxBytes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  NetworkSendResult send{
      .status = has_local_changes || summary.partial ? "out-of-sync" : "synced",
      .local_version = summary.watermark_db_version.value_or(summary.start_db_version),
      .server_version = status.last_confirmed_version,
      .chunks = static_cast<std::int64_t>(summary.chunks),
      .bytes = static_cast<std::int64_t>(std::min(summary.bytes, kMaxBytes)),
      .last_failure = std::nullopt};
  return NetworkResult{.send = std::move(send), .receive = std::nullopt};
}

async::Task<Result<NetworkResult>> rezavoviv_send_changes(PooledConnection& conn, InterruptHandle& handle,
                                                          std::function<bool()> cancel_requested) {
  auto summary = co_await rezavoviv_check_send_limit(conn, handle);
  if (!summary) co_return std::unexpected(std::move(summary.error()));
  const std::int64_t until = summary->watermark_db_version.value_or(summary->start_db_version);
  auto sent = co_await run_armed(
      handle, conn, [until](Connection& c) { return ::rezavoviv::rezavoviv_network_send_changes(c, until); });
  if (sent) {
    // A bounded prefix leaves changes behind it: the extension's "synced" covers only what it sent, and
    // the loop must come back at once for the rest rather than after its interval.
    if (summary->partial && rezavoviv_send_synced(*sent)) sent->send->status = "out-of-sync";
    co_return sent;
  }
  if (summary->chunks == 0 ||
      ::rezavoviv::rezavoviv_error_kind(sent.error()) != ::rezavoviv::RezavovivErrorKind::transient ||
      (cancel_requested && cancel_requested()))
    co_return sent;

  // The payload may have reached the service before the failure: its versions tell.
  auto status = co_await rezavoviv_guarded_network_status(&handle, conn);
  if (!status) {
    rezavoviv_warn_status_unavailable(*summary, status.error());
    co_return sent;
  }
  auto moved = co_await rezavoviv_reconcile_send_cursor(*summary, conn, *status);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  if (!*moved) {
    rezavoviv_warn_send_not_reconciled(*summary, *status);
    co_return sent;
  }
  auto local = co_await rezavoviv_has_local_changes(conn);
  if (!local) co_return std::unexpected(std::move(local.error()));
  co_return rezavoviv_confirmed_send_result(*summary, *status, *local);
}

void rezavoviv_warn_status_unavailable(const PendingSendSummary& summary, const RezavovivError& status_error) {
  const char* kind = kind_name(::rezavoviv::rezavoviv_error_kind(status_error));
  constexpr std::string_view kMessage = "RezavOviv send reconciliation status unavailable";
  if (summary.watermark_db_version) {
    base::log::warn(kTarget, kMessage,
                    {{"start_db_version", summary.start_db_version},
                     {"watermark_db_version", *summary.watermark_db_version},
                     {"status_error_kind", kind}});
  } else {
    base::log::warn(kTarget, kMessage, {{"start_db_version", summary.start_db_version}, {"status_error_kind", kind}});
  }
}

void rezavoviv_warn_send_not_reconciled(const PendingSendSummary& summary, const NetworkStatus& status) {
  base::log::warn(kTarget, "RezavOviv pending send could not be reconciled",
                  {{"start_db_version", summary.start_db_version},
                   {"watermark_db_version", summary.watermark_db_version ? std::to_string(*summary.watermark_db_version)
                                                                         : std::string("none")},
                   {"chunks", summary.chunks},
                   {"rows", summary.rows},
                   {"bytes", summary.bytes},
                   {"complete", summary.complete},
                   {"fits", summary.fits},
                   {"last_optimistic_version", status.last_optimistic_version},
                   {"last_confirmed_version", status.last_confirmed_version},
                   {"gap_count", static_cast<std::uint64_t>(status.gaps.size())},
                   {"apply_failure", status.failures.apply.has_value()}});
}

bool rezavoviv_cancel_check(const std::atomic<bool>* stop, const RuntimeStateCell& runtime) {
  if (stop != nullptr && stop->load()) return true;
  std::lock_guard lock(runtime.mutex);
  return runtime.state.cancel_requested ? runtime.state.cancel_requested() : false;
}

}  // namespace db_core::rezavoviv_ops
