#pragma once
// The batch providers, the two ways a batch run reaches its provider and the codes a failed run
// reports. Their JSON forms are what the front end sends and receives.
#include <json/schema.hpp>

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

}  // namespace vaviroru2_core
