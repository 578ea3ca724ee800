#pragma once
// The results of one send to and one receive from the sync service, as the sync operations report
// them and the cloud-sync status shows them (`last_sync.send`, `last_sync.receive`).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

namespace db_app {

struct NetworkSendResult {
  std::string status;
  std::int64_t local_version = 0;
  std::int64_t server_version = 0;
  std::int64_t chunks = 0;
  std::int64_t bytes = 0;
  std::optional<nlohmann::json> last_failure;  // left out when there is none

  bool operator==(const NetworkSendResult&) const = default;
};

constexpr auto json_schema(json::tag<NetworkSendResult>) {
  return json::record<NetworkSendResult>(
      "NetworkSendResult", json::field("status", &NetworkSendResult::status),
      json::field("localVersion", &NetworkSendResult::local_version),
      json::field("serverVersion", &NetworkSendResult::server_version),
      json::field("chunks", &NetworkSendResult::chunks), json::field("bytes", &NetworkSendResult::bytes),
      json::field("lastFailure", &NetworkSendResult::last_failure).skip_if_none());
}

struct NetworkReceiveResult {
  std::int64_t rows = 0;
  std::vector<std::string> tables;
  std::int64_t chunks = 0;
  std::int64_t bytes = 0;
  bool complete = false;
  std::optional<std::string> error;            // left out when there is none
  std::optional<nlohmann::json> last_failure;  // left out when there is none

  bool operator==(const NetworkReceiveResult&) const = default;
};

constexpr auto json_schema(json::tag<NetworkReceiveResult>) {
  return json::record<NetworkReceiveResult>(
      "NetworkReceiveResult", json::field("rows", &NetworkReceiveResult::rows),
      json::field("tables", &NetworkReceiveResult::tables), json::field("chunks", &NetworkReceiveResult::chunks),
      json::field("bytes", &NetworkReceiveResult::bytes), json::field("complete", &NetworkReceiveResult::complete),
      json::field("error", &NetworkReceiveResult::error).skip_if_none(),
      json::field("lastFailure", &NetworkReceiveResult::last_failure).skip_if_none());
}

}  // namespace db_app
