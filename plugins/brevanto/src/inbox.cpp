#include "brevanto-plugin/inbox.hpp"

namespace brevanto_plugin {

std::optional<brevanto_upload::PendingInvite> Inbox::shown(const std::string& invite_id) const {
  std::lock_guard hold(shown_lock_);
  auto found = shown_.find(invite_id);
  if (found == shown_.end()) return std::nullopt;
  return found->second;
}

void Inbox::remove(const std::string& invite_id) {
  std::lock_guard hold(shown_lock_);
  shown_.erase(invite_id);
}

void Inbox::with_shown(const std::function<void(Invites&)>& change) {
  std::lock_guard hold(shown_lock_);
  change(shown_);
}

bool Inbox::set_recording(std::optional<RecordedSession> session) {
  std::lock_guard hold(recording_lock_);
  const bool changed = recording_ != session;
  recording_ = std::move(session);
  return changed;
}

std::optional<RecordedSession> Inbox::recording() const {
  std::lock_guard hold(recording_lock_);
  return recording_;
}

}  // namespace brevanto_plugin
