#pragma once
// The plugin's state for invites and for the session this device records: the invites shown to the
// user and not yet answered, the recorded session, and the wake signal of the invite poll. Two locks,
// each held only to copy or change its value.
#include <brevanto-upload/pending_reply.hpp>

#include <async/notify.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace brevanto_plugin {

struct RecordedSession {
  std::string session_id;  // a UUID
  std::uint64_t started_at_ms = 0;
  bool operator==(const RecordedSession&) const = default;
};

class Inbox {
 public:
  using Invites = std::map<std::string, brevanto_upload::PendingInvite>;

  std::optional<brevanto_upload::PendingInvite> shown(const std::string& invite_id) const;
  void remove(const std::string& invite_id);
  // Runs `change` on the shown invites under their lock.
  void with_shown(const std::function<void(Invites&)>& change);

  // Stores the session (none: not recording); true when it differs from the one stored before.
  bool set_recording(std::optional<RecordedSession> session);
  std::optional<RecordedSession> recording() const;

  const async::Notify& wake() const { return wake_; }

 private:
  mutable std::mutex shown_lock_;
  Invites shown_;
  mutable std::mutex recording_lock_;
  std::optional<RecordedSession> recording_;
  async::Notify wake_;
};

}  // namespace brevanto_plugin
