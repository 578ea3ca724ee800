#include "auth-plugin/legacy.hpp"

#include "auth_file_format.hpp"
#include "file_bytes.hpp"

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <platform/dirs.hpp>
#include <settings-plugin/global_base.hpp>
#include <storage/atomic_write.hpp>
#include <storage/private_files.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace auth_plugin {

namespace fs = std::filesystem;
using auth_session::AuthError;

namespace {

constexpr std::string_view kTarget = "auth";


void log_removal_failure(const fs::path& path, const storage::IoError& error) {
  base::log::warn(kTarget, "failed_to_remove_plaintext_auth", {{"path", path.string()}, {"error", error.message}});
}

}  // namespace

std::expected<fs::path, AuthError> local_plaintext_auth_path(const std::string& identifier) {
  auto data_home = platform::local_app_data_dir();
  if (!data_home) return std::unexpected(AuthError::io("local data directory not available"));
  return *data_home / identifier / "auth.json";
}

std::expected<fs::path, AuthError> legacy_plaintext_auth_path(const std::string& identifier) {
  auto base = settings_plugin::global_base(identifier);
  if (!base) return std::unexpected(AuthError::io(base.error().message));
  if (!settings_plugin::path_text(*base)) return std::unexpected(AuthError::io("path contains invalid UTF-8"));
  return *base / "auth.json";
}

void remove_plaintext_auth(const fs::path& path) {
  if (!is_plain_file(path)) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return log_removal_failure(path, storage::IoError::from_errno(errno));
  if (::fsync(fd) != 0 || ::unlink(path.c_str()) != 0) log_removal_failure(path, storage::IoError::from_errno(errno));
  ::close(fd);
}

std::expected<void, std::string> remove_legacy_store_auth_entry(const store2_plugin::StoreHandle& store) {
  std::lock_guard writing(store2_plugin::STORE_WRITE_LOCK());
  if (!store.store->erase(std::string(kLegacyStoreScope))) return {};
  auto saved = store2_plugin::save_store_file(*store.store, store.path);
  if (!saved) return std::unexpected(saved.error().to_string());
  return {};
}

void remove_auth_from_legacy_store(const host::AppHandle& app) {
  const auto& identifier = app.config().identifier;
  for (const auto& path : {local_plaintext_auth_path(identifier), legacy_plaintext_auth_path(identifier)}) {
    if (!path) base::log::warn(kTarget, "failed_to_resolve_plaintext_auth_path", {{"error", path.error().text}});
    else remove_plaintext_auth(*path);
  }
  auto store = store2_plugin::store2_store(app);
  if (!store) {
    base::log::warn(kTarget, "failed_to_resolve_legacy_store_path", {{"error", store.error().to_string()}});
    return;
  }
  if (auto removed = remove_legacy_store_auth_entry(*store); !removed)
    base::log::warn(kTarget, "failed_to_remove_auth_from_legacy_store",
                    {{"path", store->path.string()}, {"error", removed.error()}});
}

std::expected<auth_session::AuthMap, AuthError> read_plain_auth_map(const fs::path& path) {
  auto bytes = read_file_bytes(path, kLegacyFileLimit);
  if (!bytes) return std::unexpected(AuthError::io(bytes.error().message));
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(AuthError::io("stream did not contain valid UTF-8"));
  auto map = read_auth_map(*bytes);
  if (!map) return std::unexpected(AuthError{AuthError::Kind::json, map.error()});
  return std::move(*map);
}

namespace {

// Moves the store's "auth" scope into `new_auth_path`, holding the store's write lock throughout so
// that no save of the store falls between the read and the removal.
std::expected<void, std::string> move_store_scope(const store2_plugin::StoreHandle& store, const fs::path& new_auth_path) {
  std::lock_guard writing(store2_plugin::STORE_WRITE_LOCK());
  const std::string scope(kLegacyStoreScope);
  auto member = store.store->get(scope);
  if (!member || !member->is_string()) return {};
  const auto& text = member->get_ref<const std::string&>();
  if (auto map = read_auth_map(text); !map) return std::unexpected(map.error());
  if (auto written = storage::write_file_atomic(new_auth_path, text); !written)
    return std::unexpected(written.error().message);
  store.store->erase(scope);
  if (auto saved = store2_plugin::save_store_file(*store.store, store.path); !saved)
    return std::unexpected(saved.error().to_string());
  return {};
}

}  // namespace

fs::path migrate_legacy_auth_files(const fs::path& legacy_auth_path,
                                   const std::expected<store2_plugin::StoreHandle, std::string>& store,
                                   const fs::path& new_auth_path) {
  auto failed = [&](const std::string& error) {
    base::log::warn(kTarget, "failed to migrate auth state",
                    {{"legacy_auth_path", legacy_auth_path.string()},
                     {"legacy_store_json_path", store ? store->path.string() : std::string()},
                     {"new_auth_path", new_auth_path.string()},
                     {"error", error}});
  };
  if (auto error = storage::ensure_private_directory(new_auth_path.parent_path())) {
    failed(storage::IoError::from_code(error).message);
  } else if (is_plain_file(legacy_auth_path)) {
    std::error_code renamed;
    fs::rename(legacy_auth_path, new_auth_path, renamed);
    if (renamed) failed(storage::IoError::from_code(renamed).message);
  } else if (!is_plain_file(new_auth_path)) {
    if (!store) failed(store.error());
    else if (auto moved = move_store_scope(*store, new_auth_path); !moved) failed(moved.error());
  }
  if (!is_plain_file(new_auth_path) && is_plain_file(legacy_auth_path)) return legacy_auth_path;
  return new_auth_path;
}

}  // namespace auth_plugin
