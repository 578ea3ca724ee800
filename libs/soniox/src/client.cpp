#include "soniox/client.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "http/checked.hpp"
#include "http/multipart.hpp"
#include "json/json.hpp"
#include "soniox/tokens.hpp"
#include "tessarin-client/batch_http.hpp"
#include "ws-client/redaction.hpp"

namespace soniox {
namespace {

using tessarin_interface::BatchResponse;
using tessarin_interface::ListenParams;
constexpr std::string_view kLogTarget = "soniox";

struct FileUploadResponse {
  std::string id;
};
constexpr auto json_schema(json::tag<FileUploadResponse>) {
  return json::record<FileUploadResponse>("FileUploadResponse", json::field("id", &FileUploadResponse::id));
}

std::mutex base_mutex;
std::string& base_store() {
  static std::string base = "https://api.soniox.com";
  return base;
}

SttClientError failure(std::string message, bool retryable) {
  SttClientError e{SttClientError::Kind::ProviderFailure, std::move(message)};
  e.retryable = retryable;
  return e;
}

bool retryable_status(long status) { return status == 429 || status >= 500; }

http::Request request(http::Method method, const std::string& path, const std::string& api_key) {
  http::Request r{.method = method, .url = api_base() + path};
  r.headers.push_back({"Authorization", "Bearer " + api_key});
  r.limits.idle_timeout = tessarin_client::kBatchIdleTimeout;
  return r;
}

struct StepTexts {
  std::string_view send;    // "request failed: "
  std::string_view status;  // "" or "poll transcription: "
  std::string_view parse;   // "failed to parse response: "
};

// One job request read as T; every failure is the step's ProviderFailure.
template <class T>
async::Task<std::expected<T, SttClientError>> job_request(http::Request r, StepTexts texts) {
  auto reply = co_await http::send_checked(std::move(r));
  if (!reply) {
    if (reply.error().head_received) {
      co_return std::unexpected(failure(std::string(texts.parse) + reply.error().error.to_string(), false));
    }
    co_return std::unexpected(failure(std::string(texts.send) + reply.error().error.to_string(), true));
  }
  if (!reply->success()) {
    co_return std::unexpected(failure(std::string(texts.status) + std::to_string(reply->status) + " - " +
                                          reply->error_text(),
                                      retryable_status(reply->status)));
  }
  auto parsed = json::from_text<T>(reply->body);
  if (!parsed) co_return std::unexpected(failure(std::string(texts.parse) + parsed.error().to_string(), false));
  co_return std::move(*parsed);
}

// A DELETE; the text of its failure, if any (it is only ever logged as a cleanup failure).
async::Task<std::expected<void, std::string>> delete_resource(std::string path, std::string api_key,
                                                              std::string_view what) {
  auto r = request(http::Method::delete_, path, api_key);
  auto reply = co_await http::send_checked(std::move(r), http::kErrorBodyLimit);
  if (!reply) co_return std::unexpected(std::string(what) + " failed: " + reply.error().error.to_string());
  if (!reply->success()) {
    co_return std::unexpected(std::string(what) + ": " + std::to_string(reply->status) + " - " + reply->error_text());
  }
  co_return std::expected<void, std::string>{};
}

async::Task<void> delete_logged(std::string path, std::string api_key, std::string_view what, std::string_view event) {
  auto deleted = co_await delete_resource(std::move(path), std::move(api_key), what);
  if (!deleted) base::log::warn(kLogTarget, event, {{"error.type", "provider_cleanup_failed"}});
}

async::Task<void> cleanup_after_cancel(std::string api_key, std::string transcription_id, std::string file_id) {
  auto work = [](std::string key, std::string tid, std::string fid) -> async::Task<void> {
    if (!tid.empty()) {
      co_await delete_logged("/v1/transcriptions/" + tid, key, "delete transcription",
                             "failed_to_delete_soniox_transcription");
    }
    if (!fid.empty()) co_await delete_logged("/v1/files/" + fid, key, "delete file", "failed_to_delete_soniox_file");
  };
  auto bounded = co_await async::timeout(kCleanupLimit, work(std::move(api_key), std::move(transcription_id),
                                                             std::move(file_id)));
  if (!bounded) base::log::warn(kLogTarget, "provider_cleanup_timed_out", {{"error.type", "provider_cleanup_failed"}});
}

// Left at the provider until disarmed: when the owning task is cancelled, the destructor starts a
// detached deletion.
class CleanupGuard {
 public:
  explicit CleanupGuard(std::string api_key) : api_key_(std::move(api_key)) {}
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;
  ~CleanupGuard() {
    if (transcription_id.empty() && file_id.empty()) return;
    try {
      async::spawn(cleanup_after_cancel(api_key_, transcription_id, file_id)).detach();
    } catch (...) {
      // No runtime any more: nothing can be sent.
    }
  }
  std::string transcription_id;
  std::string file_id;

 private:
  std::string api_key_;
};

async::Task<std::expected<std::string, SttClientError>> upload_file(const std::filesystem::path& file,
                                                                    const std::string& api_key) {
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(tessarin_client::audio_processing_error("failed to open file: " + part.error().message));
  const std::string name = file.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) part->file_name = "audio.wav";
  http::MultipartForm form;
  form.add_file("file", std::move(*part));
  auto r = request(http::Method::post, "/v1/files", api_key);
  std::move(form).attach_to(r);
  auto reply = co_await http::send_checked(std::move(r));
  if (!reply) co_return std::unexpected(SttClientError{SttClientError::Kind::Http, reply.error().error.to_string()});
  if (!reply->success()) {
    co_return std::unexpected(SttClientError::unexpected_status(static_cast<std::uint16_t>(reply->status),
                                                                reply->error_text()));
  }
  auto parsed = tessarin_client::read_provider_json<FileUploadResponse>(reply->body);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return std::move(parsed->id);
}

async::Task<std::expected<BatchResponse, SttClientError>> poll_and_fetch(const std::string& api_key,
                                                                        const std::string& id) {
  for (std::size_t attempt = 0;; ++attempt) {
    if (attempt >= kPollAttempts) co_return std::unexpected(failure("transcription timed out after 3600 seconds", false));
    auto status = co_await job_request<StatusResponse>(
        request(http::Method::get, "/v1/transcriptions/" + id, api_key),
        {"poll transcription failed: ", "poll transcription: ", "failed to parse status response: "});
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (status->status == "completed") break;
    if (status->status == "queued" || status->status == "processing") {
      co_await async::sleep(kPollInterval);
      continue;
    }
    if (status->status == "error") {
      co_return std::unexpected(failure("transcription failed: " + status->error_message.value_or("unknown error"), false));
    }
    co_return std::unexpected(failure("unexpected transcription status: " + status->status, false));
  }
  base::log::info(kLogTarget, "soniox_transcription_completed");
  auto transcript = co_await job_request<TranscriptResponse>(
      request(http::Method::get, "/v1/transcriptions/" + id + "/transcript", api_key),
      {"fetch transcript failed: ", "fetch transcript: ", "failed to parse transcript response: "});
  if (!transcript) co_return std::unexpected(std::move(transcript.error()));
  base::log::info(kLogTarget, "transcript fetched successfully");
  co_return soniox_transcript_to_batch(*transcript);
}

// The job with the guard of its caller (so a cancelled call still cleans up).
async::Task<std::expected<BatchResponse, SttClientError>> run_job(const std::string& api_key, const ListenParams& params,
                                                                  const std::string& file_id, CleanupGuard& guard) {
  auto create = request(http::Method::post, "/v1/transcriptions", api_key);
  create.headers.push_back({"Content-Type", "application/json"});
  create.body = create_transcription_body(params, file_id);
  auto created = co_await job_request<CreateTranscriptionResponse>(
      std::move(create), {"request failed: ", "", "failed to parse response: "});
  if (!created) co_return std::unexpected(std::move(created.error()));
  if (created->id.empty()) co_return std::unexpected(failure("missing transcription id", false));
  guard.transcription_id = created->id;
  base::log::info(kLogTarget, "soniox_transcription_created");
  auto outcome = co_await poll_and_fetch(api_key, created->id);
  // The guard keeps the id until the deletion has run: a cancel that ends the poll or the deletion
  // itself still leaves the guard to delete it.
  co_await delete_logged("/v1/transcriptions/" + created->id, api_key, "delete transcription",
                         "failed_to_delete_soniox_transcription");
  guard.transcription_id.clear();
  co_return outcome;
}

// A provider's texts (an error body, a job's error message) never bring the key back to the caller.
std::expected<BatchResponse, SttClientError> without_key(std::expected<BatchResponse, SttClientError> outcome,
                                                         const std::string& api_key) {
  if (!outcome) {
    const std::string secrets[] = {api_key};
    outcome.error().message = ws_client::redact_secrets(outcome.error().message, secrets);
    outcome.error().body = ws_client::redact_secrets(outcome.error().body, secrets);
  }
  return outcome;
}

}  // namespace

std::string api_base() {
  std::lock_guard lock(base_mutex);
  return base_store();
}

void set_api_base(std::string base) {
  std::lock_guard lock(base_mutex);
  base_store() = std::move(base);
}

std::string create_transcription_body(const ListenParams& params, std::string_view file_id) {
  nlohmann::json body = nlohmann::json::object();
  body["model"] = kModel;
  body["file_id"] = file_id;
  body["enable_speaker_diarization"] = true;
  body["enable_language_identification"] = true;
  if (!params.languages.empty()) {
    auto hints = nlohmann::json::array();
    for (const auto& l : params.languages) hints.push_back(tessarin_interface::language_iso639_1_code(l.iso639));
    body["language_hints"] = std::move(hints);
  }
  if (!params.keywords.empty()) body["context"] = {{"terms", params.keywords}};
  return body.dump();  // nlohmann's object keeps its keys in ascending order
}

async::Task<std::expected<BatchResponse, SttClientError>> soniox_run_transcription(std::string api_key,
                                                                                   ListenParams params,
                                                                                   std::string file_id) {
  CleanupGuard guard(api_key);
  auto outcome = co_await run_job(api_key, params, file_id, guard);
  co_return without_key(std::move(outcome), api_key);
}

async::Task<std::expected<BatchResponse, SttClientError>> soniox_transcribe_file(std::filesystem::path file,
                                                                                 std::string api_key,
                                                                                 ListenParams params) {
  base::log::info(kLogTarget, "uploading_file_to_soniox");
  auto file_id = co_await upload_file(file, api_key);
  if (!file_id) {
    std::expected<BatchResponse, SttClientError> failed = std::unexpected(std::move(file_id.error()));
    co_return without_key(std::move(failed), api_key);
  }
  base::log::info(kLogTarget, "soniox_file_uploaded");
  CleanupGuard guard(api_key);
  guard.file_id = *file_id;
  auto outcome = co_await run_job(api_key, params, *file_id, guard);
  co_await delete_logged("/v1/files/" + *file_id, api_key, "delete file", "failed_to_delete_soniox_file");
  guard.file_id.clear();
  co_return without_key(std::move(outcome), api_key);
}

}  // namespace soniox
