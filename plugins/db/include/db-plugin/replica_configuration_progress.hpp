#pragma once
// How far `configure_e2ee_replica` has got, for the page that waits on it: the phase and its counts,
// sent as the event "plugin:db:replica-configuration-progress" to every window. The counts only grow
// during one configuration; a phase's counts stay as they were when the next phase starts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include <host/event.hpp>
#include <json/json.hpp>

namespace db_plugin {

enum class ReplicaConfigurationPhase {
  claiming,    // the library's rows taken into the account's workspace
  sealing,     // each queued row's changed fields sealed into records
  publishing,  // the sealed records sent to the freshness witness
  hydrating,   // the witness log read back and the replica brought in line with it, page by page
};
constexpr auto json_schema(json::tag<ReplicaConfigurationPhase>) {
  using P = ReplicaConfigurationPhase;
  return json::string_enum<P>(
      {{"claiming", P::claiming}, {"sealing", P::sealing}, {"publishing", P::publishing}, {"hydrating", P::hydrating}});
}

struct ReplicaConfigurationProgress {
  ReplicaConfigurationPhase phase = ReplicaConfigurationPhase::claiming;
  std::uint64_t rows_claimed = 0;   // rows queued for sealing once the claim is done
  std::uint64_t rows_sealed = 0;    // of `rows_claimed`
  std::uint64_t records_sealed = 0;
  std::uint64_t witness_records_published = 0;
  std::uint64_t witness_records_to_publish = 0;
  std::uint64_t hydration_pages = 0;
  friend bool operator==(const ReplicaConfigurationProgress&, const ReplicaConfigurationProgress&) = default;
};
constexpr auto json_schema(json::tag<ReplicaConfigurationProgress>) {
  using P = ReplicaConfigurationProgress;
  return json::record<P>("ReplicaConfigurationProgress", json::field("phase", &P::phase),
                         json::field("rowsClaimed", &P::rows_claimed), json::field("rowsSealed", &P::rows_sealed),
                         json::field("recordsSealed", &P::records_sealed),
                         json::field("witnessRecordsPublished", &P::witness_records_published),
                         json::field("witnessRecordsToPublish", &P::witness_records_to_publish),
                         json::field("hydrationPages", &P::hydration_pages));
}

inline const host::Event<ReplicaConfigurationProgress> kReplicaConfigurationProgressEvent{
    "plugin:db:replica-configuration-progress",
    "How far turning on encrypted sync has got: its phase and counts, while configure_e2ee_replica runs."};

using ReplicaProgressSink = std::function<void(const ReplicaConfigurationProgress&)>;

// The configuration's progress as it changes, handed to the sink at every change of phase and at
// most every `interval` otherwise (the last counts of a phase may stay unsent until the next phase
// starts). Updates may come from the pool's threads, one at a time or not.
class ReplicaProgressReporter {
 public:
  explicit ReplicaProgressReporter(ReplicaProgressSink sink,
                                   std::chrono::milliseconds interval = std::chrono::milliseconds(200))
      : sink_(std::move(sink)), interval_(interval) {}

  void phase(ReplicaConfigurationPhase phase) {
    update([phase](ReplicaConfigurationProgress& p) { p.phase = phase; });
  }
  // Applies `change` and sends the result when the phase changed or the interval has passed.
  template <class Change>
  void update(Change&& change) {
    if (!sink_) return;
    std::unique_lock lock(mutex_);
    const auto before = progress_.phase;
    change(progress_);
    const auto now = std::chrono::steady_clock::now();
    if (progress_.phase == before && sent_once_ && now - sent_at_ < interval_) return;
    sent_once_ = true;
    sent_at_ = now;
    const auto copy = progress_;
    lock.unlock();
    sink_(copy);
  }
  ReplicaConfigurationProgress current() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  ReplicaProgressSink sink_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  ReplicaConfigurationProgress progress_;
  bool sent_once_ = false;
  std::chrono::steady_clock::time_point sent_at_{};
};

}  // namespace db_plugin
