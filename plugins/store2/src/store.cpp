#include "store2-plugin/store.hpp"

#include <storage/private_files.hpp>

#include <settings-plugin/global_base.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

namespace store2_plugin {

namespace fs = std::filesystem;

std::optional<nlohmann::json> SharedStore::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = content_.find(name);
  if (found == content_.end()) return std::nullopt;
  return found->second;
}

void SharedStore::set(const std::string& name, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  content_[name] = std::move(value);
}

bool SharedStore::erase(const std::string& name) {
  std::lock_guard lock(mutex_);
  return content_.erase(name) > 0;
}

StoreMap SharedStore::entries() const {
  std::lock_guard lock(mutex_);
  return content_;
}

void SharedStore::clear() {
  std::lock_guard lock(mutex_);
  content_.clear();
}

std::mutex& STORE_WRITE_LOCK() {
  static std::mutex lock;
  return lock;
}

std::string serialize_store(const StoreMap& content) { return json::to_text(content, {.pretty = true}); }

std::expected<void, Store2Error> save_store_file(const SharedStore& store, const fs::path& path) {
  auto written = storage::write_file_atomic(path, serialize_store(store.entries()));
  if (!written) return std::unexpected(Store2Error::io(written.error().message));
  return {};
}

std::expected<std::optional<nlohmann::json>, Store2Error> ScopedStore::scope_value() const {
  auto member = store_->get(scope_);
  if (!member || !member->is_string()) return std::optional<nlohmann::json>{};
  auto parsed = json::from_text<nlohmann::json>(member->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(Store2Error::json(parsed.error().to_string()));
  return std::optional<nlohmann::json>(std::move(*parsed));
}

// A scope that holds something other than an object (only a hand-edited file can) starts afresh.
std::expected<void, Store2Error> ScopedStore::set_json(std::string_view key, nlohmann::json value) const {
  std::lock_guard writing(STORE_WRITE_LOCK());
  auto scope = scope_value();
  if (!scope) return std::unexpected(scope.error());
  nlohmann::json object = *scope && (*scope)->is_object() ? std::move(**scope) : nlohmann::json::object();
  object[std::string(key)] = std::move(value);
  store_->set(scope_, json::to_text(object));
  return save_store_file(*store_, path_);
}

std::expected<void, Store2Error> ScopedStore::remove(std::string_view key) const {
  std::lock_guard writing(STORE_WRITE_LOCK());
  auto scope = scope_value();
  if (!scope) return std::unexpected(scope.error());
  if (!*scope) return {};
  if ((*scope)->is_object()) (*scope)->erase(std::string(key));
  store_->set(scope_, json::to_text(**scope));
  return save_store_file(*store_, path_);
}

std::expected<fs::path, Store2Error> store_file_path(const std::string& identifier) {
  auto base = settings_plugin::resolve_global_base(identifier);
  if (!base) return std::unexpected(Store2Error::settings_path());
  if (auto error = storage::ensure_private_directory(*base))
    return std::unexpected(Store2Error::io(storage::IoError::from_code(error).message));
  return *base / "store.json";
}

std::expected<StoreMap, Store2Error> load_json_map(const fs::path& path) {
  auto text = storage::read_text_file(path);
  if (!text) {
    // Bytes that are not UTF-8 are the JSON reader's concern, as any other content.
    if (text.error().code != std::errc::illegal_byte_sequence) return std::unexpected(Store2Error::io(text.error().message));
    return std::unexpected(Store2Error::json(text.error().message));
  }
  if (!text->has_value()) return StoreMap{};
  auto content = json::from_text<StoreMap>(**text);
  if (!content) return std::unexpected(Store2Error::json(content.error().to_string()));
  return std::move(*content);
}

std::expected<StoreHandle, Store2Error> store2_store(const Store2State& state, const std::string& identifier) {
  auto path = store_file_path(identifier);
  if (!path) return std::unexpected(path.error());
  auto& opened = state.opened();
  std::lock_guard lock(opened.mutex);
  if (auto found = opened.stores.find(*path); found != opened.stores.end()) return StoreHandle{found->second, *path};
  auto content = load_json_map(*path);
  if (!content) return std::unexpected(content.error());
  auto store = std::make_shared<SharedStore>(std::move(*content));
  opened.stores.emplace(*path, store);
  return StoreHandle{std::move(store), std::move(*path)};
}

std::expected<StoreHandle, Store2Error> store2_store(const host::AppHandle& app) {
  return store2_store(app.state<Store2State>(), app.config().identifier);
}

std::expected<ScopedStore, Store2Error> scoped_store(const host::AppHandle& app, std::string scope) {
  auto handle = store2_store(app);
  if (!handle) return std::unexpected(handle.error());
  return ScopedStore(std::move(scope), std::move(handle->path), std::move(handle->store));
}

std::expected<void, Store2Error> store2_save(const host::AppHandle& app) {
  auto handle = store2_store(app);
  if (!handle) return std::unexpected(handle.error());
  std::lock_guard writing(STORE_WRITE_LOCK());
  return save_store_file(*handle->store, handle->path);
}

std::expected<void, Store2Error> store2_clear(const host::AppHandle& app) {
  auto handle = store2_store(app);
  if (!handle) return std::unexpected(handle.error());
  std::lock_guard writing(STORE_WRITE_LOCK());
  handle->store->clear();
  return save_store_file(*handle->store, handle->path);
}

}  // namespace store2_plugin
