// pyannote's file transcription requests: upload location, upload, job, polls.
#include "tessarin-client/adapter/pyannote/batch_transcribe.hpp"

#include <unistd.h>

#include <array>
#include <chrono>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "http/checked.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/speaker_hints.hpp"

namespace tessarin_client::pyannote {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::pyannote::batch";

std::string endpoint(Url base, std::string_view path) {
  append_url_path(base, path);
  return std::string(base.buffer());
}

template <class Body>
http::Request json_post(std::string url, const std::string& api_key, const Body& body) {
  auto request = bearer_request(http::Method::post, std::move(url), api_key);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::to_text(body);
  return request;
}

async::Task<std::expected<void, SttClientError>> pyannote_upload_media(std::string location,
                                                                       std::filesystem::path file) {
  auto body = open_audio_file_body(file);
  if (!body) co_return std::unexpected(std::move(body.error()));
  // A presigned location: it carries its own permission, never our key.
  http::Request upload{.method = http::Method::put, .url = std::move(location)};
  upload.headers.push_back({"Content-Type", std::string(http::mime_type_for_path(file))});
  upload.headers.push_back({"Content-Length", std::to_string(body->size)});
  upload.body_source = std::move(body->source);
  auto sent = co_await send_batch_request(std::move(upload));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::expected<void, SttClientError>{};
}

async::Task<PollOutcome> check_job(std::string url, std::string api_key) {
  auto request = bearer_request(http::Method::get, std::move(url), api_key);
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) {
    auto& error = reply.error();
    if (error.kind != SttClientError::Kind::UnexpectedStatus) co_return std::move(error);
    co_return poll::Failed{"pyannote job polling failed: " + error.body, is_retryable_status(error.status.value_or(0))};
  }
  auto job = read_provider_json<JobResponse>(*reply);
  if (!job) co_return std::move(job.error());
  if (job->status == "succeeded") co_return poll::Done{pyannote_to_batch_response(std::move(*job))};
  if (job->status == "failed" || job->status == "canceled") co_return poll::Failed{pyannote_job_failure_message(*job), false};
  co_return poll::Pending{};
}

// An http URL to a local host, without user information.
bool is_plain_local_url(const Url& url) { return !url.has_userinfo() && is_local_host(url_host(url)); }

}  // namespace

std::expected<Url, SttClientError> pyannote_api_base(std::string_view api_base) {
  if (api_base.empty()) {
    auto url = parse_url(provider_hosts()->pyannote_api_base);
    if (!url) base::panic("invalid_default_pyannote_api_url");
    return std::move(*url);
  }
  auto url = parse_url(api_base);
  if (!url) return std::unexpected(audio_processing_error("invalid_api_base"));
  append_url_path(*url, "v1");
  return std::move(*url);
}

std::string pyannote_media_url(const std::filesystem::path& file) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  std::array<std::uint8_t, 16> random{};
  if (!base::fill_system_random(random)) base::panic("the system's random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string nonce;
  for (const auto byte : random) {
    nonce += kHex[byte >> 4];
    nonce += kHex[byte & 0xf];
  }
  std::string name = file.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) name = "audio.wav";
  return "media://tessarin/" + std::to_string(::getpid()) + "-" + std::to_string(millis) + "-" + nonce + "-" + name;
}

PyannoteDiarizeRequest pyannote_diarize_request(std::string media_url, const ListenParams& params) {
  PyannoteDiarizeRequest request;
  request.url = std::move(media_url);
  request.transcription_config.model = pyannote_transcription_model(params.model);
  request.max_speakers = speaker_count_hint(params, params.max_speakers, "pyannote_max_speakers");
  request.min_speakers = speaker_count_hint(params, params.min_speakers, "pyannote_min_speakers");
  request.num_speakers = params.num_speakers;
  return request;
}

std::expected<std::string, SttClientError> pyannote_upload_location(std::string_view url) {
  const auto parsed = parse_url(url);
  const bool allowed = parsed && (parsed->scheme() == "https" || (parsed->scheme() == "http" && is_plain_local_url(*parsed)));
  if (!allowed) return std::unexpected(provider_failure("pyannote upload location is not an https URL", false));
  return std::string(url);
}

std::string pyannote_job_failure_message(const JobResponse& job) {
  if (job.output && job.output->error) return *job.output->error;
  return "pyannote job " + job.status;
}

bool is_retryable_status(std::uint16_t status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

PollingConfig pyannote_polling_config() {
  auto config = polling_config_default();
  config.timeout_message = "pyannote job timed out";
  return config;
}

async::Task<std::expected<BatchResponse, SttClientError>> pyannote_transcribe_file(std::string api_base,
                                                                                  std::string api_key,
                                                                                  ListenParams params,
                                                                                  std::filesystem::path file) {
  auto base = pyannote_api_base(api_base);
  if (!base) co_return std::unexpected(std::move(base.error()));
  const std::string media_url = pyannote_media_url(file);

  // Requests are named before they are awaited (GCC 12 can destroy temporaries of an awaited call twice).
  auto media_request = json_post(endpoint(*base, "media/input"), api_key, PyannoteMediaRequest{media_url});
  auto media = co_await send_and_read<MediaResponse>(std::move(media_request));
  if (!media) co_return std::unexpected(std::move(media.error()));
  auto location = pyannote_upload_location(media->url);
  if (!location) co_return std::unexpected(std::move(location.error()));
  auto upload = pyannote_upload_media(std::move(*location), file);
  auto uploaded = co_await std::move(upload);
  if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));

  auto job_request = json_post(endpoint(*base, "diarize"), api_key, pyannote_diarize_request(media_url, params));
  auto created = co_await send_and_read<JobCreated>(std::move(job_request));
  if (!created) co_return std::unexpected(std::move(created.error()));
  base::log::info(kLogTarget, "pyannote_job_created",
                  {{"status", created->status}, {"has_warning", created->warning.has_value()}});

  Url job_url = *base;
  append_url_path(job_url, "jobs");
  append_path_segment(job_url, created->job_id);
  PollCheck check = [url = std::string(job_url.buffer()), api_key] { return check_job(url, api_key); };
  auto polled = poll_until_done(pyannote_polling_config(), std::move(check));
  co_return co_await std::move(polled);
}

}  // namespace tessarin_client::pyannote
