#include "auth-session/auth_store.hpp"

namespace auth_session {

std::optional<std::string> AuthStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void AuthStore::set(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, std::move(value));
}

AuthMap AuthStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void AuthStore::replace_entries(AuthMap entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

bool is_session_key(std::string_view key) { return key.ends_with("-auth-token"); }

std::expected<std::optional<Session>, AuthError> current_session(const AuthMap& entries) {
  for (const auto& [key, value] : entries) {
    if (!is_session_key(key) || value.empty()) continue;
    auto session = read_session(value);
    if (!session) return std::unexpected(AuthError{AuthError::Kind::store, session.error().to_string()});
    return std::optional<Session>(std::move(*session));
  }
  return std::optional<Session>{};
}

std::expected<std::optional<std::string>, AuthError> session_access_token(const host::AppHandle& app) {
  auto store = app.try_state<AuthStore>();
  if (!store) return std::optional<std::string>{};
  return session_access_token(*store);
}

std::expected<std::optional<std::string>, AuthError> session_access_token(const AuthStore& store) {
  auto session = current_session(store.entries());
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*session)->access_token));
}

}  // namespace auth_session
