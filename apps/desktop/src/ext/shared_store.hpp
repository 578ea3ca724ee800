#pragma once
// The shared key-value file "store.json" of the base directory, kept through the stock "store"
// plugin (which must be registered). Plugins and the front end each keep a scope in it: one member
// whose value is the compact JSON text of an object (members in byte order of their names).
#include <host/app_handle.hpp>
#include <host/stock.hpp>
#include <json/json.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

// Serialises every write and save of the shared store in the process.
std::mutex& shared_store_write_lock();

// The store, opened once per run (a failed open is retried on the next call). The base directory is
// created first. Errors: "data directory not available", the directory's creation error, or the
// store's read or parse error.
std::expected<std::shared_ptr<host::stock::Store>, std::string> shared_store(const host::AppHandle& app);

struct ScopedStore {
  std::string scope;
  std::shared_ptr<host::stock::Store> store;
};

std::expected<ScopedStore, std::string> scoped_store(const host::AppHandle& app, std::string scope);

namespace detail {
// The scope's object: none when the member is absent or not a string; an error when its text is not
// JSON. A text holding a value other than an object reads as holding no keys.
std::expected<std::optional<nlohmann::json>, std::string> read_scope(const ScopedStore& view);
}  // namespace detail

// The key's value converted strictly to T (a value of another JSON type, null included, is an error);
// none when the key is absent.
template <class T>
std::expected<std::optional<T>, std::string> scoped_store_get(const ScopedStore& view, std::string_view key) {
  auto scope = detail::read_scope(view);
  if (!scope) return std::unexpected(scope.error());
  if (!*scope || !(*scope)->is_object()) return std::optional<T>{};
  auto found = (*scope)->find(key);
  if (found == (*scope)->end()) return std::optional<T>{};
  auto value = json::from_value<T>(*found);
  if (!value) return std::unexpected(value.error().to_string());
  return std::optional<T>{std::move(*value)};
}

// Under the write lock: sets the key in the scope's object (starting from an empty object when the
// member is absent or not an object), writes the object back as compact text and saves the file.
// A failed save leaves the new text in memory and returns the save's error.
std::expected<void, std::string> scoped_store_set(const ScopedStore& view, std::string_view key, nlohmann::json value);

// Under the write lock: removes every member and saves the file.
std::expected<void, std::string> shared_store_clear(const host::AppHandle& app);

}  // namespace brevanto
