#include "rezavoviv-runtime/state.hpp"

#include <chrono>
#include <limits>

#include <tracing/redaction.hpp>

#include "rezavoviv/result_judgement.hpp"

namespace rezavoviv_runtime {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::uint32_t saturating_increment(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

std::uint64_t positive(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

void HookSlot::set(std::shared_ptr<db_sync::RezavovivReplicaHooks> hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

std::shared_ptr<db_sync::RezavovivReplicaHooks> HookSlot::get() const {
  std::lock_guard lock(mutex_);
  return hooks_;
}

bool HookSlot::cancel_requested() const {
  std::lock_guard lock(mutex_);
  return hooks_ && hooks_->should_defer();
}

void HookSlot::request_cancel() const {
  std::lock_guard lock(mutex_);
  if (hooks_) hooks_->reset();
}

std::expected<RezavovivRuntimeConfig, RezavovivRuntimeError> normalize_runtime_config(RezavovivRuntimeConfig config) {
  if (config.sync_interval_ms == 0)
    return std::unexpected(RezavovivRuntimeError(RezavovivRuntimeError::Kind::invalid_sync_interval));
  auto& text = config.connection_string;
  std::size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && is_space(text[last - 1])) --last;
  text = text.substr(first, last - first);
  return config;
}

std::uint64_t configured_max_retries(const RezavovivRuntimeConfig& config) {
  if (!config.max_retries) return 3;
  return *config.max_retries < 0 ? 0 : static_cast<std::uint64_t>(*config.max_retries);
}

void push_activity_entry(RezavovivRuntimeState& state, RezavovivActivityEntry entry) {
  while (state.activity_log.size() >= kActivityLogLimit) state.activity_log.pop_front();
  state.activity_log.push_back(std::move(entry));
}

std::string status_text(std::string_view text) { return tracing::redact_text(text); }

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void rezavoviv_record_outcome(SharedRuntimeState& shared, const NetworkResult& result, bool unsent,
                              RezavovivActivityTrigger trigger) {
  auto failure = rezavoviv::rezavoviv_send_error_text(result);
  if (failure) failure = status_text(*failure);
  const bool in_sync = rezavoviv::rezavoviv_result_in_sync(result);
  const std::uint64_t sent = result.send ? positive(result.send->bytes) : 0;
  const std::uint64_t received = result.receive ? positive(result.receive->bytes) : 0;
  const bool rows_received = result.receive && result.receive->rows > 0;
  const auto status = failure                ? RezavovivActivityStatus::failed
                      : in_sync && !unsent ? RezavovivActivityStatus::completed
                                           : RezavovivActivityStatus::progress;
  const auto now = unix_now_ms();
  // The kind of an I/O error carrying the text: transient by its phrases, otherwise fatal.
  const auto kind = failure && rezavoviv::message_says_transient(*failure) ? RezavovivErrorKind::transient
                                                                           : RezavovivErrorKind::fatal;
  shared.with([&](RezavovivRuntimeState& state) {
    state.last_sync = result;
    if (failure) {
      state.consecutive_failures = saturating_increment(state.consecutive_failures);
      state.last_error = failure;
      state.last_error_kind = kind;
    } else {
      if (in_sync && !unsent) state.last_sync_at_ms = now;
      state.last_error.reset();
      state.last_error_kind.reset();
      state.consecutive_failures = 0;
    }
    bool log = status == RezavovivActivityStatus::failed || trigger == RezavovivActivityTrigger::manual ||
               rows_received || sent != 0 || received != 0;
    if (!log && status == RezavovivActivityStatus::completed && !state.activity_log.empty()) {
      const auto newest = state.activity_log.back().status;
      log = newest == RezavovivActivityStatus::progress || newest == RezavovivActivityStatus::failed;
    }
    if (log) push_activity_entry(state, {now, trigger, status, sent, received, failure});
  });
}

std::uint32_t rezavoviv_record_failure(SharedRuntimeState& shared, const rezavoviv::RezavovivError& error,
                                       RezavovivActivityTrigger trigger) {
  const auto text = status_text(error.to_string());
  const auto kind = rezavoviv::rezavoviv_error_kind(error);
  const auto now = unix_now_ms();
  return shared.with([&](RezavovivRuntimeState& state) {
    state.consecutive_failures = saturating_increment(state.consecutive_failures);
    state.last_error = text;
    state.last_error_kind = kind;
    push_activity_entry(state, {now, trigger, RezavovivActivityStatus::failed, 0, 0, text});
    return state.consecutive_failures;
  });
}

}  // namespace rezavoviv_runtime
