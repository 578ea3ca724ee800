#pragma once
// The typed value store: small values of the front end and of other plugins in store.json of the
// global base directory, grouped by scope. Each scope is one member of the file whose value is the
// compact JSON text of an object (members in byte order); inside it each key holds one value. The
// file is read once per process, on first use, into the SharedStore kept in Store2State; every
// write changes memory and then rewrites the whole file atomically before it returns, under the one
// process-wide STORE_WRITE_LOCK. Nothing is saved later or at exit.
#include "store2-plugin/store_error.hpp"

#include <host/app_handle.hpp>
#include <json/read.hpp>
#include <json/write.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace store2_plugin {

using StoreMap = std::map<std::string, nlohmann::json>;

// The in-memory content of one store file; each operation is atomic under its own lock.
class SharedStore {
 public:
  explicit SharedStore(StoreMap content) : content_(std::move(content)) {}
  std::optional<nlohmann::json> get(const std::string& name) const;
  void set(const std::string& name, nlohmann::json value);
  // Whether the member was there.
  bool erase(const std::string& name);
  StoreMap entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  StoreMap content_;
};

// The plugin's managed state: the store opened for each file path (in practice one), never dropped.
class Store2State {
 public:
  struct Opened {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<SharedStore>> stores;
  };
  Opened& opened() const { return *opened_; }

 private:
  std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
};

// Held by every write from its first read of the store to the end of its file write.
std::mutex& STORE_WRITE_LOCK();

struct StoreHandle {
  std::shared_ptr<SharedStore> store;
  std::filesystem::path path;
};

// Writes one scope's content back as its compact text and saves the file (under the write lock).
std::expected<void, Store2Error> save_store_file(const SharedStore& store, const std::filesystem::path& path);

// The typed view of one scope.
class ScopedStore {
 public:
  ScopedStore(std::string scope, std::filesystem::path path, std::shared_ptr<SharedStore> store)
      : scope_(std::move(scope)), path_(std::move(path)), store_(std::move(store)) {}

  // Nothing when the scope or the key is absent; a Json error when the scope's text is not JSON or
  // the value has another type (null included).
  template <class T>
  std::expected<std::optional<T>, Store2Error> get(std::string_view key) const;

  template <class T>
  std::expected<void, Store2Error> set(std::string_view key, const T& value) const {
    return set_json(key, json::to_value(value));
  }
  std::expected<void, Store2Error> set_json(std::string_view key, nlohmann::json value) const;
  std::expected<void, Store2Error> remove(std::string_view key) const;

  const std::string& scope() const { return scope_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // The scope's parsed content; nothing when the member is absent or not a string.
  std::expected<std::optional<nlohmann::json>, Store2Error> scope_value() const;

  std::string scope_;
  std::filesystem::path path_;
  std::shared_ptr<SharedStore> store_;
};

template <class T>
std::expected<std::optional<T>, Store2Error> ScopedStore::get(std::string_view key) const {
  auto scope = scope_value();
  if (!scope) return std::unexpected(scope.error());
  if (!*scope || !(*scope)->is_object()) return std::optional<T>{};
  auto found = (*scope)->find(key);
  if (found == (*scope)->end()) return std::optional<T>{};
  auto value = json::from_value<T>(*found, {.wording = json::Wording::legacy});
  if (!value) return std::unexpected(Store2Error::json(value.error().to_string()));
  return std::optional<T>(std::move(*value));
}

// store.json in the global base directory, which is created first.
std::expected<std::filesystem::path, Store2Error> store_file_path(const std::string& identifier);
// The file as a map of scopes: empty when it does not exist; Json when it is not one JSON object.
std::expected<StoreMap, Store2Error> load_json_map(const std::filesystem::path& path);
// The file's text: each member on its own line indented by two spaces, no final line break.
std::string serialize_store(const StoreMap& content);

// The operations over a given state and identifier, and the same through the application handle.
std::expected<StoreHandle, Store2Error> store2_store(const Store2State& state, const std::string& identifier);
std::expected<StoreHandle, Store2Error> store2_store(const host::AppHandle& app);
std::expected<ScopedStore, Store2Error> scoped_store(const host::AppHandle& app, std::string scope);
std::expected<void, Store2Error> store2_save(const host::AppHandle& app);
std::expected<void, Store2Error> store2_clear(const host::AppHandle& app);

}  // namespace store2_plugin
