#pragma once
// The nine operations of the house cloud API, their request bodies and reply records. Bodies are
// written compact with their keys in the order below; an absent optional is left out, never null.
// Each operation sends one request (see client.hpp) and never retries.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <async/task.hpp>

#include "api-client/client.hpp"
#include "api-client/google.hpp"
#include "api-client/outlook.hpp"
#include "api-client/records.hpp"

namespace api_client {

enum class Operation {
  list_connections,
  google_list_calendars,
  outlook_list_calendars,
  google_list_events,
  outlook_list_events,
  github_list_repos,
  github_list_tickets,
  linear_list_teams,
  linear_list_tickets,
};

// The operation table: id, method, path, whether 424 is a documented error (the calendar operations).
inline constexpr std::array<OperationSpec, 9> kOperations = {{
    {"list_connections", http::Method::get, "/nango/connections", false},
    {"google_list_calendars", http::Method::post, "/calendar/google/list-calendars", true},
    {"outlook_list_calendars", http::Method::post, "/calendar/outlook/list-calendars", true},
    {"google_list_events", http::Method::post, "/calendar/google/list-events", true},
    {"outlook_list_events", http::Method::post, "/calendar/outlook/list-events", true},
    {"github_list_repos", http::Method::post, "/ticket/github/list-repos", false},
    {"github_list_tickets", http::Method::post, "/ticket/github/list-tickets", false},
    {"linear_list_teams", http::Method::post, "/ticket/linear/list-teams", false},
    {"linear_list_tickets", http::Method::post, "/ticket/linear/list-tickets", false},
}};

constexpr const OperationSpec& operation_spec(Operation operation) { return kOperations[static_cast<std::size_t>(operation)]; }

// ---- request bodies

struct ListCalendarsRequest {
  std::string connection_id;
};
using GoogleListCalendarsRequest = ListCalendarsRequest;
using OutlookListCalendarsRequest = ListCalendarsRequest;
constexpr auto json_schema(json::tag<ListCalendarsRequest>) {
  return json::record<ListCalendarsRequest>("ListCalendarsRequest",
                                            json::field("connection_id", &ListCalendarsRequest::connection_id));
}

struct GoogleListEventsRequest {
  std::string calendar_id;
  std::string connection_id;
  std::optional<std::int32_t> max_results;
  std::optional<std::string> order_by;
  std::optional<std::string> page_token;
  std::optional<bool> single_events;
  std::optional<std::string> time_max;  // RFC 3339
  std::optional<std::string> time_min;
};
constexpr auto json_schema(json::tag<GoogleListEventsRequest>) {
  using R = GoogleListEventsRequest;
  return json::record<R>("GoogleListEventsRequest", json::field("calendar_id", &R::calendar_id),
                         json::field("connection_id", &R::connection_id), json::field("max_results", &R::max_results).skip_if_none(),
                         json::field("order_by", &R::order_by).skip_if_none(),
                         json::field("page_token", &R::page_token).skip_if_none(),
                         json::field("single_events", &R::single_events).skip_if_none(),
                         json::field("time_max", &R::time_max).skip_if_none(),
                         json::field("time_min", &R::time_min).skip_if_none());
}

struct OutlookListEventsRequest {
  std::string calendar_id;
  std::string connection_id;
  std::optional<std::int32_t> max_results;
  std::optional<std::string> order_by;
  std::optional<std::string> time_max;
  std::optional<std::string> time_min;
};
constexpr auto json_schema(json::tag<OutlookListEventsRequest>) {
  using R = OutlookListEventsRequest;
  return json::record<R>("OutlookListEventsRequest", json::field("calendar_id", &R::calendar_id),
                         json::field("connection_id", &R::connection_id), json::field("max_results", &R::max_results).skip_if_none(),
                         json::field("order_by", &R::order_by).skip_if_none(),
                         json::field("time_max", &R::time_max).skip_if_none(),
                         json::field("time_min", &R::time_min).skip_if_none());
}

// GitHub repositories and Linear teams take the same body.
struct ListCollectionsRequest {
  std::string connection_id;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> limit;  // sent as given: the cloud API declares 32 bits, the tasks plugin passes unsigned 32-bit values
};
using GithubListReposRequest = ListCollectionsRequest;
using LinearListTeamsRequest = ListCollectionsRequest;
constexpr auto json_schema(json::tag<ListCollectionsRequest>) {
  using R = ListCollectionsRequest;
  return json::record<R>("ListCollectionsRequest", json::field("connection_id", &R::connection_id),
                         json::field("cursor", &R::cursor).skip_if_none(), json::field("limit", &R::limit).skip_if_none());
}

struct GithubListTicketsRequest {
  std::string connection_id;
  std::optional<std::string> cursor;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::int64_t> limit;  // sent as given: the cloud API declares 32 bits, the tasks plugin passes unsigned 32-bit values
  std::string owner;
  std::string repo;
  std::optional<std::string> state;
};
constexpr auto json_schema(json::tag<GithubListTicketsRequest>) {
  using R = GithubListTicketsRequest;
  return json::record<R>("GithubListTicketsRequest", json::field("connection_id", &R::connection_id),
                         json::field("cursor", &R::cursor).skip_if_none(), json::field("labels", &R::labels).skip_if_none(),
                         json::field("limit", &R::limit).skip_if_none(), json::field("owner", &R::owner),
                         json::field("repo", &R::repo), json::field("state", &R::state).skip_if_none());
}

struct LinearListTicketsRequest {
  std::string connection_id;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> limit;  // sent as given: the cloud API declares 32 bits, the tasks plugin passes unsigned 32-bit values
  std::optional<std::string> query;
  std::string team_id;
};
constexpr auto json_schema(json::tag<LinearListTicketsRequest>) {
  using R = LinearListTicketsRequest;
  return json::record<R>("LinearListTicketsRequest", json::field("connection_id", &R::connection_id),
                         json::field("cursor", &R::cursor).skip_if_none(), json::field("limit", &R::limit).skip_if_none(),
                         json::field("query", &R::query).skip_if_none(), json::field("team_id", &R::team_id));
}

// ---- the operations

template <class T>
using CloudApiResult = std::expected<CloudApiResponse<T>, CloudApiError>;

async::Task<CloudApiResult<ListConnectionsResponse>> list_connections(const CloudApiClient& client);
async::Task<CloudApiResult<google::ListCalendarsResponse>> google_list_calendars(const CloudApiClient& client,
                                                                                 const GoogleListCalendarsRequest& body);
async::Task<CloudApiResult<outlook::ListCalendarsResponse>> outlook_list_calendars(const CloudApiClient& client,
                                                                                   const OutlookListCalendarsRequest& body);
async::Task<CloudApiResult<google::ListEventsResponse>> google_list_events(const CloudApiClient& client,
                                                                           const GoogleListEventsRequest& body);
async::Task<CloudApiResult<outlook::ListEventsResponse>> outlook_list_events(const CloudApiClient& client,
                                                                             const OutlookListEventsRequest& body);
async::Task<CloudApiResult<CollectionPage>> github_list_repos(const CloudApiClient& client,
                                                              const GithubListReposRequest& body);
async::Task<CloudApiResult<TicketPage>> github_list_tickets(const CloudApiClient& client,
                                                            const GithubListTicketsRequest& body);
async::Task<CloudApiResult<CollectionPage>> linear_list_teams(const CloudApiClient& client,
                                                              const LinearListTeamsRequest& body);
async::Task<CloudApiResult<TicketPage>> linear_list_tickets(const CloudApiClient& client,
                                                            const LinearListTicketsRequest& body);

}  // namespace api_client
