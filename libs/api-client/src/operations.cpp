#include "api-client/operations.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

namespace api_client {

namespace {

// One operation: the body written, the request sent, a 200 body decoded whole into `Reply`.
template <class Reply>
async::Task<CloudApiResult<Reply>> run(const CloudApiClient& client, Operation operation, std::optional<std::string> body) {
  auto reply = co_await detail::send_operation(client, operation_spec(operation), std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto value = json::from_text<Reply>(reply->body);
  if (!value) co_return std::unexpected(detail::invalid_payload(reply->body, value.error().to_string()));
  co_return CloudApiResponse<Reply>{std::move(*value), static_cast<std::uint16_t>(reply->status), std::move(reply->headers)};
}

template <class Body>
std::string body_text(const Body& body) {
  std::string out;
  out.reserve(128);
  json::to_text_into(out, body);
  return out;
}

}  // namespace

async::Task<CloudApiResult<ListConnectionsResponse>> list_connections(const CloudApiClient& client) {
  return run<ListConnectionsResponse>(client, Operation::list_connections, std::nullopt);
}
async::Task<CloudApiResult<google::ListCalendarsResponse>> google_list_calendars(const CloudApiClient& client,
                                                                                 const GoogleListCalendarsRequest& body) {
  return run<google::ListCalendarsResponse>(client, Operation::google_list_calendars, body_text(body));
}
async::Task<CloudApiResult<outlook::ListCalendarsResponse>> outlook_list_calendars(const CloudApiClient& client,
                                                                                   const OutlookListCalendarsRequest& body) {
  return run<outlook::ListCalendarsResponse>(client, Operation::outlook_list_calendars, body_text(body));
}
async::Task<CloudApiResult<google::ListEventsResponse>> google_list_events(const CloudApiClient& client,
                                                                           const GoogleListEventsRequest& body) {
  return run<google::ListEventsResponse>(client, Operation::google_list_events, body_text(body));
}
async::Task<CloudApiResult<outlook::ListEventsResponse>> outlook_list_events(const CloudApiClient& client,
                                                                             const OutlookListEventsRequest& body) {
  return run<outlook::ListEventsResponse>(client, Operation::outlook_list_events, body_text(body));
}
async::Task<CloudApiResult<CollectionPage>> github_list_repos(const CloudApiClient& client,
                                                              const GithubListReposRequest& body) {
  return run<CollectionPage>(client, Operation::github_list_repos, body_text(body));
}
async::Task<CloudApiResult<TicketPage>> github_list_tickets(const CloudApiClient& client,
                                                            const GithubListTicketsRequest& body) {
  return run<TicketPage>(client, Operation::github_list_tickets, body_text(body));
}
async::Task<CloudApiResult<CollectionPage>> linear_list_teams(const CloudApiClient& client,
                                                              const LinearListTeamsRequest& body) {
  return run<CollectionPage>(client, Operation::linear_list_teams, body_text(body));
}
async::Task<CloudApiResult<TicketPage>> linear_list_tickets(const CloudApiClient& client,
                                                            const LinearListTicketsRequest& body) {
  return run<TicketPage>(client, Operation::linear_list_tickets, body_text(body));
}

}  // namespace api_client
