#include "db-sync/witness/phases.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>
#include <db-app/e2ee/witness.hpp>

#include "db-sync/witness/publication.hpp"
#include "db-sync/witness/refresh.hpp"
#include "db-sync/witness/request.hpp"
#include "witness_log.hpp"

namespace db_sync {

namespace {

constexpr std::string_view kPhaseEvent = "initializing E2EE witness";

e2ee::WorkspaceKeyRing ring_of(const e2ee::WorkspaceKey& key) { return {.current = key.clone(), .earlier = {}}; }

}  // namespace

async::Task<WitnessResult<void>> witness_sync_run(const WitnessClient& client, db_core::Db db,
                                                  const e2ee::WorkspaceKeyRing& ring, WitnessHydrateStep hydrate,
                                                  CancelSignal cancel,
                                                  std::function<void(std::uint64_t published)> on_published) {
  const auto start = async::Clock::global().now();
  const auto& workspace_id = client.workspace_id;
  base::log::info(detail::kWitnessLogTarget, kPhaseEvent, {{"phase", "inspect"}});

  if (auto checked = witness_check_cancelled(cancel); !checked) co_return std::unexpected(checked.error());
  auto cursor = co_await db.run([&](db_core::Connection& conn) { return witness_last_sequence(conn, workspace_id); });
  if (!cursor) co_return std::unexpected(witness_state_error(cursor.error()));
  if (auto checked = witness_check_cancelled(cancel); !checked) co_return std::unexpected(checked.error());
  auto page = co_await witness_read_page(client, *cursor, std::nullopt, cancel);
  if (!page) co_return std::unexpected(std::move(page.error()));
  if (auto valid = witness_validate_page(*page, *cursor, std::nullopt); !valid) co_return std::unexpected(valid.error());

  base::log::info(detail::kWitnessLogTarget, kPhaseEvent,
                  {{"phase", "publish"},
                   {"cursor", *cursor},
                   {"head", page->head_sequence},
                   {"initialized", page->initialized},
                   {"elapsed_ms", detail::witness_elapsed_ms(start)}});
  bool initialize = false;
  if (!page->initialized) {
    if (auto checked = witness_check_cancelled(cancel); !checked) co_return std::unexpected(checked.error());
    auto trusted = co_await db.run([&](db_core::Connection& conn) {
      return db_app::witness_local_state_any(conn, workspace_id);
    });
    if (!trusted) co_return std::unexpected(witness_state_error(trusted.error()));
    if (auto checked = witness_check_cancelled(cancel); !checked) co_return std::unexpected(checked.error());
    if (!*trusted)
      co_return std::unexpected(WitnessError{WitnessError::Kind::Other,
                                             "E2EE freshness witness must be initialized from an existing trusted device"});
    initialize = true;
  }
  if (auto published = co_await witness_publish_batches(client, db, ring, cancel, initialize, std::move(on_published));
      !published)
    co_return std::unexpected(std::move(published.error()));

  base::log::info(detail::kWitnessLogTarget, kPhaseEvent, {{"phase", "refresh"}, {"elapsed_ms", detail::witness_elapsed_ms(start)}});
  auto received = co_await e2ee_witness_refresh(client, db, ring, WitnessRefreshHydration::with(std::move(hydrate)), cancel);
  if (!received) co_return std::unexpected(std::move(received.error()));
  base::log::info(detail::kWitnessLogTarget, kPhaseEvent,
                  {{"phase", "complete"}, {"received_events", *received}, {"elapsed_ms", detail::witness_elapsed_ms(start)}});
  co_return WitnessResult<void>{};
}

async::Task<WitnessResult<std::uint64_t>> witness_publish_then_refresh(const WitnessClient& client, db_core::Db db,
                                                                       const e2ee::WorkspaceKey& key,
                                                                       CancelSignal cancel) {
  const auto ring = ring_of(key);
  if (auto published = co_await witness_publish_batches(client, db, ring, cancel, false); !published)
    co_return std::unexpected(std::move(published.error()));
  co_return co_await e2ee_witness_refresh(client, db, ring, WitnessRefreshHydration::none(), cancel);
}

async::Task<WitnessResult<std::uint64_t>> witness_refresh_for_recovery(const WitnessClient& client, db_core::Db db,
                                                                       const e2ee::WorkspaceKey& key,
                                                                       CancelSignal cancel) {
  const auto ring = ring_of(key);
  co_return co_await e2ee_witness_refresh(client, db, ring, WitnessRefreshHydration::none(), cancel);
}

}  // namespace db_sync
