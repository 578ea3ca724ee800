// libFuzzer entry: arbitrary bytes through what the speech-to-text adapters read from providers: live
// frames (Deepgram classic and Flux, Cartesia, the house cloud, xAI, ElevenLabs, Wispr Flow), session acknowledgements,
// Retry-After values, batch response bodies and the provider message families (OpenAI realtime and
// streamed transcription, AssemblyAI, DashScope, Gladia, Mistral, ElevenLabs, Meta), the answers of
// OpenAI-compatible endpoints and OpenAI's streamed transcription body, the live parsers of Gemini,
// Mistral, Nari and Meta (one adapter each for the whole run, so their state meets its bounds), the
// file answers of Gemini, Google Cloud, Azure, Meta, Smallest AI and Mistral, the job bodies of
// Gladia, Speechmatics and pyannote (read, and the finished ones mapped), OpenAI's file answers, Fireworks'
// messages and file answers, DashScope's task events, AssemblyAI's and ElevenLabs' file answers, Rev AI's transcript,
// Smallest AI's realtime messages and live parser, and stored speaker hints. The first byte
// picks the reader, the rest is the input. Besides crashes, leaks and undefined behaviour it checks
// that every response a reader makes and every message it reads writes text that reads back equal,
// that an error's position lies inside the input, and that a Retry-After value stays within 1..30
// seconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../../json/fuzz/fuzz_checks.hpp"
#include "quiet_log.hpp"
#include "tessarin-client/adapter/assemblyai/streaming_messages.hpp"
#include "tessarin-client/adapter/cartesia.hpp"
#include "tessarin-client/adapter/cartesia_batch.hpp"
#include "tessarin-client/adapter/corvane.hpp"
#include "tessarin-client/adapter/deepgram_batch.hpp"
#include "tessarin-client/adapter/deepgram_flux.hpp"
#include "tessarin-client/adapter/deepgram_live.hpp"
#include "tessarin-client/adapter/dashscope/realtime_events.hpp"
#include "tessarin-client/adapter/elevenlabs/live.hpp"
#include "tessarin-client/adapter/dashscope/task_events.hpp"
#include "tessarin-client/adapter/fireworks/messages.hpp"
#include "tessarin-client/adapter/openai/transcription_response.hpp"
#include "tessarin-client/adapter/assemblyai/batch.hpp"
#include "tessarin-client/adapter/elevenlabs/batch.hpp"
#include "tessarin-client/adapter/elevenlabs/realtime_messages.hpp"
#include "tessarin-client/adapter/gladia/batch_records.hpp"
#include "tessarin-client/adapter/gladia/live_messages.hpp"
#include "tessarin-client/adapter/meta/realtime_events.hpp"
#include "tessarin-client/adapter/mistral/realtime_events.hpp"
#include "tessarin-client/adapter/openai/realtime_events.hpp"
#include "tessarin-client/adapter/openai/transcription_stream.hpp"
#include "tessarin-client/adapter/azure_speech/batch.hpp"
#include "tessarin-client/adapter/google_cloud/batch.hpp"
#include "tessarin-client/adapter/google_generative_ai/batch.hpp"
#include "tessarin-client/adapter/google_generative_ai/live.hpp"
#include "tessarin-client/adapter/meta/batch.hpp"
#include "tessarin-client/adapter/meta/live.hpp"
#include "tessarin-client/adapter/mistral/batch.hpp"
#include "tessarin-client/adapter/mistral/live.hpp"
#include "tessarin-client/adapter/nari/live.hpp"
#include "tessarin-client/adapter/smallestai/batch.hpp"
#include "tessarin-client/adapter/smallestai/live.hpp"
#include "tessarin-client/adapter/smallestai/live_messages.hpp"
#include "tessarin-client/adapter/xai_batch.hpp"
#include "tessarin-client/adapter/wisprflow.hpp"
#include "tessarin-client/adapter/xai_live.hpp"
#include "tessarin-client/adapter/openai/batch_stream.hpp"
#include "tessarin-client/adapter/revai/batch_records.hpp"
#include "tessarin-client/adapter/speechmatics/batch_records.hpp"
#include "tessarin-client/adapter/pyannote/batch_records.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/compatible_records.hpp"
#include "tessarin-client/adapter/compatible_batch.hpp"
#include "tessarin-client/provider_records.hpp"
#include "ws-client/error.hpp"
#include "ws-client/session_ack.hpp"

namespace {

namespace tc = tessarin_client;
using fuzz_checks::check_writes_back;
using fuzz_checks::read_and_round_trip;

void check(bool condition) {
  if (!condition) std::abort();
}

void frames(const std::vector<tessarin_interface::StreamResponse>& responses) {
  for (const auto& response : responses) check_writes_back(response);
}

template <class Record, class Convert>
void batch(std::string_view body, Convert convert) {
  if (auto record = tc::read_provider_json<Record>(body)) check_writes_back(convert(std::move(*record)));
}

template <class Record>
void record(std::string_view body) {
  (void)tc::read_provider_json<Record>(body);
}

void xai_frames(std::string_view text) {
  static const auto mono = std::make_shared<tc::xai_live::XaiLiveAdapter>();
  static const auto stereo = [] {
    auto adapter = std::make_shared<tc::xai_live::XaiLiveAdapter>();
    tessarin_interface::ListenParams params;
    params.channels = 2;
    (void)adapter->build_ws_url("ws://127.0.0.1:1/", params, 2);
    return adapter;
  }();
  frames(mono->parse_response(text));
  frames(stereo->parse_response(text));
}

void stateful_frames(std::string_view text) {
  static const tc::mistral::MistralLiveAdapter mistral;
  static const tc::nari::NariLiveAdapter nari;
  static const tc::meta::MetaLiveAdapter meta;
  frames(tc::google_generative_ai::google_generative_ai_parse_response(text));
  frames(mistral.parse_response(text));
  frames(nari.parse_response(text));
  frames(meta.parse_response(text));
}

void file_answers(std::string_view text) {
  batch<tc::google_cloud::GoogleCloudResponse>(text, [](tc::google_cloud::GoogleCloudResponse response) {
    return tc::google_cloud::google_cloud_batch_response(std::move(response.results));
  });
  batch<tc::azure_speech::AzureSpeechResponse>(text, tc::azure_speech::azure_speech_batch_response);
  batch<tc::meta::MetaBatchResponse>(text, tc::meta::meta_batch_to_response);
  batch<tc::smallestai::SmallestBatchResponse>(text, tc::smallestai::smallestai_batch_to_response);
  batch<tc::mistral::MistralBatchResponse>(text, tc::mistral::mistral_batch_to_response);
  batch<nlohmann::json>(text, [](const nlohmann::json& value) {
    return tc::google_generative_ai::google_generative_ai_parse_batch_response(value);
  });
}

// Wispr Flow's answers over a stream that has sent one second of audio.
void wisprflow_frames(std::string_view text) {
  static tc::wisprflow::State* stream = [] {
    auto* state = new tc::wisprflow::State();
    (void)tc::wisprflow::wisprflow_audio_message(*state, std::string(32000, '\1'));
    return state;
  }();
  frames(tc::wisprflow::wisprflow_parse_response(*stream, text));
}

void session_acks(std::string_view text) {
  (void)ws_client::check_session_ack(text, "type", "session.configured");
  (void)ws_client::check_session_ack(text, "/header/event", "task-started");
  (void)ws_client::check_session_ack(text, "status", "auth");
}

// OpenAI's streamed transcription body cut in two at every tenth byte: progress stays within 0..0.99
// and never falls, whatever the bytes.
void openai_batch_body(std::string_view text) {
  for (std::size_t cut = 0; cut <= text.size(); cut += 1 + text.size() / 10) {
    tc::openai::OpenAiBatchEventReader reader;
    double last = 0;
    auto items = reader.feed(text.substr(0, cut));
    for (auto& item : reader.feed(text.substr(cut))) items.push_back(std::move(item));
    for (auto& item : reader.finish()) items.push_back(std::move(item));
    for (const auto& item : items) {
      if (!item) continue;
      if (const auto* progress = std::get_if<tessarin_interface::batch_stream_event::Progress>(&*item)) {
        check(progress->percentage >= last && progress->percentage <= 0.99);
        last = progress->percentage;
      }
    }
  }
}

void retry_after(std::string_view text) {
  const auto seconds = ws_client::parse_retry_after({{"retry-after", std::string(text)}});
  check(!seconds || (*seconds >= 1 && *seconds <= 30));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<std::uint8_t>(data[0] - '0') % 31) {  // the seeds start with "0" to "N"
    case 0: frames(tc::deepgram_live::deepgram_parse_response(text)); break;
    case 1: frames(tc::deepgram_flux::deepgram_flux_parse_response(text)); break;
    case 2: frames(tc::cartesia::cartesia_parse_response(text)); break;
    case 3: frames(tc::corvane::corvane_parse_response(text)); break;
    case 4: xai_frames(text); break;
    case 5: session_acks(text); break;
    case 6: retry_after(text); break;
    case 7:
      batch<tc::deepgram_batch::DeepgramBatchResponse>(text, tc::deepgram_batch::deepgram_batch_to_batch_response);
      break;
    case 8: batch<tc::xai_batch::XaiBatchResponse>(text, tc::xai_batch::xai_convert_response); break;
    case 9:
      batch<tc::cartesia_batch::CartesiaTranscriptionResponse>(text, tc::cartesia_batch::cartesia_convert_response);
      break;
    case 10:
      if (auto response = tc::read_batch_response(text)) check_writes_back(*response);
      break;
    case 11:
      record<tc::SpeechmaticsAlternative>(text);
      record<tc::StoredWord>(text);
      record<tc::SmallestBatchUtterance>(text);
      record<tc::Utterance>(text);
      record<tc::TranscriptResponse>(text);
      record<tc::GoogleCloudAlternative>(text);
      record<tc::RevJob>(text);
      break;
    case 12: read_and_round_trip<tc::openai::ServerEvent>(text); break;
    case 13: read_and_round_trip<tc::openai::TranscriptionStreamEvent>(text); break;
    case 14: read_and_round_trip<tc::assemblyai::AssemblyAIMessage>(text); break;
    case 15: read_and_round_trip<tc::dashscope::DashScopeEvent>(text); break;
    case 16: read_and_round_trip<tc::gladia::GladiaMessage>(text); break;
    case 17: read_and_round_trip<tc::mistral::MistralEvent>(text); break;
    case 18: read_and_round_trip<tc::elevenlabs::ElevenLabsMessage>(text); break;
    case 19: read_and_round_trip<tc::meta::Event>(text); break;
    case 20:
      batch<tc::CompatibleResponse>(text, [](tc::CompatibleResponse response) {
        return tc::compatible_batch::compatible_response_to_batch(std::move(response), "groq");
      });
      break;
    case 21: openai_batch_body(text); break;
    case 22: stateful_frames(text); break;
    case 23: file_answers(text); break;
    case 24:
      frames(tc::elevenlabs::elevenlabs_parse_response(text));
      wisprflow_frames(text);
      break;
    case 25:
      record<tc::gladia::batch::UploadResponse>(text);
      record<tc::gladia::batch::InitResponse>(text);
      batch<tc::gladia::batch::TranscriptResponse>(text, tc::gladia::batch::gladia_to_batch_response);
      record<tc::speechmatics::SpeechmaticsJobResponse>(text);
      batch<tc::speechmatics::SpeechmaticsTranscript>(text, tc::speechmatics::speechmatics_to_batch_response);
      if (auto job = tc::read_provider_json<tc::speechmatics::SpeechmaticsJob>(text); job && job->json_v2) {
        check_writes_back(tc::speechmatics::speechmatics_to_batch_response(std::move(*job->json_v2)));
      }
      break;
    case 26:  // OpenAI's file answer shapes, Fireworks' messages and file answer
      if (auto answer = tc::openai::read_create_transcription_response(text)) {
        check_writes_back(tc::openai::openai_transcription_to_batch_response(std::move(*answer)));
      }
      (void)tc::fireworks::decode_fireworks_message(text);
      (void)tc::fireworks::decode_fireworks_batch_response(text);
      break;
    case 27:  // DashScope's task events, AssemblyAI's and ElevenLabs' file answers
      (void)tc::dashscope::decode_task_event(text);
      batch<tc::TranscriptResponse>(text, tc::assemblyai::assemblyai_batch_response);
      batch<tc::elevenlabs::ElevenLabsBatchResponse>(text, tc::elevenlabs::elevenlabs_batch_response);
      break;
    case 28:  // Rev AI's transcript
      if (auto transcript = tc::revai::revai_parse_transcript(text)) {
        check_writes_back(tc::revai::revai_to_batch_response(std::move(*transcript)));
      }
      break;
    case 29:  // pyannote's replies; a succeeded job mapped
      record<tc::pyannote::MediaResponse>(text);
      read_and_round_trip<tc::pyannote::JobCreated>(text);
      read_and_round_trip<tc::pyannote::JobResponse>(text);
      batch<tc::pyannote::JobResponse>(text, tc::pyannote::pyannote_to_batch_response);
      break;
    case 30:  // Smallest AI's realtime messages and its live parser, stored speaker hints
      read_and_round_trip<tc::smallestai::SmallestRealtimeMessage>(text);
      frames(tc::smallestai::smallestai_parse_response(text));
      read_and_round_trip<std::vector<tc::StoredHint>>(text);
      break;
  }
  return 0;
}
