#pragma once
// The uploader configuration "brevanto.json" in the vault's base directory: which team backend the
// device talks to, as whom it enrolled, whether the backend has rejected it, and when the last
// heartbeat went out. The device's bearer token is not kept in the file: it lives in the secure store
// (`DeviceTokenStore`), and the file's `device_token` member is always written as "". A file that
// still holds a token (written by an earlier build, or by hand) has it moved into the store on load,
// and is rewritten without it.
//
// Every load, save and load-change-save takes one process-wide lock, so that two writers (an upload
// pass saving the heartbeat time, an enrolment, a 401 marking the device blocked) never replace each
// other's change with an older copy.
#include <storage/io_error.hpp>

#include <json/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brevanto_upload {

struct Config {
  std::string api_url;       // the team backend's base URL
  std::string org_id;
  std::string org_name;
  std::string user_id;
  std::string user_name;
  std::string device_token;  // in memory only; "" in the file
  bool blocked = false;      // the backend rejected this device (HTTP 401)
  std::uint64_t last_heartbeat_unix_ms = 0;
  bool operator==(const Config&) const = default;
};
constexpr auto json_schema(json::tag<Config>) {
  return json::record<Config>("Config", json::field("api_url", &Config::api_url),
                              json::field("org_id", &Config::org_id), json::field("org_name", &Config::org_name),
                              json::field("user_id", &Config::user_id), json::field("user_name", &Config::user_name),
                              json::field("device_token", &Config::device_token),
                              json::field("blocked", &Config::blocked).or_default(),
                              json::field("last_heartbeat_unix_ms", &Config::last_heartbeat_unix_ms).or_default());
}

// Where the device token is kept (a native-only account of the secure store; a map in tests). Both
// calls block; their errors are sentences.
struct DeviceTokenStore {
  std::function<std::expected<std::optional<std::string>, std::string>()> read;
  std::function<std::expected<void, std::string>(const std::string& token)> write;
};

struct ConfigFile {
  std::filesystem::path path;  // <vault base>/brevanto.json
  DeviceTokenStore tokens;
};

// The configuration, or none: a missing or unreadable file silently, content that is no valid
// `Config` after the WARN "brevanto_config_unreadable" (field `error`), a token the store cannot give
// after the WARN "brevanto_device_token_unreadable".
std::optional<Config> uploader_config_load(const ConfigFile& file);

// The record as the file holds it, without asking the store for the token (device_token ""): what the
// status shows needs no secret, and start-up asks no keyring.
std::optional<Config> uploader_config_peek(const ConfigFile& file);

// Writes the token to the store, then the record (two-space indent, declared order, no final line
// break) through a temporary sibling and a rename; the directory is created when missing.
std::expected<void, storage::IoError> uploader_config_save(const ConfigFile& file, const Config& config);

// Loads, lets `change` edit the record, and saves it, all under the lock; nothing is written when
// there is no configuration or `change` returns false. Gives the record as it now stands (none
// without a configuration).
std::expected<std::optional<Config>, storage::IoError> uploader_config_update(
    const ConfigFile& file, const std::function<bool(Config&)>& change);

// The file's text for a record: what uploader_config_save writes (the token left out).
std::string config_file_text(Config config);

}  // namespace brevanto_upload
