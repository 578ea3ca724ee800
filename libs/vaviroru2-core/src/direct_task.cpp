#include "vaviroru2-core/direct_task.hpp"

#include <async/clock.hpp>
#include <async/span.hpp>
#include <base/log.hpp>
#include <soniox/client.hpp>
#include <tessarin-client/adapter/aquavoice/batch.hpp>
#include <tessarin-client/adapter/argmax/batch.hpp>
#include <tessarin-client/adapter/assemblyai/batch.hpp>
#include <tessarin-client/adapter/azure_speech/batch.hpp>
#include <tessarin-client/adapter/cartesia_batch.hpp>
#include <tessarin-client/adapter/cohere_batch.hpp>
#include <tessarin-client/adapter/compatible_batch.hpp>
#include <tessarin-client/adapter/corvane.hpp>
#include <tessarin-client/adapter/deepgram_batch.hpp>
#include <tessarin-client/adapter/elevenlabs/batch.hpp>
#include <tessarin-client/adapter/fireworks/batch.hpp>
#include <tessarin-client/adapter/gladia/batch_transcribe.hpp>
#include <tessarin-client/adapter/google_cloud/batch.hpp>
#include <tessarin-client/adapter/google_generative_ai/batch.hpp>
#include <tessarin-client/adapter/meta/batch.hpp>
#include <tessarin-client/adapter/mistral/batch.hpp>
#include <tessarin-client/adapter/openai/batch_transcribe.hpp>
#include <tessarin-client/adapter/openrouter_batch.hpp>
#include <tessarin-client/adapter/revai/batch_transcribe.hpp>
#include <tessarin-client/adapter/pyannote/batch_transcribe.hpp>
#include <tessarin-client/adapter/smallestai/batch.hpp>
#include <tessarin-client/adapter/speechmatics/batch_transcribe.hpp>
#include <tessarin-client/adapter/wisprflow/batch.hpp>
#include <tessarin-client/adapter/xai_batch.hpp>

namespace vaviroru2_core {

using tessarin_client::AdapterKind;
using tessarin_client::BatchClient;
using tessarin_client::SttClientError;
using namespace tessarin_interface;

namespace {

using FileOutcome = std::expected<BatchResponse, SttClientError>;

constexpr std::uint32_t kMostRetries = 3;
// A limit that cannot be added to the clock counts as none: thirty years.
constexpr async::Duration kNoLimit = std::chrono::seconds(946'080'000);

// Soniox always calls its own host (libs/soniox's API base setting): the client's base plays no part.
async::Task<FileOutcome> soniox_transcribe(std::string, std::string api_key, ListenParams params,
                                           std::filesystem::path file) {
  auto request = soniox::soniox_transcribe_file(std::move(file), std::move(api_key), std::move(params));
  co_return co_await std::move(request);
}

DirectProvider row(AdapterKind kind, tessarin_client::BatchTranscribeFile request) {
  return {tessarin_client::adapter_kind_as_str(kind), {tessarin_client::batch_provider_id(kind), request}};
}
DirectProvider row(AdapterKind kind, tessarin_client::BatchAdapter adapter) {
  return {tessarin_client::adapter_kind_as_str(kind), adapter};
}

}  // namespace

std::optional<DirectProvider> direct_provider(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::cartesia: return row(kind, tessarin_client::cartesia_batch::cartesia_transcribe_file);
    case AdapterKind::soniox: return row(kind, soniox_transcribe);
    case AdapterKind::deepgram: return row(kind, tessarin_client::deepgram_batch::deepgram_transcribe_file);
    case AdapterKind::cohere: return row(kind, tessarin_client::cohere_batch::cohere_transcribe_file);
    case AdapterKind::xai: return row(kind, tessarin_client::xai_batch::xai_transcribe_file);
    case AdapterKind::corvane: return row(kind, tessarin_client::corvane::corvane_transcribe_file);
    case AdapterKind::argmax: return row(kind, tessarin_client::argmax::argmax_transcribe_file);
    case AdapterKind::openrouter: return row(kind, tessarin_client::openrouter_batch::kOpenRouterBatch);
    case AdapterKind::siliconflow: return row(kind, tessarin_client::compatible_batch::kSiliconFlowBatch);
    case AdapterKind::zai: return row(kind, tessarin_client::compatible_batch::kZaiBatch);
    case AdapterKind::aws_transcribe: return row(kind, tessarin_client::compatible_batch::kAwsTranscribeBatch);
    case AdapterKind::groq: return row(kind, tessarin_client::compatible_batch::kGroqBatch);
    case AdapterKind::together: return row(kind, tessarin_client::compatible_batch::kTogetherBatch);
    case AdapterKind::openai: return row(kind, tessarin_client::openai::openai_transcribe_file);
    case AdapterKind::fireworks: return row(kind, tessarin_client::fireworks::fireworks_transcribe_file);
    case AdapterKind::assemblyai: return row(kind, tessarin_client::assemblyai::assemblyai_transcribe_file);
    case AdapterKind::elevenlabs: return row(kind, tessarin_client::elevenlabs::elevenlabs_transcribe_file);
    case AdapterKind::aquavoice: return row(kind, tessarin_client::aquavoice::aquavoice_transcribe_file);
    case AdapterKind::wisprflow: return row(kind, tessarin_client::wisprflow::wisprflow_transcribe_file);
    case AdapterKind::google_generative_ai:
      return row(kind, tessarin_client::google_generative_ai::google_generative_ai_batch_transcribe);
    case AdapterKind::google_cloud: return row(kind, tessarin_client::google_cloud::google_cloud_batch_transcribe);
    case AdapterKind::azure_speech: return row(kind, tessarin_client::azure_speech::azure_speech_batch_transcribe);
    case AdapterKind::meta: return row(kind, tessarin_client::meta::meta_batch_transcribe);
    case AdapterKind::smallestai: return row(kind, tessarin_client::smallestai::smallestai_batch_transcribe);
    case AdapterKind::mistral: return row(kind, tessarin_client::mistral::mistral_batch_transcribe);
    case AdapterKind::speechmatics: return row(kind, tessarin_client::speechmatics::speechmatics_transcribe_file);
    case AdapterKind::gladia: return row(kind, tessarin_client::gladia::batch::gladia_transcribe_file);
    case AdapterKind::revai: return row(kind, tessarin_client::revai::revai_transcribe_file);
    case AdapterKind::pyannote: return row(kind, tessarin_client::pyannote::pyannote_transcribe_file);
    default: return std::nullopt;
  }
}

async::Task<FileOutcome> transcribe_with_rate_limit_retry(const BatchClient& client, const std::string& file_path) {
  std::uint32_t retries = 0;
  for (;;) {
    auto attempt = client.transcribe_file(file_path);
    auto outcome = co_await std::move(attempt);
    if (outcome || retries >= kMostRetries) co_return outcome;
    const auto wait = batch_rate_limit_retry_delay(outcome.error(), retries);
    if (!wait) co_return outcome;
    ++retries;
    base::log::warn(kDirectLogTarget, "batch transcription rate limited, retrying",
                    {{"attempt", retries},
                     {"delay_seconds", static_cast<std::uint64_t>(
                                           std::chrono::duration_cast<std::chrono::seconds>(*wait).count())}});
    co_await async::sleep(*wait);
  }
}

async::Task<DirectTaskOutcome> transcribe_with_timeout(const DirectProvider& provider, std::string session_id,
                                                       ListenParams params, const std::string& file_path,
                                                       const std::string& api_base, const std::string& api_key,
                                                       async::Duration limit) {
  tessarin_client::BatchClientBuilder settings{api_base, api_key, std::move(params)};
  auto client = tessarin_client::build_batch_client(provider.adapter, std::move(settings));
  // A base is always given here, so the builder never refuses.
  base::log::debug(kDirectLogTarget, "transcribing file");
  const auto whole_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  const auto now = async::Clock::global().now();
  const bool representable = limit <= kNoLimit && now.time_since_epoch() <= async::TimePoint::max().time_since_epoch() - limit;
  auto request = transcribe_with_rate_limit_retry(*client, file_path);
  auto timed = async::timeout(representable ? limit : kNoLimit, std::move(request));
  auto outcome = co_await std::move(timed);
  if (!outcome) {
    base::log::error(kDirectLogTarget, "batch transcription timed out", {{"timeout_seconds", whole_seconds}});
    co_return std::unexpected(BatchRunError::timed_out(std::string(provider.provider_id), whole_seconds));
  }
  if (!*outcome) {
    const auto raw = outcome->error().debug_string();
    auto user = classify_batch_error_message(raw, provider.provider_id);
    report_batch_operation_failure("direct_batch_transcription", raw);
    co_return std::unexpected(
        BatchRunError::with_message(BatchRunError::Kind::DirectRequestFailed, std::string(provider.provider_id), std::move(user)));
  }
  base::log::info(kDirectLogTarget, "batch transcription completed");
  co_return DirectTaskOutput{std::move(session_id), std::move(**outcome), false};
}

async::Task<DirectTaskOutcome> run_direct_provider_task(const DirectProvider& provider, DirectBatchRequest request,
                                                        ListenParams params, async::Duration limit) {
  // The span records no id: the session id only goes on to the success record.
  auto transcription = transcribe_with_timeout(provider, std::move(request.session_id), std::move(params),
                                               request.file_path, request.api_base, request.api_key, limit);
  auto in_session = async::in_span(batch_session_span(), std::move(transcription));
  co_return co_await std::move(in_session);
}

}  // namespace vaviroru2_core
