#include "ext/shared_store.hpp"

#include "db/base_dir.hpp"

namespace brevanto {

std::mutex& shared_store_write_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<std::shared_ptr<host::stock::Store>, std::string> shared_store(const host::AppHandle& app) {
  auto base = resolve_base_dir(app.config().identifier);
  if (!base) return std::unexpected(std::string("data directory not available"));
  std::error_code error;
  std::filesystem::create_directories(*base, error);
  if (error) return std::unexpected(error.message());
  auto store = app.state<host::stock::Stores>().open(*base / "store.json");
  if (!store) return std::unexpected(store.error().to_string());
  return *store;
}

std::expected<ScopedStore, std::string> scoped_store(const host::AppHandle& app, std::string scope) {
  auto store = shared_store(app);
  if (!store) return std::unexpected(store.error());
  return ScopedStore{std::move(scope), std::move(*store)};
}

namespace detail {

std::expected<std::optional<nlohmann::json>, std::string> read_scope(const ScopedStore& view) {
  auto member = view.store->get(view.scope);
  if (!member || !member->is_string()) return std::optional<nlohmann::json>{};
  auto parsed = json::from_text<nlohmann::json>(member->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return std::optional<nlohmann::json>{std::move(*parsed)};
}

}  // namespace detail

std::expected<void, std::string> scoped_store_set(const ScopedStore& view, std::string_view key, nlohmann::json value) {
  std::lock_guard lock(shared_store_write_lock());
  auto scope = detail::read_scope(view);
  if (!scope) return std::unexpected(scope.error());
  nlohmann::json object = *scope && (*scope)->is_object() ? std::move(**scope) : nlohmann::json::object();
  object[std::string(key)] = std::move(value);
  view.store->set(view.scope, object.dump());
  if (auto saved = view.store->save(); !saved) return std::unexpected(saved.error().to_string());
  return {};
}

std::expected<void, std::string> shared_store_clear(const host::AppHandle& app) {
  auto store = shared_store(app);
  if (!store) return std::unexpected(store.error());
  std::lock_guard lock(shared_store_write_lock());
  (*store)->clear();
  if (auto saved = (*store)->save(); !saved) return std::unexpected(saved.error().to_string());
  return {};
}

}  // namespace brevanto
