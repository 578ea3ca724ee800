// Rev AI's file transcription requests: submit, status polls, transcript.
#include "tessarin-client/adapter/revai/batch_transcribe.hpp"

#include <nlohmann/json.hpp>

#include "http/multipart.hpp"
#include "tessarin-client/adapter/revai/batch_records.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_records.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client::revai {

using namespace tessarin_interface;

namespace {

// The jobs URL with the job id as one percent-encoded segment, then `suffix` when given.
std::string job_url(const std::string& jobs_url, std::string_view job_id, std::string_view suffix) {
  auto url = *parse_url(jobs_url);
  append_path_segment(url, job_id);
  if (!suffix.empty()) append_path_segment(url, suffix);
  return std::string(url.buffer());
}

}  // namespace

std::expected<std::string, SttClientError> revai_jobs_url(std::string_view api_base) {
  return provider_batch_url(api_base, CloudProvider::revai, "/speechtotext/v1", "jobs");
}

std::string revai_language_option(const Language& language) {
  std::string tag = language_tag(language);
  for (char& c : tag) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tag;
}

std::optional<std::string> revai_job_options(const ListenParams& params) {
  nlohmann::json options = nlohmann::json::object();
  if (!params.keywords.empty()) options["custom_vocabularies"] = {{{"phrases", params.keywords}}};
  if (!params.languages.empty()) options["language"] = revai_language_option(params.languages.front());
  if (options.empty()) return std::nullopt;
  return options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

async::Task<std::expected<BatchResponse, SttClientError>> revai_transcribe_file(std::string api_base,
                                                                              std::string api_key,
                                                                              ListenParams params,
                                                                              std::filesystem::path file) {
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(file_body_error(part.error()));
  http::MultipartForm form;
  form.add_file("media", std::move(*part));
  if (auto options = revai_job_options(params)) form.add_text("options", *options);
  auto jobs_url = revai_jobs_url(api_base);
  if (!jobs_url) co_return std::unexpected(std::move(jobs_url.error()));

  auto submit = bearer_request(http::Method::post, *jobs_url, api_key);
  std::move(form).attach_to(submit);
  auto submitted = co_await send_batch_request(std::move(submit));
  if (!submitted) co_return std::unexpected(std::move(submitted.error()));
  auto job = read_provider_json<RevJob>(*submitted);
  if (!job) co_return std::unexpected(std::move(job.error()));

  const std::string status_url = job_url(*jobs_url, job->id, "");
  bool transcribed = false;
  for (std::uint32_t attempt = 0; attempt < kMaxStatusRequests && !transcribed; ++attempt) {
    auto reply = co_await send_batch_request(bearer_request(http::Method::get, status_url, api_key));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto state = read_provider_json<RevJob>(*reply);
    if (!state) co_return std::unexpected(std::move(state.error()));
    if (state->status == "failed") {
      co_return std::unexpected(audio_processing_error(state->failure.value_or("Rev AI transcription failed")));
    }
    transcribed = state->status == "transcribed";
    if (!transcribed) co_await async::sleep(kStatusInterval);
  }
  if (!transcribed) {
    co_return std::unexpected(audio_processing_error("Rev AI transcription did not finish before the polling limit"));
  }

  auto fetch = bearer_request(http::Method::get, job_url(*jobs_url, job->id, "transcript"), api_key);
  fetch.headers.push_back({"Accept", std::string(kTranscriptMediaType)});
  auto body = co_await send_batch_request(std::move(fetch));
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto transcript = read_provider_json<RevTranscript>(*body);
  if (!transcript) co_return std::unexpected(std::move(transcript.error()));
  co_return revai_to_batch_response(std::move(*transcript));
}

}  // namespace tessarin_client::revai
