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

void BatchEventSink::emit(BatchRunEvent event) const {
  const auto state = session_->state();
  const bool completion = std::holds_alternative<batch_run::TranscriptionCompleted>(event);
  if (state != BatchTerminalState::running && !(state == BatchTerminalState::finished && completion)) return;
  if (completion || std::holds_alternative<batch_run::Progress>(event)) session_->touch();
  if (auto* progress = std::get_if<batch_run::Progress>(&event)) {
    emit_(batch::Progress{session_id_, std::move(progress->event)});
  } else if (auto* done = std::get_if<batch_run::TranscriptionCompleted>(&event)) {
    emit_(batch::Completed{session_id_, std::move(done->response), done->mode});
  } else if (auto* failed = std::get_if<batch_run::Failed>(&event)) {
    emit_(batch::Failed{session_id_, failed->code, std::move(failed->error)});
  } else if (std::holds_alternative<batch_run::Started>(event)) {
    emit_(batch::Started{session_id_});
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

async::Task<void> run_batch(BatchRun run, BatchEventSink sink, async::CancelToken abort,
                            std::shared_ptr<BatchSessionRegistry> registry, std::string id,
                            std::shared_ptr<BatchSession> session) {
  auto body = run(std::move(sink));
  auto guarded = async::with_cancel(abort, std::move(body));
  auto finished = co_await std::move(guarded);
  if (!finished) co_return;  // aborted by a stop or the watchdog, which end the session themselves
  session->mark_terminal(BatchTerminalState::finished);
  registry->remove_if_current(id, session);
}

async::Task<void> watch_inactivity(std::shared_ptr<BatchSessionRegistry> registry, std::string id,
                                   std::shared_ptr<BatchSession> session, async::CancelToken abort,
                                   async::Duration timeout, TranscriptionEventEmit emit) {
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
    if (!session->mark_terminal(BatchTerminalState::timed_out)) co_return;
    registry->remove_if_current(id, session);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    emit(batch::Failed{id, BatchErrorCode::timed_out,
                       "Transcription timed out after " + std::to_string(seconds) + " seconds without progress."});
    abort.cancel();
    co_return;
  }
}

}  // namespace

std::expected<void, std::string> start_batch_session(const boost::asio::any_io_executor& executor,
                                                     std::shared_ptr<BatchSessionRegistry> registry,
                                                     std::string session_id, bool keep_until_run_ends,
                                                     std::optional<async::Duration> inactivity_timeout, BatchRun run,
                                                     TranscriptionEventEmit emit) {
  auto session = std::make_shared<BatchSession>();
  if (auto inserted = registry->insert(session_id, session, keep_until_run_ends); !inserted) return inserted;
  async::CancelToken abort;
  BatchEventSink sink(session_id, session, emit);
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
  if (inactivity_timeout)
    async::spawn(executor, watch_inactivity(registry, session_id, session, abort, *inactivity_timeout, std::move(emit)))
        .detach();
  return {};
}

}  // namespace transcription_plugin
