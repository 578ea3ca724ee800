#include "db-core/rezavoviv/state.hpp"

#include <chrono>
#include <limits>

#include <tracing/redaction.hpp>

namespace db_core::rezavoviv_ops {

using ::rezavoviv::NetworkResult;
using ::rezavoviv::RezavovivRuntimeConfig;

namespace {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint32_t one_more(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string to_string(RuntimeStateRefusal refusal) {
  switch (refusal) {
    case RuntimeStateRefusal::runtime_active:
      return "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure";
    case RuntimeStateRefusal::runtime_not_started:
      return "rezavoviv runtime is not started";
    case RuntimeStateRefusal::invalid_sync_interval:
      return "rezavoviv sync interval must be greater than 0";
    case RuntimeStateRefusal::unsynced_table:
      return "rezavoviv syncs only the encrypted replica's records; the configuration names another table";
  }
  return {};
}

std::expected<RezavovivRuntimeConfig, RuntimeStateRefusal> rezavoviv_config_normalize(RezavovivRuntimeConfig config) {
  if (config.sync_interval_ms == 0) return std::unexpected(RuntimeStateRefusal::invalid_sync_interval);
  for (const auto& spec : config.tables) {
    if (spec.enabled && spec.table_name != kEncryptedReplicaTable)
      return std::unexpected(RuntimeStateRefusal::unsynced_table);
  }
  auto& text = config.connection_string;
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  return config;
}

std::expected<void, RuntimeStateRefusal> rezavoviv_runtime_configure(RuntimeStateCell& cell,
                                                                     RezavovivRuntimeConfig config) {
  std::lock_guard lock(cell.mutex);
  auto& state = cell.state;
  if (state.running || state.network_initialized || state.stop_background)
    return std::unexpected(RuntimeStateRefusal::runtime_active);
  auto normalized = rezavoviv_config_normalize(std::move(config));
  if (!normalized) return std::unexpected(normalized.error());
  state.config = std::move(*normalized);
  state.last_error.reset();
  return {};
}

std::expected<void, RuntimeStateRefusal> rezavoviv_runtime_require_started_idle(const RuntimeStateCell& cell) {
  std::lock_guard lock(cell.mutex);
  if (cell.state.running) return std::unexpected(RuntimeStateRefusal::runtime_active);
  if (cell.state.network_initialized) return {};
  return std::unexpected(RuntimeStateRefusal::runtime_not_started);
}

bool rezavoviv_send_synced(const NetworkResult& result) {
  return result.send && equals_ignoring_case(result.send->status, "synced") && !result.send->last_failure;
}

bool rezavoviv_cycle_in_sync(const NetworkResult& result) {
  const bool sent = !result.send || rezavoviv_send_synced(result);
  const bool received = result.receive && result.receive->complete && !result.receive->error &&
                        !result.receive->last_failure;
  return sent && received;
}

void rezavoviv_activity_push(std::deque<RezavovivActivityEntry>& log, RezavovivActivityEntry entry) {
  while (log.size() >= kActivityLogLength) log.pop_front();
  log.push_back(std::move(entry));
}

void rezavoviv_status_record_cycle(RuntimeStateCell& cell, const NetworkResult& result, bool follow_up,
                                   RezavovivActivityTrigger trigger, std::optional<std::string> cycle_error) {
  if (cycle_error) cycle_error = tracing::redact_text(*cycle_error);
  const std::uint64_t sent =
      result.send && result.send->bytes > 0 ? static_cast<std::uint64_t>(result.send->bytes) : 0;
  const std::uint64_t received =
      result.receive && result.receive->bytes > 0 ? static_cast<std::uint64_t>(result.receive->bytes) : 0;
  const bool rows_received = result.receive && result.receive->rows > 0;
  const bool in_sync = rezavoviv_cycle_in_sync(result);
  const auto status = cycle_error ? RezavovivActivityStatus::failed
                      : (follow_up || !in_sync) ? RezavovivActivityStatus::progress
                                                : RezavovivActivityStatus::completed;
  const auto now = now_ms();

  std::lock_guard lock(cell.mutex);
  auto& state = cell.state;
  bool log = sent != 0 || received != 0 || rows_received || status == RezavovivActivityStatus::failed ||
             trigger == RezavovivActivityTrigger::manual;
  if (!log && status == RezavovivActivityStatus::completed && !state.activity_log.empty())
    log = state.activity_log.back().status != RezavovivActivityStatus::completed;
  state.last_sync = result;
  if (cycle_error) {
    state.consecutive_failures = one_more(state.consecutive_failures);
    state.last_error = *cycle_error;
    state.last_error_kind = ::rezavoviv::rezavoviv_error_kind(::rezavoviv::RezavovivError(storage::IoError{*cycle_error, {}}));
  } else {
    if (in_sync && !follow_up) state.last_sync_at_ms = now;
    state.last_error.reset();
    state.last_error_kind.reset();
    state.consecutive_failures = 0;
  }
  if (log) rezavoviv_activity_push(state.activity_log, {now, trigger, status, sent, received, std::move(cycle_error)});
}

std::uint32_t rezavoviv_status_record_failure(RuntimeStateCell& cell, const ::rezavoviv::RezavovivError& error,
                                              RezavovivActivityTrigger trigger) {
  const auto now = now_ms();
  const auto text = tracing::redact_text(error.to_string());
  std::lock_guard lock(cell.mutex);
  auto& state = cell.state;
  state.consecutive_failures = one_more(state.consecutive_failures);
  state.last_error = text;
  state.last_error_kind = ::rezavoviv::rezavoviv_error_kind(error);
  rezavoviv_activity_push(state.activity_log, {now, trigger, RezavovivActivityStatus::failed, 0, 0, text});
  return state.consecutive_failures;
}

void rezavoviv_reset_runtime_state(RuntimeStateCell& cell) {
  std::function<void()> stop;
  {
    std::lock_guard lock(cell.mutex);
    cell.state.running = false;
    cell.state.network_initialized = false;
    stop = std::move(cell.state.stop_background);
    cell.state.stop_background = nullptr;
    cell.state.has_unsent_changes.reset();
  }
  if (stop) stop();  // lets the task go without waiting for it
}

}  // namespace db_core::rezavoviv_ops
