#include "db-sync/witness/refresh.hpp"

#include <limits>

#include <async/clock.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <base/saturating.hpp>
#include <db-app/e2ee/witness.hpp>
#include <db-app/e2ee/witness_check.hpp>
#include <e2ee/record.hpp>

#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/publication.hpp"
#include "db-sync/witness/request.hpp"
#include "witness_log.hpp"

namespace db_sync {

using db_app::ReplicaError;
using db_app::ReplicaResult;

namespace {

constexpr auto kMaxSequence = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::unexpected<ReplicaError> fail(ReplicaError::Kind kind) { return db_app::replica_fail(kind); }

WitnessError page_invalid() { return witness_invalid_data("E2EE witness page is invalid"); }

// The cancelled error when the signal is set, as a refresh step's early return.
#define REFRESH_CHECK_CANCELLED(signal)                                            \
  if (auto checked = witness_check_cancelled(signal); !checked) co_return std::unexpected(checked.error())

// Stores the verified versions, each in its own write transaction.
ReplicaResult<void> store_verified(db_core::Connection& conn, const std::vector<db_app::WitnessRecord>& records,
                                   const CancelSignal& cancel) {
  const auto abandon = [&conn](ReplicaError error) {
    (void)conn.rollback();
    return std::unexpected(std::move(error));
  };
  for (const auto& record : records) {
    if (cancel.is_cancelled()) return fail(ReplicaError::Kind::Cancelled);
    if (auto begun = conn.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(ReplicaError(begun.error()));
    if (cancel.is_cancelled()) return abandon(ReplicaError::of(ReplicaError::Kind::Cancelled));
    if (auto stored = db_app::witness_record_upsert(conn, record); !stored) return abandon(stored.error());
    if (cancel.is_cancelled()) return abandon(ReplicaError::of(ReplicaError::Kind::Cancelled));
    if (auto committed = conn.commit(); !committed) return abandon(ReplicaError(committed.error()));
    if (cancel.is_cancelled()) return fail(ReplicaError::Kind::Cancelled);
  }
  return {};
}

}  // namespace

WitnessResult<void> witness_validate_page(const ReadPage& page, std::uint64_t after,
                                          std::optional<std::uint64_t> through_bound) {
  const auto through = page.through_sequence;
  const auto next = page.next_after_sequence;
  if (page.initialized != page.initialized_at.has_value()) return std::unexpected(page_invalid());
  if (through_bound && through != *through_bound) return std::unexpected(page_invalid());
  if (after > through || through > page.head_sequence) return std::unexpected(page_invalid());
  if (after > next || next > through) return std::unexpected(page_invalid());
  if (!page.events.empty() && page.events.back().sequence != next) return std::unexpected(page_invalid());
  if (page.events.empty() && through != after) return std::unexpected(page_invalid());
  auto previous = after;
  for (const auto& event : page.events) {
    if (event.sequence <= previous || event.sequence > through || event.payload.empty() ||
        event.payload.size() > kWitnessMaxPayloadBytes)
      return std::unexpected(witness_invalid_data("E2EE witness event is invalid"));
    previous = event.sequence;
  }
  return {};
}

async::Task<ReplicaResult<void>> witness_merge_page(db_core::Db db, const e2ee::WorkspaceKeyRing& ring,
                                                    std::string workspace_id, std::vector<ReadEvent> events,
                                                    CancelSignal cancel) {
  std::vector<db_app::WitnessRecord> verified;
  verified.reserve(events.size());
  std::uint64_t previous = 0;
  for (auto& event : events) {
    if (cancel.is_cancelled()) co_return fail(ReplicaError::Kind::Cancelled);
    if (event.sequence == 0 || event.sequence <= previous || event.sequence > kMaxSequence)
      co_return fail(ReplicaError::Kind::InvalidRow);
    auto opened = e2ee::e2ee_open_with_ring(ring, workspace_id, event.record_id, event.payload);
    if (!opened) co_return std::unexpected(ReplicaError(opened.error()));
    if (cancel.is_cancelled()) co_return fail(ReplicaError::Kind::Cancelled);
    if (opened->revision > kMaxSequence) co_return fail(ReplicaError::Kind::InvalidRow);
    const auto revision = static_cast<std::int64_t>(opened->revision);
    if (auto checked =
            db_app::replica_synced_table_lookup(*opened, event.payload_hash, event.payload, revision, opened->writer_id);
        !checked)
      co_return std::unexpected(checked.error());
    verified.push_back({workspace_id, std::move(event.record_id), opened->writer_id, std::move(event.payload_hash),
                        std::move(event.payload), revision, static_cast<std::int64_t>(event.sequence)});
    previous = event.sequence;
    co_await async::yield_now();
  }
  co_return co_await db.run([&](db_core::Connection& conn) { return store_verified(conn, verified, cancel); });
}

async::Task<WitnessResult<std::uint64_t>> e2ee_witness_refresh(const WitnessClient& client, db_core::Db db,
                                                               const e2ee::WorkspaceKeyRing& ring,
                                                               WitnessRefreshHydration hydration, CancelSignal cancel) {
  const auto start = async::Clock::global().now();
  auto progress_at = start;
  const auto& workspace_id = client.workspace_id;

  REFRESH_CHECK_CANCELLED(cancel);
  auto stored = co_await db.run([&](db_core::Connection& conn) { return witness_last_sequence(conn, workspace_id); });
  if (!stored) co_return std::unexpected(witness_state_error(stored.error()));
  REFRESH_CHECK_CANCELLED(cancel);
  std::uint64_t cursor = *stored;

  auto page = co_await witness_read_page(client, cursor, std::nullopt, cancel);
  if (!page) co_return std::unexpected(std::move(page.error()));
  if (auto valid = witness_validate_page(*page, cursor, std::nullopt); !valid) co_return std::unexpected(valid.error());
  if (!page->initialized)
    co_return std::unexpected(WitnessError{WitnessError::Kind::Other, "E2EE freshness witness is not initialized"});

  const std::uint64_t through = page->through_sequence;
  std::uint64_t pages = 0;
  std::uint64_t received_events = 0;
  for (;;) {
    const std::uint64_t page_events = page->events.size();
    const auto next_cursor = page->next_after_sequence;
    if ((page_events > 0 && pages == 0) || async::Clock::global().now() - progress_at >= detail::kWitnessProgressInterval) {
      base::log::info(detail::kWitnessLogTarget, "E2EE witness refresh progress",
                      {{"phase", "merge_and_hydrate"},
                       {"pages", pages},
                       {"cursor", cursor},
                       {"through", through},
                       {"page_events", page_events},
                       {"next_cursor", next_cursor},
                       {"received_events", received_events},
                       {"elapsed_ms", detail::witness_elapsed_ms(start)}});
      progress_at = async::Clock::global().now();
    }
    received_events = base::saturating_add(received_events, page_events);
    if (page_events > 0 && hydration.kind == WitnessRefreshHydration::Kind::request_reconciliation)
      hydration.service->request_reconciliation();
    REFRESH_CHECK_CANCELLED(cancel);
    auto merged = co_await witness_merge_page(db, ring, workspace_id, std::move(page->events), cancel);
    if (!merged) co_return std::unexpected(witness_state_error(merged.error()));
    REFRESH_CHECK_CANCELLED(cancel);
    if (page_events > 0 && hydration.kind == WitnessRefreshHydration::Kind::hydrate) {
      if (auto hydrated = co_await hydration.hydrate(); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
      REFRESH_CHECK_CANCELLED(cancel);
    }
    if (next_cursor != cursor) {
      REFRESH_CHECK_CANCELLED(cancel);
      auto moved = co_await db.run([&](db_core::Connection& conn) {
        return db_app::witness_sequence_upsert(conn, workspace_id, next_cursor);
      });
      if (!moved) co_return std::unexpected(witness_state_error(moved.error()));
      REFRESH_CHECK_CANCELLED(cancel);
      cursor = next_cursor;
    }
    ++pages;
    if (cursor == through) break;
    if (cursor > through) co_return std::unexpected(witness_invalid_data("E2EE witness page cursor is invalid"));
    page = co_await witness_read_page(client, cursor, through, cancel);
    if (!page) co_return std::unexpected(std::move(page.error()));
    if (auto valid = witness_validate_page(*page, cursor, through); !valid) co_return std::unexpected(valid.error());
  }
  if (received_events > 0 || async::Clock::global().now() - start >= detail::kWitnessProgressInterval) {
    base::log::info(detail::kWitnessLogTarget, "E2EE witness refresh progress",
                    {{"phase", "complete"},
                     {"pages", pages},
                     {"cursor", cursor},
                     {"through", through},
                     {"received_events", received_events},
                     {"elapsed_ms", detail::witness_elapsed_ms(start)}});
  }
  co_return received_events;
}

}  // namespace db_sync
