#include "rezavoviv-runtime/background/timer_loop.hpp"

#include <boost/asio/this_coro.hpp>

#include <base/log.hpp>
#include <tracing/redaction.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "rezavoviv-runtime/log_targets.hpp"
#include "rezavoviv/result_judgement.hpp"

namespace rezavoviv_runtime {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Completes on the first relevant change; never once the broadcast has closed (or without one).
async::Task<void> relevant_change(TimerLoopContext& context, bool& changes_closed) {
  if (!changes_closed && context.changes) {
    for (;;) {
      auto message = co_await context.changes->recv();
      if (message) {
        if (context.tables.contains(ascii_lower(message->table))) co_return;
        continue;
      }
      if (message.error().kind == async::BroadcastRecvError::Kind::lagged) co_return;
      changes_closed = true;
      break;
    }
  }
  async::Notify never;
  co_await never.notified();
}

struct Stopped {};
using SequenceOutcome = std::variant<FinishedPass, DeferredPass, rezavoviv::RezavovivError, Stopped>;

PassOutcome as_outcome(std::expected<PassOutcome, async::JoinError> joined) {
  if (joined) return std::move(*joined);
  return rezavoviv::RezavovivError(storage::IoError{"background pass ended abnormally: " + joined.error().to_string(), {}});
}

// One pass, given up on the stop signal: then the hooks are asked to cancel and the network statement
// interrupted at once and every 25 ms until the pass ends, and its outcome is dropped.
async::Task<std::variant<PassOutcome, Stopped>> run_pass(TimerLoopContext& context) {
  const auto yields_before = context.yield_requests ? context.yield_requests->load() : 0;
  auto handle = async::spawn(co_await boost::asio::this_coro::executor, context.pass());
  auto first = co_await async::select(context.stop.recv(), handle.join());
  if (first.index() == 1) {
    auto outcome = as_outcome(std::move(std::get<1>(first)));
    const bool yielded = context.yield_requests && context.yield_requests->load() != yields_before;
    if (yielded && std::holds_alternative<rezavoviv::RezavovivError>(outcome)) co_return PassOutcome{DeferredPass{}};
    co_return outcome;
  }
  rezavoviv_runtime_request_cancel(*context.hooks);
  for (;;) {
    rezavoviv_runtime_request_cancel(*context.hooks);
    if (context.interrupt_running) context.interrupt_running();
    auto next = co_await async::select(handle.join(), async::sleep(kCancelPeriod));
    if (next.index() == 0) break;
  }
  co_return Stopped{};
}

async::Task<SequenceOutcome> run_with_retries(TimerLoopContext& context) {
  RetryPolicy policy(context.interval, context.max_retries, context.draw);
  for (;;) {
    auto ran = co_await run_pass(context);
    if (std::holds_alternative<Stopped>(ran)) co_return Stopped{};
    auto outcome = std::get<PassOutcome>(std::move(ran));
    auto* error = std::get_if<rezavoviv::RezavovivError>(&outcome);
    if (!error) {
      if (auto* finished = std::get_if<FinishedPass>(&outcome)) co_return std::move(*finished);
      co_return DeferredPass{};
    }
    if (rezavoviv::rezavoviv_error_kind(*error) != rezavoviv::RezavovivErrorKind::transient) co_return std::move(*error);
    auto delay = policy.next_delay();
    if (!delay) co_return std::move(*error);
    const auto failures = db_core::rezavoviv_ops::rezavoviv_status_record_failure(*context.state, *error, RezavovivActivityTrigger::background);
    base::log::warn(kBackgroundLog, "rezavoviv transient error, retrying",
                    {{"error", tracing::redact_text(error->to_string())},
                     {"retry_after", format_retry_after(*delay)},
                     {"failures", static_cast<std::uint64_t>(failures)}});
    auto waited = co_await async::select(context.stop.recv(), context.wake->notified(), async::sleep(*delay));
    if (waited.index() == 0) co_return Stopped{};
  }
}

}  // namespace

std::set<std::string, std::less<>> synced_table_names(const RezavovivRuntimeConfig& config) {
  std::set<std::string, std::less<>> names;
  for (const auto& table : config.tables) names.insert(ascii_lower(table.table_name));
  return names;
}

bool drain_table_changes(async::BroadcastReceiver<db_change::TableChange>& changes,
                         const std::set<std::string, std::less<>>& tables) {
  bool relevant = false;
  for (;;) {
    auto message = changes.try_recv();
    if (!message) break;
    if (*message) {
      if (tables.contains(ascii_lower((*message)->table))) relevant = true;
      continue;
    }
    if (message->error().kind == async::BroadcastRecvError::Kind::closed) break;
    relevant = true;  // lagged
  }
  return relevant;
}

async::Task<void> rezavoviv_timer_loop(TimerLoopContext context) {
  auto& clock = async::Clock::global();
  auto next_tick = clock.now();
  std::optional<async::TimePoint> follow_up;
  bool request_pending = false;
  bool changes_closed = false;
  for (;;) {
    const auto deadline = follow_up && *follow_up <= next_tick ? *follow_up : next_tick;
    auto event = co_await async::select(context.stop.recv(), context.wake->notified(),
                                        async::sleep_until(deadline), relevant_change(context, changes_closed));
    if (event.index() == 0) co_return;
    if (event.index() == 3) {
      follow_up = clock.now() + kFollowUpDelay;
      continue;
    }
    if (event.index() == 1) request_pending = true;

    if (auto probe = context.sync_lock->try_lock(); !probe) {
      base::log::debug(kBackgroundLog, "rezavoviv interval skipped because another sync is active");
      const auto now = clock.now();
      next_tick = now + (request_pending ? kShortRecheck : context.interval);
      if (follow_up) follow_up = now + kShortRecheck;
      continue;
    }
    request_pending = false;
    follow_up.reset();

    auto outcome = co_await run_with_retries(context);
    if (std::holds_alternative<Stopped>(outcome)) co_return;
    if (context.changes && drain_table_changes(*context.changes, context.tables))
      follow_up = clock.now() + kFollowUpDelay;
    if (auto* finished = std::get_if<FinishedPass>(&outcome)) {
      next_tick = clock.now() + next_sync_delay(finished->result, finished->unsent, context.interval);
      db_core::rezavoviv_ops::rezavoviv_status_record_cycle(*context.state, finished->result, finished->unsent,
                                                            RezavovivActivityTrigger::background,
                                                            rezavoviv::rezavoviv_send_error_text(finished->result));
    } else if (std::holds_alternative<DeferredPass>(outcome)) {
      next_tick = clock.now() + context.interval;
    } else {
      db_core::rezavoviv_ops::rezavoviv_status_record_failure(*context.state, std::get<rezavoviv::RezavovivError>(outcome),
                               RezavovivActivityTrigger::background);
      with_state(*context.state, [](RezavovivRuntimeState& state) { state.running = false; });
      co_return;
    }
  }
}

}  // namespace rezavoviv_runtime
