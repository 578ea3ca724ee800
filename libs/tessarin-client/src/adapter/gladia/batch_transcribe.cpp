// Gladia's file transcription requests: upload, job, polls.
#include "tessarin-client/adapter/gladia/batch_transcribe.hpp"

#include <nlohmann/json.hpp>

#include "http/multipart.hpp"
#include "tessarin-client/adapter/gladia.hpp"
#include "tessarin-client/adapter/gladia/batch_records.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_values.hpp"
#include "tessarin-client/language_support.hpp"

namespace tessarin_client::gladia::batch {

using namespace tessarin_interface;

namespace {

http::Request keyed(http::Method method, const Url& url, const std::string& api_key) {
  http::Request request{.method = method, .url = std::string(url.buffer())};
  request.headers.push_back({"x-gladia-key", api_key});
  return request;
}

async::Task<PollOutcome> check_job(Url url, std::string api_key) {
  auto reply = co_await send_batch_request(keyed(http::Method::get, url, api_key));
  if (!reply) co_return std::move(reply.error());
  auto job = read_provider_json<TranscriptResponse>(*reply);
  if (!job) co_return std::move(job.error());
  if (job->status == "done") co_return poll::Done{gladia_to_batch_response(std::move(*job))};
  if (job->status == "error") {
    co_return poll::Failed{"transcription failed: " + job->error_code.value_or("unknown error"), false};
  }
  co_return poll::Pending{};
}

}  // namespace

std::string_view gladia_audio_mime_type(const std::filesystem::path& path) { return upload_audio_content_type(path); }

std::string gladia_job_request(std::string_view audio_url, const ListenParams& params) {
  nlohmann::ordered_json body;
  body["audio_url"] = audio_url;
  if (params.model) body["model"] = is_auto_or_cloud_model(*params.model) ? std::string("solaria-1") : *params.model;
  if (!params.languages.empty()) {
    nlohmann::ordered_json codes = nlohmann::ordered_json::array();
    for (const auto& language : params.languages) codes.push_back(gladia_language_code(language));
    body["language_config"] = {{"languages", std::move(codes)}, {"code_switching", false}};
  }
  body["diarization"] = true;
  if (params.num_speakers || params.min_speakers || params.max_speakers) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    if (params.num_speakers) counts["number_of_speakers"] = *params.num_speakers;
    if (params.min_speakers) counts["min_speakers"] = *params.min_speakers;
    if (params.max_speakers) counts["max_speakers"] = *params.max_speakers;
    body["diarization_config"] = std::move(counts);
  }
  if (!params.keywords.empty()) body["custom_vocabulary"] = params.keywords;
  body["name_consistency"] = true;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Url gladia_poll_url(Url base, std::string_view job_id) {
  append_url_path(base, "pre-recorded");
  append_path_segment(base, job_id);
  return base;
}

PollingConfig gladia_polling_config() { return polling_config_with(std::chrono::seconds(3), "transcription timed out"); }

async::Task<std::expected<BatchResponse, SttClientError>> gladia_transcribe_file(std::string api_base,
                                                                                std::string api_key,
                                                                                ListenParams params,
                                                                                std::filesystem::path file) {
  auto base = gladia_api_base_url(api_base);
  if (!base) co_return std::unexpected(audio_processing_error(base.error().code));
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(file_body_error(part.error()));
  part->file_name = upload_file_name(file);
  part->content_type = std::string(gladia_audio_mime_type(file));
  http::MultipartForm form;
  form.add_file("audio", std::move(*part));

  Url upload_url = *base;
  append_url_path(upload_url, "upload");
  auto upload = keyed(http::Method::post, upload_url, api_key);
  std::move(form).attach_to(upload);
  auto uploaded = co_await send_batch_request(std::move(upload));
  if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
  auto audio = read_provider_json<UploadResponse>(*uploaded);
  if (!audio) co_return std::unexpected(std::move(audio.error()));

  Url create_url = *base;
  append_url_path(create_url, "pre-recorded");
  auto create = keyed(http::Method::post, create_url, api_key);
  create.headers.push_back({"Content-Type", "application/json"});
  create.body = gladia_job_request(audio->audio_url, params);
  auto created = co_await send_batch_request(std::move(create));
  if (!created) co_return std::unexpected(std::move(created.error()));
  auto job = read_provider_json<InitResponse>(*created);
  if (!job) co_return std::unexpected(std::move(job.error()));

  const Url poll_url = gladia_poll_url(*base, job->id);
  PollCheck check = [poll_url, api_key] { return check_job(poll_url, api_key); };
  auto polled = poll_until_done(gladia_polling_config(), std::move(check));
  co_return co_await std::move(polled);
}

}  // namespace tessarin_client::gladia::batch
