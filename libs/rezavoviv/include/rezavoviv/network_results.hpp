#pragma once
// The JSON documents of the sync extension's network functions and the records read from them:
// - the status document (SELECT rezavoviv_network_status()), as an envelope {"data": {...}} or bare,
//   read into NetworkStatus by parse_network_status;
// - the send and receive documents, read into NetworkResult by parse_network_result, and written back
//   (json::to_value / json::to_text) for the cloud-sync status and the sync-now command.
// Member names are matched exactly, unknown members skipped, a repeated member refused, integers are
// signed 64-bit without fraction or exponent, and arrays and objects nest at most 127 deep.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/error.hpp>
#include <json/schema.hpp>
#include <nlohmann/json.hpp>

namespace rezavoviv {

struct NetworkSendResult {
  std::string status;
  std::int64_t local_version = 0;
  std::int64_t server_version = 0;
  std::int64_t chunks = 0;
  std::int64_t bytes = 0;
  std::optional<nlohmann::json> last_failure;  // null on input is none; left out when none

  bool operator==(const NetworkSendResult&) const = default;
};

constexpr auto json_schema(json::tag<NetworkSendResult>) {
  return json::record<NetworkSendResult>(
      "NetworkSendResult", json::field("status", &NetworkSendResult::status),
      json::field("localVersion", &NetworkSendResult::local_version),
      json::field("serverVersion", &NetworkSendResult::server_version),
      json::field("chunks", &NetworkSendResult::chunks).or_default(),
      json::field("bytes", &NetworkSendResult::bytes).or_default(),
      json::field("lastFailure", &NetworkSendResult::last_failure).skip_if_none());
}

struct NetworkReceiveResult {
  std::int64_t rows = 0;
  std::vector<std::string> tables;
  std::int64_t chunks = 0;
  std::int64_t bytes = 0;
  bool complete = false;
  std::optional<std::string> error;            // null on input is none; left out when none
  std::optional<nlohmann::json> last_failure;  // null on input is none; left out when none

  bool operator==(const NetworkReceiveResult&) const = default;
};

constexpr auto json_schema(json::tag<NetworkReceiveResult>) {
  return json::record<NetworkReceiveResult>(
      "NetworkReceiveResult", json::field("rows", &NetworkReceiveResult::rows),
      json::field("tables", &NetworkReceiveResult::tables),
      json::field("chunks", &NetworkReceiveResult::chunks).or_default(),
      json::field("bytes", &NetworkReceiveResult::bytes).or_default(),
      json::field("complete", &NetworkReceiveResult::complete).or_default(),
      json::field("error", &NetworkReceiveResult::error).skip_if_none(),
      json::field("lastFailure", &NetworkReceiveResult::last_failure).skip_if_none());
}

// The outcome of one send or receive; a part it does not hold is left out.
struct NetworkResult {
  std::optional<NetworkSendResult> send;
  std::optional<NetworkReceiveResult> receive;

  bool operator==(const NetworkResult&) const = default;
};

constexpr auto json_schema(json::tag<NetworkResult>) {
  return json::record<NetworkResult>("NetworkResult", json::field("send", &NetworkResult::send).skip_if_none(),
                                     json::field("receive", &NetworkResult::receive).skip_if_none());
}

// The extension's last failures of applying and checking received changes, not interpreted here.
struct NetworkStatusFailures {
  std::optional<nlohmann::json> apply;  // null is none
  std::optional<nlohmann::json> check;

  bool operator==(const NetworkStatusFailures&) const = default;
};

constexpr auto json_schema(json::tag<NetworkStatusFailures>) {
  return json::record<NetworkStatusFailures>("NetworkStatusFailures",
                                             json::field("apply", &NetworkStatusFailures::apply),
                                             json::field("check", &NetworkStatusFailures::check));
}

struct NetworkStatus {
  std::int64_t last_optimistic_version = 0;  // the confirmed version when the document gives none
  std::int64_t last_confirmed_version = 0;
  std::vector<nlohmann::json> gaps;
  NetworkStatusFailures failures;

  bool operator==(const NetworkStatus&) const = default;
};

// The whole text as one status document. Besides the reader's own errors (syntax, text after the value,
// nesting), each with its position, it fails with exactly one of three texts and no position:
// "data did not match any variant of untagged enum NetworkStatusResponse" (neither form reads),
// "rezavoviv network versions must be non-negative", "rezavoviv network gaps must be an array or null".
std::expected<NetworkStatus, json::Error> parse_network_status(std::string_view text);

// The whole text as one send or receive document, read in one pass; errors carry their position.
std::expected<NetworkResult, json::Error> parse_network_result(std::string_view text);

}  // namespace rezavoviv
