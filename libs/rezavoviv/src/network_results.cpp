#include "rezavoviv/network_results.hpp"

#include <json/read.hpp>

namespace rezavoviv {
namespace {

// The status members as the extension writes them.
struct NetworkStatusFields {
  std::optional<std::int64_t> last_optimistic_version;
  std::int64_t last_confirmed_version = 0;
  nlohmann::json gaps;  // required, null included
  std::optional<NetworkStatusFailures> failures;
};

constexpr auto json_schema(json::tag<NetworkStatusFields>) {
  return json::record<NetworkStatusFields>(
      "NetworkStatusFields", json::field("lastOptimisticVersion", &NetworkStatusFields::last_optimistic_version),
      json::field("lastConfirmedVersion", &NetworkStatusFields::last_confirmed_version),
      json::field("gaps", &NetworkStatusFields::gaps), json::field("failures", &NetworkStatusFields::failures));
}

struct StatusEnvelope {
  NetworkStatusFields data;
};

constexpr auto json_schema(json::tag<StatusEnvelope>) {
  return json::record<StatusEnvelope>("StatusEnvelope", json::field("data", &StatusEnvelope::data));
}

json::Error fixed(std::string message) { return json::Error{std::move(message)}; }

// The envelope form (an object only) first, then the bare form; why a form failed is not reported.
std::optional<NetworkStatusFields> read_either_form(const json::Content& document) {
  if (document.kind == json::Content::Kind::map) {
    if (auto envelope = json::from_content<StatusEnvelope>(document)) return std::move(envelope->data);
  }
  if (auto bare = json::from_content<NetworkStatusFields>(document)) return std::move(*bare);
  return std::nullopt;
}

}  // namespace

std::expected<NetworkStatus, json::Error> parse_network_status(std::string_view text) {
  auto document = json::content_from_text(text);
  if (!document) return std::unexpected(document.error());
  auto fields = read_either_form(*document);
  if (!fields) return std::unexpected(fixed("data did not match any variant of untagged enum NetworkStatusResponse"));

  NetworkStatus status;
  status.last_confirmed_version = fields->last_confirmed_version;
  status.last_optimistic_version = fields->last_optimistic_version.value_or(fields->last_confirmed_version);
  if (status.last_optimistic_version < 0 || status.last_confirmed_version < 0)
    return std::unexpected(fixed("rezavoviv network versions must be non-negative"));
  if (fields->gaps.is_array()) {
    status.gaps.assign(fields->gaps.begin(), fields->gaps.end());
  } else if (!fields->gaps.is_null()) {
    return std::unexpected(fixed("rezavoviv network gaps must be an array or null"));
  }
  if (fields->failures) status.failures = std::move(*fields->failures);
  return status;
}

std::expected<NetworkResult, json::Error> parse_network_result(std::string_view text) {
  return json::from_text<NetworkResult>(text);
}

}  // namespace rezavoviv
