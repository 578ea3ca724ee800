#pragma once
// The batch providers, the two ways a batch run reaches its provider and the codes a failed run
// reports. Their JSON forms are what the front end sends and receives.
#include <embedding/assignment.hpp>
#include <json/schema.hpp>
#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/batch_stream.hpp>
#include <tessarin-interface/language.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaviroru2_core {

// 34 providers; "dalmeric" is a second id of `corvane`.
enum class BatchProvider {
  argmax,
  whispercpp,
  deepgram,
  soniox,
  assemblyai,
  fireworks,
  openai,
  openrouter,
  siliconflow,
  zai,
  gladia,
  elevenlabs,
  pyannote,
  dashscope,
  mistral,
  meta,
  corvane,
  am,
  sorvel,
  applespeech,
  aquavoice,
  cartesia,
  cohere,
  aws_transcribe,
  azure_speech,
  google_cloud,
  google_generative_ai,
  groq,
  revai,
  speechmatics,
  together,
  xai,
  smallestai,
  wisprflow,
};
constexpr auto json_schema(json::tag<BatchProvider>) {
  using P = BatchProvider;
  return json::string_enum<P>({{"argmax", P::argmax},
                               {"whispercpp", P::whispercpp},
                               {"deepgram", P::deepgram},
                               {"soniox", P::soniox},
                               {"assemblyai", P::assemblyai},
                               {"fireworks", P::fireworks},
                               {"openai", P::openai},
                               {"openrouter", P::openrouter},
                               {"siliconflow", P::siliconflow},
                               {"zai", P::zai},
                               {"gladia", P::gladia},
                               {"elevenlabs", P::elevenlabs},
                               {"pyannote", P::pyannote},
                               {"dashscope", P::dashscope},
                               {"mistral", P::mistral},
                               {"meta", P::meta},
                               {"corvane", P::corvane},
                               {"dalmeric", P::corvane},
                               {"am", P::am},
                               {"sorvel", P::sorvel},
                               {"applespeech", P::applespeech},
                               {"aquavoice", P::aquavoice},
                               {"cartesia", P::cartesia},
                               {"cohere", P::cohere},
                               {"aws_transcribe", P::aws_transcribe},
                               {"azure_speech", P::azure_speech},
                               {"google_cloud", P::google_cloud},
                               {"google_generative_ai", P::google_generative_ai},
                               {"groq", P::groq},
                               {"revai", P::revai},
                               {"speechmatics", P::speechmatics},
                               {"together", P::together},
                               {"xai", P::xai},
                               {"smallestai", P::smallestai},
                               {"wisprflow", P::wisprflow}});
}

// transcription-event's failure codes.
enum class BatchErrorCode {
  unknown,
  timed_out,
  audio_metadata_join_failed,
  audio_metadata_read_failed,
  batch_capability_unsupported,
  direct_batch_unsupported,
  progressive_batch_unsupported,
  direct_request_failed,
  progressive_actor_spawn_failed,
  progressive_start_cancelled,
  progressive_stopped_without_completion_signal,
  progressive_finished_without_status,
  progressive_start_failed,
  progressive_stream_error,
  progressive_stream_timeout,
};
constexpr auto json_schema(json::tag<BatchErrorCode>) {
  using C = BatchErrorCode;
  return json::string_enum<C>({{"unknown", C::unknown},
                               {"timed_out", C::timed_out},
                               {"audio_metadata_join_failed", C::audio_metadata_join_failed},
                               {"audio_metadata_read_failed", C::audio_metadata_read_failed},
                               {"batch_capability_unsupported", C::batch_capability_unsupported},
                               {"direct_batch_unsupported", C::direct_batch_unsupported},
                               {"progressive_batch_unsupported", C::progressive_batch_unsupported},
                               {"direct_request_failed", C::direct_request_failed},
                               {"progressive_actor_spawn_failed", C::progressive_actor_spawn_failed},
                               {"progressive_start_cancelled", C::progressive_start_cancelled},
                               {"progressive_stopped_without_completion_signal",
                                C::progressive_stopped_without_completion_signal},
                               {"progressive_finished_without_status", C::progressive_finished_without_status},
                               {"progressive_start_failed", C::progressive_start_failed},
                               {"progressive_stream_error", C::progressive_stream_error},
                               {"progressive_stream_timeout", C::progressive_stream_timeout}});
}

enum class BatchRunMode { direct, streamed };
constexpr auto json_schema(json::tag<BatchRunMode>) {
  return json::string_enum<BatchRunMode>({{"direct", BatchRunMode::direct}, {"streamed", BatchRunMode::streamed}});
}

// One known speaker a run may recognise: their name and a voice embedding of them.
using SpeakerProfile = embedding::SpeakerProfile;

// Everything one batch run is asked to do. The run takes it over whole.
struct BatchRunParams {
  std::string session_id;
  std::string file_path;
  std::string base_url;
  std::string api_key;
  BatchProvider provider = BatchProvider::argmax;
  std::optional<std::string> model;
  std::vector<tessarin_interface::Language> languages;
  std::vector<std::string> keywords;
  std::optional<std::uint32_t> num_speakers;
  std::optional<std::uint32_t> min_speakers;
  std::optional<std::uint32_t> max_speakers;
  std::vector<SpeakerProfile> speakers;  // empty when none are known
};

// Where a run reports progress and learns it was cancelled. The plugin implements it; both calls
// may come from any thread at any time, and neither may block.
class BatchProgressSink {
 public:
  virtual ~BatchProgressSink() = default;
  // `run` is the run's session id.
  virtual void emit(std::string_view run, const tessarin_interface::BatchStreamEvent& event) = 0;
  virtual bool cancelled() const = 0;
};
// Each holder (the run, its actor, each blocking job) keeps its own reference.
using BatchProgressSinkRef = std::shared_ptr<BatchProgressSink>;

// What an on-device job gets: the run it reports for and its own reference to the sink.
struct LocalRunContext {
  std::string run;
  BatchProgressSinkRef sink;
  void emit(const tessarin_interface::BatchStreamEvent& event) const { sink->emit(run, event); }
  bool cancelled() const { return sink->cancelled(); }
};

// The streaming engine a streamed run drives; its name also names it in logs and errors.
enum class ProgressiveEngine : std::uint8_t { argmax = 0, openai = 1, whispercpp = 2 };
constexpr std::string_view progressive_engine_name(ProgressiveEngine engine) {
  switch (engine) {
    case ProgressiveEngine::argmax:
      return "argmax";
    case ProgressiveEngine::openai:
      return "openai";
    case ProgressiveEngine::whispercpp:
      return "whispercpp";
  }
  return "argmax";
}

// A run's success: the session it belongs to, its transcript and how it was reached.
struct BatchRunOutput {
  std::string session_id;
  tessarin_interface::BatchResponse response;
  BatchRunMode mode = BatchRunMode::direct;
};

}  // namespace vaviroru2_core
