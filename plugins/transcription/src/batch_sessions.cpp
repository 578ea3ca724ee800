#include "transcription-plugin/batch_sessions.hpp"

#include <async/clock.hpp>
#include <async/select.hpp>

namespace transcription_plugin {

BatchSession::BatchSession() : BatchSession(async::watch<async::TimePoint>(async::Clock::global().now())) {}

bool BatchSession::mark_terminal(BatchTerminalState state) {
  std::lock_guard lock(mutex_);
  if (state_ != BatchTerminalState::running) return false;
  state_ = state;
  cancel_.cancel();
  return true;
}

BatchTerminalState BatchSession::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void BatchSession::touch() { (void)activity_tx_.send(async::Clock::global().now()); }

struct BatchEventSink::Guard {
  Guard(std::shared_ptr<ProgressThrottle> progress, std::size_t max_text_bytes)
      : throttle(std::move(progress)), budget(max_text_bytes) {}
  std::shared_ptr<ProgressThrottle> throttle;
  std::mutex mutex;
  TranscriptTextBudget budget;
  std::function<void()> over_limit;  // ends the session with the text bound's error
};

void BatchEventSink::emit(BatchRunEvent event) const {
  const auto state = session_->state();
  const bool completion = std::holds_alternative<batch_run::TranscriptionCompleted>(event);
  if (state != BatchTerminalState::running && !(state == BatchTerminalState::finished && completion)) return;
  if (completion || std::holds_alternative<batch_run::Progress>(event)) session_->touch();
  if (auto* progress = std::get_if<batch_run::Progress>(&event)) {
    if (guard_) {
      bool within = false;
      {
        std::lock_guard lock(guard_->mutex);
        within = guard_->budget.add(progress->event);
      }
      if (!within) {
        guard_->over_limit();
        return;
      }
    }
    forward(TranscriptionEvent(std::in_place_type<batch::Progress>, session_id_, std::move(progress->event)));
  } else if (auto* done = std::get_if<batch_run::TranscriptionCompleted>(&event)) {
    forward(batch::Completed{session_id_, std::move(done->response), done->mode});
  } else if (auto* failed = std::get_if<batch_run::Failed>(&event)) {
    forward(batch::Failed{session_id_, failed->code, std::move(failed->error)});
  } else if (std::holds_alternative<batch_run::Started>(event)) {
    forward(batch::Started{session_id_});
  }
}

void BatchEventSink::forward(TranscriptionEvent event) const {
  if (!guard_) {
    emit_(event);
    return;
  }
  const auto* progress = std::get_if<batch::Progress>(&event);
  if (progress && std::holds_alternative<tessarin_interface::batch_stream_event::Progress>(progress->event)) {
    guard_->throttle->progress(std::move(event));
  } else {
    guard_->throttle->pass(event);
  }
}

std::expected<void, std::string> BatchSessionRegistry::insert(const std::string& id,
                                                              std::shared_ptr<BatchSession> session,
                                                              bool keep_until_run_ends) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(id)) return std::unexpected(std::string("session already running"));
  if (entries_.size() >= kMaxBatchSessions)
    return std::unexpected("too many active transcription sessions (maximum " + std::to_string(kMaxBatchSessions) +
                           ")");
  entries_.emplace(id, Entry{std::move(session), std::nullopt, keep_until_run_ends});
  return {};
}

void BatchSessionRegistry::remove_if_current(const std::string& id, const std::shared_ptr<BatchSession>& session) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found != entries_.end() && found->second.session == session) entries_.erase(found);
}

BatchSessionRegistry::Attach BatchSessionRegistry::attach_run(const std::string& id,
                                                              const std::shared_ptr<BatchSession>& session,
                                                              async::CancelToken run) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return Attach::gone;
  if (found->second.session != session) return Attach::replaced;
  found->second.run = std::move(run);
  if (session->state() == BatchTerminalState::running) return Attach::running;
  if (!found->second.keep_until_run_ends) entries_.erase(found);
  return Attach::ended;
}

void BatchSessionRegistry::stop(const std::string& id, const TranscriptionEventEmit& emit) {
  std::shared_ptr<BatchSession> session;
  std::optional<async::CancelToken> run;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    session = found->second.session;
    if (!found->second.keep_until_run_ends) {
      run = std::move(found->second.run);
      entries_.erase(found);
    }
  }
  if (session->mark_terminal(BatchTerminalState::stopped)) emit(batch::Stopped{id});
  if (run) run->cancel();
}

std::size_t BatchSessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

// How the supervisor ends a session it decided to end (time-out, deadline, text bound): once, with a
// failure; the run is cancelled unless it must be left to end by itself.
struct SessionEnd {
  std::shared_ptr<BatchSessionRegistry> registry;
  std::string id;
  std::shared_ptr<BatchSession> session;
  async::CancelToken abort;
  bool keep_until_run_ends = false;
  TranscriptionEventEmit emit;
  std::shared_ptr<ProgressThrottle> throttle;

  void operator()(BatchTerminalState state, BatchErrorCode code, std::string error) const {
    if (!session->mark_terminal(state)) return;
    throttle->close();
    if (!keep_until_run_ends) registry->remove_if_current(id, session);
    emit(batch::Failed{id, code, std::move(error)});
    if (!keep_until_run_ends) abort.cancel();
  }
};

async::Task<void> run_batch(BatchRun run, BatchEventSink sink, async::CancelToken abort,
                            std::shared_ptr<BatchSessionRegistry> registry, std::string id,
                            std::shared_ptr<BatchSession> session) {
  auto body = run(std::move(sink));
  auto guarded = async::with_cancel(abort, std::move(body));
  auto finished = co_await std::move(guarded);
  if (!finished) co_return;  // aborted by a stop or the supervisor, which end the session themselves
  session->mark_terminal(BatchTerminalState::finished);
  registry->remove_if_current(id, session);
}

async::Task<void> watch_inactivity(std::shared_ptr<BatchSession> session, async::Duration timeout, SessionEnd end) {
  auto activity = session->activity();
  for (;;) {
    const auto deadline = activity.borrow_and_update() + timeout;
    auto changed = activity.changed();
    auto cancelled = session->cancellation().cancelled();
    auto deadline_passed = async::sleep_until(deadline);
    auto first = async::select_fair(std::move(changed), std::move(cancelled), std::move(deadline_passed));
    auto outcome = co_await std::move(first);
    if (outcome.index() == 0) {
      if (!std::get<0>(outcome)) co_return;  // the session is gone
      continue;
    }
    if (outcome.index() == 1) co_return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    end(BatchTerminalState::timed_out, BatchErrorCode::timed_out,
        "Transcription timed out after " + std::to_string(seconds) + " seconds without progress.");
    co_return;
  }
}

async::Task<void> watch_deadline(std::shared_ptr<BatchSession> session, async::Duration deadline, SessionEnd end) {
  auto cancelled = session->cancellation().cancelled();
  auto passed = async::sleep(deadline);
  auto first = co_await async::select(std::move(cancelled), std::move(passed));
  if (first.index() == 0) co_return;
  end(BatchTerminalState::timed_out, BatchErrorCode::timed_out, batch_deadline_error(deadline));
}

}  // namespace

std::expected<void, std::string> start_batch_session(const boost::asio::any_io_executor& executor,
                                                     std::shared_ptr<BatchSessionRegistry> registry,
                                                     std::string session_id, bool keep_until_run_ends,
                                                     std::optional<async::Duration> inactivity_timeout, BatchRun run,
                                                     TranscriptionEventEmit emit, BatchRunLimits limits) {
  auto session = std::make_shared<BatchSession>();
  if (auto inserted = registry->insert(session_id, session, keep_until_run_ends); !inserted) return inserted;
  async::CancelToken abort;
  std::weak_ptr<BatchSession> watched = session;
  auto throttle = ProgressThrottle::create(executor, limits.progress_interval, emit, [watched] {
    auto alive = watched.lock();
    return alive && alive->state() == BatchTerminalState::running;
  });
  SessionEnd end{registry, session_id, session, abort, keep_until_run_ends, emit, throttle};
  auto guard = std::make_shared<BatchEventSink::Guard>(throttle, limits.max_text_bytes);
  const auto text_error = batch_text_limit_error(limits.max_text_bytes);
  // The guard lives in the sink, which the session's run holds: the end it calls holds no sink.
  guard->over_limit = [end, text_error] { end(BatchTerminalState::over_limit, BatchErrorCode::unknown, text_error); };
  BatchEventSink sink(session_id, session, emit, guard);
  async::spawn(executor, run_batch(std::move(run), std::move(sink), abort, registry, session_id, session)).detach();
  switch (registry->attach_run(session_id, session, abort)) {
    case BatchSessionRegistry::Attach::gone:
      abort.cancel();
      return {};
    case BatchSessionRegistry::Attach::replaced:
      abort.cancel();
      return std::unexpected(std::string("session already running"));
    case BatchSessionRegistry::Attach::ended:
      return {};
    case BatchSessionRegistry::Attach::running:
      break;
  }
  async::spawn(executor, watch_deadline(session, limits.deadline, end)).detach();
  if (inactivity_timeout) async::spawn(executor, watch_inactivity(session, *inactivity_timeout, end)).detach();
  return {};
}

}  // namespace transcription_plugin
