#pragma once
// The witness refresh: brings this device's witness tables up to date with one workspace's log. It
// reads from the stored read position page by page, up to the `throughSequence` of the first page
// (what the service appends meanwhile is left to the next refresh), checks each page against the
// request, verifies every event (hash, opened under the ring, a replicated field) before any of the
// page is stored, stores each witnessed version in a BEGIN IMMEDIATE transaction of its own, runs the
// caller's hydration step for a page with events, and only then moves the stored position.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <async/core.hpp>
#include <db-app/e2ee/replica_error.hpp>
#include <db-core/db.hpp>
#include <e2ee/keys.hpp>

#include "db-sync/witness/client.hpp"
#include "db-sync/witness/error.hpp"
#include "db-sync/witness/wire.hpp"

namespace db_sync {

class E2eeSyncService;

// A page against its request: "E2EE witness page is invalid" unless `initialized` goes with
// `initializedAt`, the page's `throughSequence` is the one asked for (when one was), after <= through
// <= head, after <= next <= through, the last event's sequence is `next` (without events through ==
// after); then "E2EE witness event is invalid" for an event not above the one before it (the first
// above `after`), above `through`, or with a payload outside 1 to 16,777,216 bytes.
WitnessResult<void> witness_validate_page(const ReadPage& page, std::uint64_t after_sequence,
                                          std::optional<std::uint64_t> through_sequence);

// What the refresh does for a page that carried events.
struct WitnessRefreshHydration {
  enum class Kind : std::uint8_t {
    none,                    // nothing (publication and recovery refreshes)
    request_reconciliation,  // raise the service's requested epoch once the page's events are counted
    hydrate,                 // run `hydrate` after the page is stored (the witness phases)
  };
  Kind kind = Kind::none;
  std::shared_ptr<E2eeSyncService> service;
  std::function<async::Task<WitnessResult<void>>()> hydrate;

  static WitnessRefreshHydration none() { return {}; }
  static WitnessRefreshHydration request_reconciliation(std::shared_ptr<E2eeSyncService> service) {
    return {Kind::request_reconciliation, std::move(service), {}};
  }
  static WitnessRefreshHydration with(std::function<async::Task<WitnessResult<void>>()> hydrate) {
    return {Kind::hydrate, nullptr, std::move(hydrate)};
  }
};

// The events of one page, in page order, verified first (nothing stored when one fails: another
// workspace, a sequence of 0, not ascending or above 2^63 - 1, a revision past 2^63 - 1: InvalidRow;
// a payload that does not open: the E2EE error; a hash or table that does not agree:
// RollbackDetected), then each stored with `witness_record_upsert` in its own BEGIN IMMEDIATE
// transaction. The records committed before a failure stay.
async::Task<db_app::ReplicaResult<void>> witness_merge_page(db_core::Db db, const e2ee::WorkspaceKeyRing& ring,
                                                            std::string workspace_id, std::vector<ReadEvent> events,
                                                            CancelSignal cancel);

// The refresh; the number of events received (saturating). "E2EE freshness witness is not
// initialized" when the first page says so (nothing written); "E2EE witness page cursor is invalid"
// for a position past `through`; replica errors as "E2EE witness state failed: ...".
async::Task<WitnessResult<std::uint64_t>> e2ee_witness_refresh(const WitnessClient& client, db_core::Db db,
                                                               const e2ee::WorkspaceKeyRing& ring,
                                                               WitnessRefreshHydration hydration, CancelSignal cancel);

}  // namespace db_sync
