#pragma once
// Batch transcription sessions: at most four at a time, one per session id. Each session ends once,
// first writer wins: stopped by the front end (or with its capture, as "<id>:recovery"), timed out by
// its inactivity watchdog or its deadline, ended when its run reports more text than its bound, or
// finished by its run. The run itself is a seam (`BatchRun`); its limits (batch_run_limits.hpp) are
// applied here, the same for every provider.
#include "transcription-plugin/batch_run_limits.hpp"
#include "transcription-plugin/events.hpp"
#include "transcription-plugin/progress_throttle.hpp"

#include <async/cancel.hpp>
#include <async/core.hpp>
#include <async/task.hpp>
#include <async/watch.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace transcription_plugin {

inline constexpr std::size_t kMaxBatchSessions = 4;
inline constexpr async::Duration kBatchInactivityTimeout = std::chrono::seconds(60);

enum class BatchTerminalState : std::uint8_t { running, stopped, timed_out, over_limit, finished };

class BatchSession {
 public:
  BatchSession();

  // Moves the session out of running; false when it had already left (the first writer wins).
  bool mark_terminal(BatchTerminalState state);
  BatchTerminalState state() const;
  const async::CancelToken& cancellation() const { return cancel_; }
  void touch();  // publishes progress now on the activity channel
  async::WatchReceiver<async::TimePoint> activity() const { return activity_rx_; }

 private:
  using Activity = std::pair<async::WatchSender<async::TimePoint>, async::WatchReceiver<async::TimePoint>>;
  explicit BatchSession(Activity activity)
      : activity_tx_(std::move(activity.first)), activity_rx_(std::move(activity.second)) {}

  mutable std::mutex mutex_;
  BatchTerminalState state_ = BatchTerminalState::running;
  async::CancelToken cancel_;
  async::WatchSender<async::TimePoint> activity_tx_;
  async::WatchReceiver<async::TimePoint> activity_rx_;
};

// What a batch run reports.
namespace batch_run {
struct Started {};
struct BatchCompleted {};
struct TranscriptionCompleted {
  tessarin_interface::BatchResponse response;
  BatchRunMode mode = BatchRunMode::direct;
};
struct Progress {
  tessarin_interface::BatchStreamEvent event;
};
struct Failed {
  BatchErrorCode code = BatchErrorCode::unknown;
  std::string error;
};
}  // namespace batch_run
using BatchRunEvent = std::variant<batch_run::Started, batch_run::BatchCompleted, batch_run::TranscriptionCompleted,
                                   batch_run::Progress, batch_run::Failed>;

using TranscriptionEventEmit = std::function<void(const TranscriptionEvent&)>;

// Where a run reports: running sessions pass every event (a finished one only its late completion);
// progress and completion count as activity; a batch completion is never forwarded. With the
// supervisor's guard, progress goes through its throttle, and text past the run's bound ends the
// session instead of going out.
class BatchEventSink {
 public:
  struct Guard;  // made by start_batch_session
  BatchEventSink(std::string session_id, std::shared_ptr<BatchSession> session, TranscriptionEventEmit emit,
                 std::shared_ptr<Guard> guard = nullptr)
      : session_id_(std::move(session_id)),
        session_(std::move(session)),
        emit_(std::move(emit)),
        guard_(std::move(guard)) {}
  void emit(BatchRunEvent event) const;
  bool is_cancelled() const { return session_->cancellation().is_cancelled(); }

 private:
  void forward(TranscriptionEvent event) const;

  std::string session_id_;
  std::shared_ptr<BatchSession> session_;
  TranscriptionEventEmit emit_;
  std::shared_ptr<Guard> guard_;
};

class BatchSessionRegistry {
 public:
  // "session already running" for a known id (before the capacity test), else
  // "too many active transcription sessions (maximum 4)" when four run.
  std::expected<void, std::string> insert(const std::string& id, std::shared_ptr<BatchSession> session,
                                          bool keep_until_run_ends);
  void remove_if_current(const std::string& id, const std::shared_ptr<BatchSession>& session);
  // Stores the run's abort token; what start does once the run exists. The outcome tells how the
  // start ends: none (keep going), or the text it fails with ("" = succeed without a watchdog).
  enum class Attach { running, gone, replaced, ended };
  Attach attach_run(const std::string& id, const std::shared_ptr<BatchSession>& session, async::CancelToken run);
  // Ends the session (emitting "stopped" when this stop ended it) and cancels its run, unless the run
  // must be left to end by itself.
  void stop(const std::string& id, const TranscriptionEventEmit& emit);
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<BatchSession> session;
    std::optional<async::CancelToken> run;
    bool keep_until_run_ends = false;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The run of one batch session: reports through the sink and returns when done.
using BatchRun = std::function<async::Task<void>(BatchEventSink sink)>;

// Registers the session and starts `run`, its deadline and (with a time-out) its inactivity watchdog
// without waiting for any. After the run returns the session is finished and leaves the registry.
// A session ended by its deadline or its text bound fails ("timed_out", or "unknown" for the text)
// and its run is cancelled, which closes the provider's connection; a run that must be left to end
// by itself (`keep_until_run_ends`) sees its cancellation and stays registered until it returns.
std::expected<void, std::string> start_batch_session(const boost::asio::any_io_executor& executor,
                                                     std::shared_ptr<BatchSessionRegistry> registry,
                                                     std::string session_id, bool keep_until_run_ends,
                                                     std::optional<async::Duration> inactivity_timeout, BatchRun run,
                                                     TranscriptionEventEmit emit, BatchRunLimits limits = {});

}  // namespace transcription_plugin
