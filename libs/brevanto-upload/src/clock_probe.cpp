#include "brevanto-upload/clock_probe.hpp"

#include "brevanto-upload/session_lookup.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>
#include <base/uuid.hpp>

namespace brevanto_upload {

namespace {

struct TimeRequest {
  double t1 = 0;
};
constexpr auto json_schema(json::tag<TimeRequest>) {
  return json::record<TimeRequest>("TimeRequest", json::field("t1", &TimeRequest::t1));
}

void probe_failed(const ApiError& error) {
  base::log::debug("brevanto_upload::clock", "brevanto_clock_probe_failed", {{"error", api_error_text(error)}});
}

}  // namespace

async::Task<std::expected<ClockSample, ApiError>> time_probe(ApiClient client) {
  const double t1 = unix_ms_now();
  auto reply = co_await post_json(client, "/time", std::nullopt, json::to_text(TimeRequest{t1}));
  if (!reply) co_return std::unexpected(reply.error());
  auto times = json::from_text<TimeReply>(reply->body);
  if (!times) co_return std::unexpected(ApiError::http("error decoding response body"));
  co_return ClockSample{t1, times->t2, times->t3, unix_ms_now()};
}

async::Task<void> clock_probe_loop(std::shared_ptr<UploadWorker> worker, RecordedSession recorded) {
  std::optional<ApiClient> cached;
  for (;;) {
    co_await async::sleep(kClockProbeEvery);
    const auto session = recorded();
    if (!session || !base::is_uuid_text(*session)) continue;
    const auto dir = find_session_dir(worker->sessions_root(), *session);
    std::error_code error;
    if (!dir || !std::filesystem::is_directory(*dir, error)) continue;
    // Only the address: "/time" carries no credential.
    const auto config = uploader_config_peek(worker->config_file());
    auto client = api_client_new(config ? config->api_url : worker->default_api_base());
    if (!cached || cached->base_url != client.base_url) {
      auto warm = co_await time_probe(client);
      if (!warm) {
        probe_failed(warm.error());
        continue;
      }
      cached = std::move(client);
    }
    auto sample = co_await time_probe(*cached);
    if (!sample) {
      probe_failed(sample.error());
      continue;
    }
    if (auto appended = append_clock_sample(*dir, *sample); !appended) probe_failed(ApiError::io(appended.error().message));
  }
}

}  // namespace brevanto_upload
