#include "db-sync/witness_watch.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <base/log.hpp>

#include "db-sync/lib.hpp"
#include "db-sync/witness/publication.hpp"
#include "db-sync/witness/request.hpp"

namespace db_sync {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "db_sync::witness_watch";
constexpr auto kPassPause = 1s;
constexpr auto kFirstBackoff = std::chrono::seconds(5);
constexpr auto kLongestBackoff = std::chrono::seconds(300);

// Cancels the wait's request when the watch's frame goes, however it goes.
struct CancelOnExit {
  explicit CancelOnExit(CancelSignal to_cancel) : signal(std::move(to_cancel)) {}
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  ~CancelOnExit() { signal.cancel(); }
  CancelSignal signal;
};

async::Task<WitnessResult<WitnessWaitOutcome>> owned_wait(WitnessClient client, std::uint64_t after, CancelSignal cancel) {
  co_return co_await witness_wait_for_change(client, after, std::move(cancel));
}

// The long-poll's transfer runs on the blocking pool, where cancelling the awaiting task stops nothing:
// a watch dropped, or cancelled with the runtime, would stay until the witness answered (up to its wait
// limit). So the request waits in a task of its own, and the watch, waiting on its join (which a
// cancellation ends), cancels the request's signal on the way out; the transfer then ends within the
// HTTP client's cancellation tick.
async::Task<WitnessResult<WitnessWaitOutcome>> cancellable_wait(const WitnessClient& client, std::uint64_t after) {
  CancelSignal cancel;
  auto waiting = async::spawn(owned_wait(client, after, cancel));
  const CancelOnExit stop_request{cancel};
  auto joined = co_await waiting.join();
  if (!joined) co_return std::unexpected(WitnessError{WitnessError::Kind::Other, joined.error().to_string()});
  co_return std::move(*joined);
}

}  // namespace

async::Task<WitnessResult<WitnessWaitOutcome>> witness_wait_for_change(const WitnessClient& client, std::uint64_t after,
                                                                       CancelSignal cancel) {
  auto reply = co_await witness_wait(client, after, std::move(cancel));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return WitnessWaitOutcome{reply->head_sequence, reply->initialized && reply->head_sequence > after};
}

async::Task<void> witness_watch(WitnessClient client, db_core::Db db, std::shared_ptr<E2eeSyncService> service,
                                RezavovivCycleRequest request_cycle) {
  std::chrono::seconds backoff = kFirstBackoff;
  std::uint64_t notified_head = 0;
  const auto fail_and_pause = [&](std::string_view event, const std::string& error) -> async::Task<void> {
    base::log::debug(kLogTarget, event, {{"workspace_id", client.workspace_id}, {"error", error}});
    co_await async::sleep(backoff);
    backoff = std::min(backoff * 2, kLongestBackoff);
  };
  for (;;) {
    co_await async::sleep(kPassPause);
    auto cursor = co_await db.run([&](db_core::Connection& conn) {
      return witness_last_sequence(conn, client.workspace_id);
    });
    if (!cursor) {
      co_await fail_and_pause("witness watch could not read the local cursor", cursor.error().to_string());
      continue;
    }
    auto waited = co_await cancellable_wait(client, std::max(*cursor, notified_head));
    if (!waited) {
      co_await fail_and_pause("witness watch long-poll failed", waited.error().to_string());
      continue;
    }
    backoff = kFirstBackoff;
    if (!waited->changed) continue;
    notified_head = waited->head_sequence;
    if (service->replica_is_active()) {
      service->request_replica_sync();
    } else if (request_cycle) {
      request_cycle();
    }
  }
}

async::Task<void> witness_watcher(db_core::Db db, std::shared_ptr<E2eeSyncService> service,
                                  RezavovivCycleRequest request_cycle, async::OneshotReceiver<std::monostate> stop) {
  for (;;) {
    auto config_changed = service->replica_config_changed().arm();
    const auto clients = service->witness_client_map_clone();
    // Dropping the handles abandons every watch where it stands.
    std::vector<async::JoinHandle<void>> watches;
    for (const auto& [workspace_id, client] : clients)
      watches.push_back(async::spawn(witness_watch(client, db, service, request_cycle)));
    if ((co_await async::select_fair(stop.recv(), config_changed.wait())).index() == 0) co_return;
  }
}

async::OneshotSender<std::monostate> start_witness_watch(db_core::Db db, std::shared_ptr<E2eeSyncService> service,
                                                         RezavovivCycleRequest request_cycle,
                                                         const std::optional<async::Executor>& fallback) {
  auto [stop_tx, stop_rx] = async::oneshot<std::monostate>();
  db_sync_spawn(witness_watcher(std::move(db), std::move(service), std::move(request_cycle), std::move(stop_rx)),
                fallback);
  return std::move(stop_tx);
}

}  // namespace db_sync
