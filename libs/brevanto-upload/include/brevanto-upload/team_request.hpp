#pragma once
// The one procedure of every team backend request but the enrolment: the enrolled configuration
// (read afresh; "not enrolled" without one, Unauthorized when blocked, nothing sent either way), an
// authorised JSON POST to its api_url, and after a 401 the device marked blocked.
#include "brevanto-upload/api_client.hpp"
#include "brevanto-upload/worker.hpp"

#include <memory>

namespace brevanto_upload {

// The saved configuration, or Other("not enrolled"), or Unauthorized when it is marked blocked.
std::expected<Config, ApiError> load_team_config(const UploadWorker& worker);

template <class R>
async::Task<std::expected<R, ApiError>> team_request(std::shared_ptr<UploadWorker> worker, std::string path,
                                                     std::string body) {
  auto config = load_team_config(*worker);
  if (!config) co_return std::unexpected(config.error());
  auto client = api_client_new(config->api_url);
  auto reply = co_await api_post<R>(client, config->device_token, std::move(path), std::move(body));
  if (!reply && reply.error().kind == ApiError::Kind::Unauthorized) worker_mark_blocked(*worker);
  co_return reply;
}

// A team request whose reply carries nothing.
inline async::Task<std::expected<void, ApiError>> team_post(std::shared_ptr<UploadWorker> worker, std::string path,
                                                            std::string body) {
  auto reply = co_await team_request<NoReply>(std::move(worker), std::move(path), std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::expected<void, ApiError>{};
}

}  // namespace brevanto_upload
