#pragma once
// The sign-in store's entries in memory and the session look-up over them. The store does no I/O:
// the auth plugin writes every change through to the protected file under its write lock.
#include "auth-session/auth_map.hpp"
#include "auth-session/session.hpp"

#include <host/app_handle.hpp>

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace auth_session {

// Keys and values are opaque UTF-8 texts; ordered, so "the first session key" is the first in byte order.

// The auth plugin's error; it displays as exactly the text it carries.
struct AuthError {
  enum class Kind {
    store,    // the stored session does not read as a Session: the reader's message with its position
    io,       // a path cannot be resolved, a plain-text file cannot be read
    json,     // a plain-text file is not a JSON object of strings
    message,  // the protected file's save or clear failed
  };
  Kind kind;
  std::string text;

  const std::string& to_string() const { return text; }
  bool operator==(const AuthError&) const = default;

  static AuthError io(std::string text) { return {Kind::io, std::move(text)}; }
};

// The entries, behind one lock held only while a map is read, changed, copied or replaced.
class AuthStore {
 public:
  explicit AuthStore(AuthMap entries) : entries_(std::move(entries)) {}

  std::optional<std::string> get(const std::string& key) const;
  void set(const std::string& key, std::string value);
  AuthMap entries() const;
  void replace_entries(AuthMap entries);

 private:
  mutable std::mutex mutex_;
  AuthMap entries_;
};

// At least 11 bytes ending in "-auth-token" (byte for byte; "-auth-token" alone counts).
bool is_session_key(std::string_view key);

// The first entry, in byte order of keys, under a session key whose value is not empty, read as a
// Session; none when there is no such entry; the store kind when its value does not read.
std::expected<std::optional<Session>, AuthError> current_session(const AuthMap& entries);

// The signed-in session's access token, as stored (possibly empty), for the plugins that call the
// cloud API on the user's behalf. None when the auth plugin is not set up or nobody is signed in;
// the store kind when the stored session does not read. Reads the entries afresh on every call.
std::expected<std::optional<std::string>, AuthError> session_access_token(const host::AppHandle& app);
// The same over a store.
std::expected<std::optional<std::string>, AuthError> session_access_token(const AuthStore& store);

}  // namespace auth_session
