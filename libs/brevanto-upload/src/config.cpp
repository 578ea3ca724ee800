#include "brevanto-upload/config.hpp"

#include <base/log.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

#include <mutex>

namespace brevanto_upload {

namespace {

constexpr std::string_view kTarget = "brevanto_upload::config";

std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<void, storage::IoError> save_unlocked(const ConfigFile& file, const Config& config) {
  if (!file.tokens.write) return std::unexpected(storage::IoError{"no secure store for the device token", {}});
  if (auto stored = file.tokens.write(config.device_token); !stored)
    return std::unexpected(storage::IoError{"the device token could not be stored: " + stored.error(), {}});
  return storage::write_file_atomic(file.path, config_file_text(config));
}

std::optional<Config> load_unlocked(const ConfigFile& file, bool with_token = true) {
  auto text = storage::read_text_file(file.path);
  if (!text || !*text) return std::nullopt;
  auto config = json::from_text<Config>(**text);
  if (!config) {
    base::log::warn(kTarget, "brevanto_config_unreadable", {{"error", config.error().to_string()}});
    return std::nullopt;
  }
  if (!with_token) {
    config->device_token.clear();
    return std::move(*config);
  }
  if (!config->device_token.empty()) {
    // A token in the file goes to the store; the file is rewritten without it.
    if (auto moved = save_unlocked(file, *config); !moved)
      base::log::warn(kTarget, "brevanto_device_token_move_failed", {{"error", moved.error().message}});
    return std::move(*config);
  }
  if (!file.tokens.read) return std::move(*config);
  auto token = file.tokens.read();
  if (!token) {
    base::log::warn(kTarget, "brevanto_device_token_unreadable", {{"error", token.error()}});
    return std::nullopt;
  }
  config->device_token = token->value_or("");
  return std::move(*config);
}

}  // namespace

std::string config_file_text(Config config) {
  config.device_token.clear();
  return json::to_text(config, {.pretty = true});
}

std::optional<Config> uploader_config_load(const ConfigFile& file) {
  std::lock_guard hold(config_lock());
  return load_unlocked(file);
}

std::optional<Config> uploader_config_peek(const ConfigFile& file) {
  std::lock_guard hold(config_lock());
  return load_unlocked(file, false);
}

std::expected<void, storage::IoError> uploader_config_save(const ConfigFile& file, const Config& config) {
  std::lock_guard hold(config_lock());
  return save_unlocked(file, config);
}

std::expected<std::optional<Config>, storage::IoError> uploader_config_update(
    const ConfigFile& file, const std::function<bool(Config&)>& change) {
  std::lock_guard hold(config_lock());
  auto config = load_unlocked(file);
  if (!config) return std::optional<Config>();
  if (!change(*config)) return config;
  if (auto saved = save_unlocked(file, *config); !saved) return std::unexpected(saved.error());
  return config;
}

}  // namespace brevanto_upload
