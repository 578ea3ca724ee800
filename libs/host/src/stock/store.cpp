#include "host/stock.hpp"

#include <base/log.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host::stock {

std::expected<std::shared_ptr<Store>, Error> Store::open(std::filesystem::path path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return std::shared_ptr<Store>(new Store(std::move(path), nlohmann::json::object()));
    return std::unexpected(Error("failed to read " + path.string() + ": " + std::strerror(errno)));
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  nlohmann::json content;
  try {
    content = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(Error(e.what()));
  }
  if (!content.is_object())
    return std::unexpected(Error(std::string("invalid type: ") + content.type_name() + ", expected a map"));
  return std::shared_ptr<Store>(new Store(std::move(path), std::move(content)));
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = content_.find(key);
  if (found == content_.end()) return std::nullopt;
  return *found;
}

void Store::set(std::string key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  content_[std::move(key)] = std::move(value);
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  return content_.erase(std::string(key)) > 0;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  content_ = nlohmann::json::object();
}

nlohmann::json Store::entries() const {
  std::lock_guard lock(mutex_);
  return content_;
}

std::expected<void, Error> Store::save() const {
  return write_file_atomically(path_, entries().dump(2));
}

std::expected<std::shared_ptr<Store>, Error> Stores::open(const std::filesystem::path& path) {
  std::lock_guard lock(*mutex_);
  for (const auto& store : *stores_)
    if (store->path() == path) return store;
  auto opened = Store::open(path);
  if (opened) stores_->push_back(*opened);
  return opened;
}

void Stores::save_all() const {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(*mutex_);
    stores = *stores_;
  }
  for (const auto& store : stores) {
    if (auto saved = store->save(); !saved)
      base::log::error("host", "store_save_failed",
                       {{"message", "failed to save store " + store->path().string() + " with error " +
                                        saved.error().to_string()}});
  }
}

Plugin store_plugin() {
  Plugin plugin;
  plugin.name = "store";
  plugin.setup = [](AppHandle app) -> std::expected<void, Error> {
    app.manage(Stores{});
    return {};
  };
  plugin.on_run_event = [](AppHandle app, RunEvent& event) {
    if (event.kind != RunEvent::Kind::exit) return;
    if (auto stores = app.try_state<Stores>()) stores->save_all();
  };
  return plugin;
}

}  // namespace host::stock
