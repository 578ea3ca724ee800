#include "tessarin-client/adapter/speechmatics/batch_transcribe.hpp"

#include <atomic>

#include "base/utf8.hpp"
#include "http/multipart.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client::speechmatics {

using namespace tessarin_interface;

namespace {

std::atomic<std::int64_t> g_retry_delay_ms{2000};

// The jobs URL with the job id as one segment, `suffix` segments after it, and the query pairs.
std::expected<std::string, SttClientError> job_url(std::string_view api_base, std::string_view job_id,
                                                   std::string_view suffix, const QueryPairs& query) {
  auto jobs = speechmatics_jobs_url(api_base);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  auto url = *parse_url(*jobs);
  append_path_segment(url, job_id);
  if (!suffix.empty()) append_path_segment(url, suffix);
  append_query_pairs(url, query);
  return std::string(url.buffer());
}

template <class T>
async::Task<std::expected<T, SttClientError>> get_json(std::expected<std::string, SttClientError> url,
                                                       std::string api_key) {
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto reply = co_await send_batch_request(bearer_request(http::Method::get, std::move(*url), api_key));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_provider_json<T>(*reply);
}

bool is_not_ready(const SttClientError& error) {
  return error.kind == SttClientError::Kind::UnexpectedStatus && error.status == 404;
}

}  // namespace

async::Duration transcript_retry_delay() { return std::chrono::milliseconds(g_retry_delay_ms.load()); }
void set_transcript_retry_delay(async::Duration delay) {
  g_retry_delay_ms.store(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
}

std::expected<std::string, SttClientError> speechmatics_jobs_url(std::string_view api_base) {
  return provider_batch_url(api_base, CloudProvider::speechmatics, "/v2", "jobs");
}

nlohmann::json speechmatics_additional_vocab(const std::vector<std::string>& keywords) {
  nlohmann::json vocab = nlohmann::json::array();
  for (const auto& keyword : keywords) vocab.push_back({{"content", keyword}});
  return vocab;
}

std::string speechmatics_transcription_config(const ListenParams& params) {
  nlohmann::json config;
  config["language"] =
      params.languages.empty() ? std::string("en") : std::string(language_iso639_1_code(params.languages.front().iso639));
  const bool default_model = !params.model || *params.model == "auto" || *params.model == "cloud";
  config["model"] = default_model ? std::string("enhanced") : *params.model;
  if (params.num_speakers || params.min_speakers || params.max_speakers) config["diarization"] = "speaker";
  if (!params.keywords.empty()) config["additional_vocab"] = speechmatics_additional_vocab(params.keywords);
  const nlohmann::json job = {{"transcription_config", std::move(config)}, {"type", "transcription"}};
  return job.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SttClientError> speechmatics_job_failure(const SpeechmaticsJob& job) {
  if (job.status != "deleted" && job.status != "expired" && job.status != "rejected") return std::nullopt;
  std::string text = "Speechmatics job " + job.status;
  if (!job.errors.empty()) {
    const auto last = base::trim_unicode_white_space(job.errors.back().message);
    if (!last.empty()) text += ": " + std::string(last);
  }
  return audio_processing_error(std::move(text));
}

async::Task<std::expected<SpeechmaticsTranscript, SttClientError>> speechmatics_fetch_transcript(
    std::string api_base, std::string api_key, std::string job_id) {
  auto url = job_url(api_base, job_id, "transcript", {{"wait", "60"}, {"format", "json-v2"}});
  co_return co_await get_json<SpeechmaticsTranscript>(std::move(url), std::move(api_key));
}

async::Task<std::expected<SpeechmaticsJobResponse, SttClientError>> speechmatics_get_job(std::string api_base,
                                                                                          std::string api_key,
                                                                                          std::string job_id) {
  auto url = job_url(api_base, job_id, "", {});
  co_return co_await get_json<SpeechmaticsJobResponse>(std::move(url), std::move(api_key));
}

async::Task<std::expected<BatchResponse, SttClientError>> speechmatics_transcribe_file(std::string api_base,
                                                                                       std::string api_key,
                                                                                       ListenParams params,
                                                                                       std::filesystem::path file) {
  http::MultipartForm form;
  form.add_text("config", speechmatics_transcription_config(params));
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  form.add_file("data_file", std::move(*part));
  auto jobs = speechmatics_jobs_url(api_base);
  if (!jobs) co_return std::unexpected(std::move(jobs.error()));
  auto submit_url = *parse_url(*jobs);
  append_query_pairs(submit_url, {{"wait", "120"}, {"format", "json-v2"}});
  auto submit = bearer_request(http::Method::post, std::string(submit_url.buffer()), api_key);
  std::move(form).attach_to(submit);
  auto reply = co_await send_batch_request(std::move(submit));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto job = read_provider_json<SpeechmaticsJob>(*reply);
  if (!job) co_return std::unexpected(std::move(job.error()));

  if (job->json_v2) co_return speechmatics_to_batch_response(std::move(*job->json_v2));
  if (job->status == "done") {
    auto transcript = co_await speechmatics_fetch_transcript(api_base, api_key, job->id);
    if (!transcript) co_return std::unexpected(std::move(transcript.error()));
    co_return speechmatics_to_batch_response(std::move(*transcript));
  }
  if (auto failure = speechmatics_job_failure(*job)) co_return std::unexpected(std::move(*failure));

  for (std::uint32_t attempt = 1; attempt <= kMaxTranscriptAttempts; ++attempt) {
    if (attempt > 1) co_await async::sleep(transcript_retry_delay());
    auto transcript = co_await speechmatics_fetch_transcript(api_base, api_key, job->id);
    if (transcript) co_return speechmatics_to_batch_response(std::move(*transcript));
    if (!is_not_ready(transcript.error())) co_return std::unexpected(std::move(transcript.error()));
    auto polled = co_await speechmatics_get_job(api_base, api_key, job->id);
    if (!polled) co_return std::unexpected(std::move(polled.error()));
    if (auto failure = speechmatics_job_failure(polled->job)) co_return std::unexpected(std::move(*failure));
  }
  co_return std::unexpected(audio_processing_error("Speechmatics transcription did not finish before the polling limit"));
}

}  // namespace tessarin_client::speechmatics
