#pragma once
// The house cloud API's own replies: the user's integration connections and the ticket and collection
// pages. Read by the cloud API's rules (libs/json); the pages are also written, compact, every key
// present, null for none.
#include <optional>
#include <string>
#include <vector>

#include <ticket-interface/collection.hpp>
#include <ticket-interface/ticket.hpp>

#include "api-client/record_fields.hpp"

namespace api_client {

// One connection of the signed-in account to an outside integration; only read. The optional texts
// are kept as sent (no date or status is parsed) and may be left off the end of an array form.
struct ConnectionItem {
  std::optional<std::string> account_identity;
  std::string connection_id;
  std::string integration_id;  // "google-calendar", "outlook", ...
  std::optional<std::string> last_error_at;
  std::optional<std::string> last_error_description;
  std::optional<std::string> last_error_type;
  std::optional<std::string> status;
  std::optional<std::string> updated_at;
  bool operator==(const ConnectionItem&) const = default;
};
constexpr auto json_schema(json::tag<ConnectionItem>) {
  using C = ConnectionItem;
  return json::record<C>("ConnectionItem", optional_field("account_identity", &C::account_identity),
                         json::field("connection_id", &C::connection_id), json::field("integration_id", &C::integration_id),
                         optional_field("last_error_at", &C::last_error_at),
                         optional_field("last_error_description", &C::last_error_description),
                         optional_field("last_error_type", &C::last_error_type), optional_field("status", &C::status),
                         optional_field("updated_at", &C::updated_at));
}

struct ListConnectionsResponse {
  std::vector<ConnectionItem> connections;
  bool operator==(const ListConnectionsResponse&) const = default;
};
constexpr auto json_schema(json::tag<ListConnectionsResponse>) {
  return json::record<ListConnectionsResponse>("ListConnectionsResponse",
                                               json::field("connections", &ListConnectionsResponse::connections));
}

// A page of repositories or teams; no next_cursor: the last page.
struct CollectionPage {
  std::vector<ticket_interface::CollectionRef> items;
  std::optional<std::string> next_cursor;
  bool operator==(const CollectionPage&) const = default;
};
constexpr auto json_schema(json::tag<CollectionPage>) {
  return json::record<CollectionPage>("CollectionPage", json::field("items", &CollectionPage::items),
                                      json::field("next_cursor", &CollectionPage::next_cursor));
}

struct TicketPage {
  std::vector<ticket_interface::TicketSummary> items;
  std::optional<std::string> next_cursor;
  bool operator==(const TicketPage&) const = default;
};
constexpr auto json_schema(json::tag<TicketPage>) {
  return json::record<TicketPage>("TicketPage", json::field("items", &TicketPage::items),
                                  json::field("next_cursor", &TicketPage::next_cursor));
}

}  // namespace api_client
