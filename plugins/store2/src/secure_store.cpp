#include "store2-plugin/secure_store.hpp"

#include <async/task.hpp>
#include <glib.h>

#include <array>
#include <exception>

namespace store2_plugin {

namespace {

constexpr std::string_view kDevIdentifier = "ai.theosme.brevanto.dev";
// The accounts of the back end's own keys and tokens: the E2EE keys, the voiceprints, the team plugin's
// device token, the key of the sign-in file (auth plugin) and the sync relay's token (db plugin).
constexpr std::array<std::string_view, 6> kNativeAccountPrefixes = {
    "e2ee:", "voiceprint_candidates:", "voiceprint_exemplars:", "brevanto:", "auth:", "sync:"};
constexpr std::string_view kVersionPrefix = "v2:";

std::optional<std::string_view> mapped_service_base(const std::string& identifier) {
  if (identifier == "ai.theosme.brevanto.stable" || identifier == "ai.theosme.brevanto.Dalmeric")
    return "com.corvane.stable";
  if (identifier == "ai.theosme.brevanto.staging") return "com.corvane.staging";
  if (identifier == kDevIdentifier) return "com.corvane.dev";
  return std::nullopt;
}

// Unicode White_Space: GLib's spaces plus the two control characters it leaves out.
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

bool is_blank(const std::string& text) {
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return false;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p))
    if (!is_white_space(g_utf8_get_char(p))) return false;
  return true;
}

// UTF-16 code units: one per code point, two for those outside the basic plane.
std::size_t utf16_units(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++units;
    if ((byte & 0xF8) == 0xF0) ++units;
  }
  return units;
}

std::expected<void, std::string> check_limits(const CredentialLocation& location) {
  if (location.account.size() > ACCOUNT_MAX_BYTES)
    return std::unexpected(CredentialError::too_long("user", ACCOUNT_MAX_BYTES).message);
  if (location.target().size() > TARGET_MAX_BYTES)
    return std::unexpected(CredentialError::too_long("target", TARGET_MAX_BYTES).message);
  return {};
}

// Runs `job` on the blocking pool; a failure of the blocking task itself becomes its text.
template <class R, class F>
async::Task<R> on_blocking_pool(F job) {
  try {
    auto result = co_await async::run_blocking(std::move(job));
    co_return result;
  } catch (const std::exception& error) {
    co_return std::unexpected(std::string(error.what()));
  } catch (...) {
    co_return std::unexpected(std::string("secure-store task failed"));
  }
}

}  // namespace

std::string secure_store_service(const std::string& identifier) {
  auto base = mapped_service_base(identifier);
  return std::string(base ? *base : identifier) + ".secure-store";
}

std::string secure_store_account(const std::string& identifier, const std::string& scope, const std::string& key) {
  auto plain = scope + ":" + key;
  return identifier == kDevIdentifier ? std::string(kVersionPrefix) + plain : plain;
}

std::expected<void, std::string> secure_store_account_checked(Origin origin, const std::string& scope,
                                                              const std::string& key) {
  if (origin == Origin::native) return {};
  // A call touches the current account ("v2:" + plain on the development build) and the legacy one
  // (plain): a plain name that is itself a development build's native account ("v2:e2ee:...") is as
  // reserved as a native name.
  const auto plain = scope + ":" + key;
  const std::string_view unversioned =
      plain.starts_with(kVersionPrefix) ? std::string_view(plain).substr(kVersionPrefix.size()) : std::string_view(plain);
  for (auto prefix : kNativeAccountPrefixes)
    if (plain.starts_with(prefix) || unversioned.starts_with(prefix))
      return std::unexpected(std::string("secure-store account is reserved for native use"));
  return {};
}

std::vector<CredentialLocation> secure_store_legacy_locations(const std::string& identifier, const std::string& scope,
                                                              const std::string& key) {
  std::vector<CredentialLocation> locations;
  const auto service = secure_store_service(identifier);
  const auto plain = scope + ":" + key;
  if (secure_store_account(identifier, scope, key) != plain) locations.push_back({service, plain});
  const auto legacy_service = identifier + ".secure-store";
  if (legacy_service != service) locations.push_back({legacy_service, plain});
  return locations;
}

std::expected<std::shared_ptr<CredentialBackend>, CredentialError> CredentialBackendSlot::get() {
  std::lock_guard lock(mutex_);
  if (!attempted_) {
    attempted_ = true;
    auto installed = installer_();
    if (!installed) return std::unexpected(installed.error());
    backend_ = std::move(*installed);
  }
  if (!backend_) return std::unexpected(CredentialError::no_default_store());
  return backend_;
}

void CredentialBackendSlot::replace(std::shared_ptr<CredentialBackend> backend) {
  std::lock_guard lock(mutex_);
  attempted_ = true;
  backend_ = std::move(backend);
}

std::expected<std::shared_ptr<CredentialBackend>, std::string> SecureStore::entry(const std::string& scope,
                                                                                  const std::string& key) {
  if (is_blank(scope) || is_blank(key))
    return std::unexpected(std::string("secure-store scope and key must not be empty"));
  auto backend = slot_.get();
  if (!backend) return std::unexpected(backend.error().message);
  CredentialLocation current{secure_store_service(identifier_), secure_store_account(identifier_, scope, key)};
  if (auto within = check_limits(current); !within) return std::unexpected(within.error());
  return *backend;
}

std::expected<std::shared_ptr<CredentialBackend>, std::string> SecureStore::legacy_entries(
    const std::vector<CredentialLocation>& locations) {
  auto backend = slot_.get();
  if (!backend) return std::unexpected(backend.error().message);
  for (const auto& location : locations)
    if (auto within = check_limits(location); !within) return std::unexpected(within.error());
  return *backend;
}

std::expected<std::optional<std::string>, std::string> SecureStore::read(Origin origin, const std::string& scope,
                                                                         const std::string& key) {
  if (auto allowed = secure_store_account_checked(origin, scope, key); !allowed) return std::unexpected(allowed.error());
  auto backend = entry(scope, key);
  if (!backend) return std::unexpected(backend.error());
  const CredentialLocation current{secure_store_service(identifier_), secure_store_account(identifier_, scope, key)};
  auto value = (*backend)->read(current.target());
  if (value) return std::optional<std::string>(std::move(*value));
  if (!value.error().is_not_found()) return std::unexpected(value.error().message);

  const auto legacy = secure_store_legacy_locations(identifier_, scope, key);
  if (auto checked = legacy_entries(legacy); !checked) return std::unexpected(checked.error());
  for (const auto& location : legacy) {
    auto found = (*backend)->read(location.target());
    if (!found) {
      const auto kind = found.error().kind;
      if (kind == CredentialError::Kind::not_found || kind == CredentialError::Kind::platform_failure) continue;
      return std::unexpected(found.error().message);
    }
    if ((*backend)->write(current.target(), current.account, *found)) (void)(*backend)->remove(location.target());
    return std::optional<std::string>(std::move(*found));
  }
  return std::optional<std::string>();
}

std::expected<std::string, std::string> SecureStore::write(Origin origin, const std::string& scope,
                                                           const std::string& key, const std::string& value) {
  if (auto allowed = secure_store_account_checked(origin, scope, key); !allowed) return std::unexpected(allowed.error());
  auto backend = entry(scope, key);
  if (!backend) return std::unexpected(backend.error());
  // The limit is the front end's: a voiceprint vector (1,368 characters for 256 floats) is longer, and
  // neither the Secret Service nor the file store has a limit of its own.
  if (origin == Origin::front_end && utf16_units(value) * 2 > SECRET_MAX_UTF16_BYTES)
    return std::unexpected(CredentialError::too_long("secret", SECRET_MAX_UTF16_BYTES).message);
  const CredentialLocation current{secure_store_service(identifier_), secure_store_account(identifier_, scope, key)};
  if (auto written = (*backend)->write(current.target(), current.account, value); !written)
    return std::unexpected(written.error().message);

  const auto legacy = secure_store_legacy_locations(identifier_, scope, key);
  if (auto checked = legacy_entries(legacy); !checked) return std::unexpected(checked.error());
  for (const auto& location : legacy) (void)(*backend)->remove(location.target());
  return std::string((*backend)->kind());
}

std::expected<void, std::string> SecureStore::remove(Origin origin, const std::string& scope, const std::string& key) {
  if (auto allowed = secure_store_account_checked(origin, scope, key); !allowed) return std::unexpected(allowed.error());
  const auto legacy = secure_store_legacy_locations(identifier_, scope, key);
  auto legacy_backend = legacy_entries(legacy);
  if (!legacy_backend) return std::unexpected(legacy_backend.error());
  for (const auto& location : legacy) {
    auto removed = (*legacy_backend)->remove(location.target());
    if (removed) continue;
    const auto kind = removed.error().kind;
    if (kind == CredentialError::Kind::not_found || kind == CredentialError::Kind::platform_failure) continue;
    return std::unexpected(removed.error().message);
  }

  auto backend = entry(scope, key);
  if (!backend) return std::unexpected(backend.error());
  const CredentialLocation current{secure_store_service(identifier_), secure_store_account(identifier_, scope, key)};
  auto removed = (*backend)->remove(current.target());
  if (!removed && !removed.error().is_not_found()) return std::unexpected(removed.error().message);
  return {};
}

async::Task<std::expected<std::optional<std::string>, std::string>> secure_store_read(host::AppHandle app,
                                                                                      Origin origin,
                                                                                      std::string scope,
                                                                                      std::string key) {
  if (auto allowed = secure_store_account_checked(origin, scope, key); !allowed) co_return std::unexpected(allowed.error());
  auto job = [identifier = app.config().identifier, origin, scope = std::move(scope), key = std::move(key)] {
    return SecureStore(identifier, default_credential_backend(identifier)).read(origin, scope, key);
  };
  co_return co_await on_blocking_pool<std::expected<std::optional<std::string>, std::string>>(std::move(job));
}

async::Task<std::expected<std::string, std::string>> secure_store_access(host::AppHandle app, Origin origin,
                                                                         std::string scope, std::string key,
                                                                         std::string value) {
  if (auto allowed = secure_store_account_checked(origin, scope, key); !allowed) co_return std::unexpected(allowed.error());
  auto job = [identifier = app.config().identifier, origin, scope = std::move(scope), key = std::move(key),
              value = std::move(value)] {
    return SecureStore(identifier, default_credential_backend(identifier)).write(origin, scope, key, value);
  };
  co_return co_await on_blocking_pool<std::expected<std::string, std::string>>(std::move(job));
}

async::Task<std::expected<void, std::string>> secure_store_remove(host::AppHandle app, Origin origin, std::string scope,
                                                                  std::string key) {
  if (auto allowed = secure_store_account_checked(origin, scope, key); !allowed) co_return std::unexpected(allowed.error());
  auto job = [identifier = app.config().identifier, origin, scope = std::move(scope), key = std::move(key)] {
    return SecureStore(identifier, default_credential_backend(identifier)).remove(origin, scope, key);
  };
  co_return co_await on_blocking_pool<std::expected<void, std::string>>(std::move(job));
}

}  // namespace store2_plugin
