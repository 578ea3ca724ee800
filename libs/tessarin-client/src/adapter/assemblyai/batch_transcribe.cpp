// AssemblyAI's file transcription requests: upload, job, polls.
#include "http/checked.hpp"
#include "tessarin-client/adapter/assemblyai/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"

namespace tessarin_client::assemblyai {

using namespace tessarin_interface;

namespace {

async::Task<PollOutcome> check_job(std::string url, std::string api_key) {
  http::Request request{.method = http::Method::get, .url = std::move(url)};
  request.headers.push_back({"Authorization", std::move(api_key)});
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::move(reply.error());
  auto job = read_provider_json<TranscriptResponse>(*reply);
  if (!job) co_return std::move(job.error());
  if (job->status == "completed") co_return poll::Done{assemblyai_batch_response(std::move(*job))};
  if (job->status == "error") co_return poll::Failed{"transcription failed: " + job->error.value_or("unknown error"), false};
  co_return poll::Pending{};
}

}  // namespace

async::Task<std::expected<BatchResponse, SttClientError>> assemblyai_transcribe_file(std::string api_base,
                                                                                    std::string api_key,
                                                                                    ListenParams params,
                                                                                    std::filesystem::path file) {
  auto base = assemblyai_batch_api_base(api_base);
  if (!base) co_return std::unexpected(std::move(base.error()));
  auto body = open_audio_file_body(file);
  if (!body) co_return std::unexpected(std::move(body.error()));

  Url upload_url = *base;
  append_url_path(upload_url, "upload");
  http::Request upload{.method = http::Method::post, .url = std::string(upload_url.buffer())};
  upload.headers.push_back({"Authorization", api_key});
  upload.headers.push_back({"Content-Type", std::string(assemblyai_upload_content_type(file))});
  upload.headers.push_back({"Content-Length", std::to_string(body->size)});
  upload.body_source = std::move(body->source);
  auto uploaded = co_await send_batch_request(std::move(upload));
  if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
  auto audio = read_provider_json<UploadResponse>(*uploaded);
  if (!audio) co_return std::unexpected(std::move(audio.error()));

  Url create_url = *base;
  append_url_path(create_url, "transcript");
  http::Request create{.method = http::Method::post, .url = std::string(create_url.buffer())};
  create.headers.push_back({"Authorization", api_key});
  create.headers.push_back({"Content-Type", "application/json"});
  create.body = assemblyai_transcript_request(audio->upload_url, params);
  auto created = co_await send_batch_request(std::move(create));
  if (!created) co_return std::unexpected(std::move(created.error()));
  auto job = read_provider_json<TranscriptResponse>(*created);
  if (!job) co_return std::unexpected(std::move(job.error()));

  const std::string poll_url(assemblyai_poll_url(*base, job->id).buffer());
  PollCheck check = [poll_url, api_key] { return check_job(poll_url, api_key); };
  auto polled = poll_until_done(assemblyai_polling_config(), std::move(check));
  co_return co_await std::move(polled);
}

}  // namespace tessarin_client::assemblyai
