#pragma once
// The analytics plugin's state: the client, the 32 permits that bound the events queued or in
// delivery, the user's groups, and the analytics session with its rotation rule.
#include <analytics/client.hpp>
#include <analytics/records.hpp>
#include <async/semaphore.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace analytics_plugin {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct AnalyticsSession {
  std::string id;  // a version-7 UUID, hyphenated lower-case hex
  std::chrono::system_clock::time_point started_at;
  std::chrono::system_clock::time_point last_activity_at;
};

AnalyticsSession new_analytics_session(std::chrono::system_clock::time_point now);

// The session id for an event at `now`, rotating first after 1800 s without an event, 86400 s after
// the session began, or when the clock stands before its start or last activity (whole seconds).
// The caller holds the session lock.
std::string current_session_id(AnalyticsSession& session, std::chrono::system_clock::time_point now);

class AnalyticsError {
 public:
  enum class Kind { Store, Backend };
  static AnalyticsError store(std::string text) { return {Kind::Store, std::move(text)}; }
  static AnalyticsError backend(std::string text) { return {Kind::Backend, std::move(text)}; }
  Kind kind() const { return kind_; }
  // Store: the store's text; Backend: "analytics error: " and the client's text.
  std::string to_string() const { return kind_ == Kind::Store ? message_ : "analytics error: " + message_; }

 private:
  AnalyticsError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// One ERROR record with `code` the first time `flag` is raised in the process; nothing afterwards.
void log_error_once(std::atomic<bool>& flag, std::string_view code);

class ManagedState {
 public:
  using Fingerprint = std::function<std::string()>;
  // `fingerprint`: the device fingerprint, computed afresh for every event.
  ManagedState(analytics::AnalyticsClient client, Fingerprint fingerprint, WallClock wall_clock = {});
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;

  const analytics::AnalyticsClient client;
  const async::Semaphore queue_permits{32};
  const Fingerprint fingerprint;
  // The flags of log_error_once; the application has one state, so each reports once per process.
  const std::shared_ptr<std::atomic<bool>> queue_full_reported = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<std::atomic<bool>> delivery_failure_reported = std::make_shared<std::atomic<bool>>(false);

  void set_group(const std::string& type, const std::string& key);
  analytics::Groups groups() const;  // a copy
  void clear_groups();

  // The session id for an event now (rotating the session when due).
  std::string session_id_now();
  std::chrono::system_clock::time_point now() const { return wall_clock_(); }

 private:
  WallClock wall_clock_;
  mutable std::mutex groups_mutex_;
  analytics::Groups groups_;
  std::mutex session_mutex_;
  AnalyticsSession session_;
};

}  // namespace analytics_plugin
