#pragma once
// The witness phases of one workspace: inspect where its log stands, publish this device's queued
// versions (initializing a new log, which only a device already holding encrypted state for the
// workspace may do), refresh the witness tables up to the log's end, complete. The replica service
// pass runs them for every configured workspace on every pass. The recovery entries run the publish
// and refresh phases, or the refresh alone, without the inspection.
#include <cstdint>
#include <functional>

#include <async/core.hpp>
#include <db-core/db.hpp>
#include <e2ee/keys.hpp>

#include "db-sync/witness/client.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

// What the refresh of the phases runs after each stored page with events (the witness hydration).
using WitnessHydrateStep = std::function<async::Task<WitnessResult<void>>()>;

// Logs "initializing E2EE witness" (info, `db_sync::witness`) as each phase starts and at the end.
// "E2EE freshness witness must be initialized from an existing trusted device" for a new log on a
// device without encrypted local state for the workspace (nothing sent).
// `on_published` is handed to the publication (`witness_publish_batches`' `on_batch`).
async::Task<WitnessResult<void>> witness_sync_run(const WitnessClient& client, db_core::Db db,
                                                  const e2ee::WorkspaceKeyRing& ring, WitnessHydrateStep hydrate,
                                                  CancelSignal cancel,
                                                  std::function<void(std::uint64_t published)> on_published = {});

// Publication (never initializing) then a refresh without hydration, with a ring of `key` alone; the
// events received.
async::Task<WitnessResult<std::uint64_t>> witness_publish_then_refresh(const WitnessClient& client, db_core::Db db,
                                                                       const e2ee::WorkspaceKey& key,
                                                                       CancelSignal cancel);
// The refresh alone, without hydration, with a ring of `key` alone.
async::Task<WitnessResult<std::uint64_t>> witness_refresh_for_recovery(const WitnessClient& client, db_core::Db db,
                                                                       const e2ee::WorkspaceKey& key,
                                                                       CancelSignal cancel);

}  // namespace db_sync
