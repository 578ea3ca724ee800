#include "analytics-plugin/state.hpp"

#include <base/log.hpp>
#include <base/panic.hpp>
#include <base/uuid_v7.hpp>

namespace analytics_plugin {

namespace {

std::string new_session_id(std::chrono::system_clock::time_point now) {
  auto id = base::new_uuid_v7(now);
  if (!id) base::panic("the system's random source failed");
  return std::move(*id);
}

}  // namespace

AnalyticsSession new_analytics_session(std::chrono::system_clock::time_point now) {
  return {new_session_id(now), now, now};
}

std::string current_session_id(AnalyticsSession& session, std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  const auto idle = std::chrono::duration_cast<seconds>(now - session.last_activity_at);
  const auto age = std::chrono::duration_cast<seconds>(now - session.started_at);
  if (now < session.started_at || now < session.last_activity_at || idle >= seconds(1800) || age >= seconds(86400))
    session = new_analytics_session(now);
  else
    session.last_activity_at = now;
  return session.id;
}

void log_error_once(std::atomic<bool>& flag, std::string_view code) {
  if (flag.exchange(true)) return;
  base::log::error("analytics", code, {{"message", code}});
}

ManagedState::ManagedState(analytics::AnalyticsClient client_, Fingerprint fingerprint_, WallClock wall_clock)
    : client(std::move(client_)),
      fingerprint(std::move(fingerprint_)),
      wall_clock_(wall_clock ? std::move(wall_clock) : [] { return std::chrono::system_clock::now(); }),
      session_(new_analytics_session(wall_clock_())) {}

void ManagedState::set_group(const std::string& type, const std::string& key) {
  std::lock_guard lock(groups_mutex_);
  groups_[type] = key;
}

analytics::Groups ManagedState::groups() const {
  std::lock_guard lock(groups_mutex_);
  return groups_;
}

void ManagedState::clear_groups() {
  std::lock_guard lock(groups_mutex_);
  groups_.clear();
}

std::string ManagedState::session_id_now() {
  std::lock_guard lock(session_mutex_);
  return current_session_id(session_, wall_clock_());
}

}  // namespace analytics_plugin
