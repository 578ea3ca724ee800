// Provider frames per second through each family's reader, next to the StreamResponse reader on a
// frame of about the same size (an interim "Results" message of 12 words, about 1.3 KiB). Word
// lists grow, or a text is padded, until a frame reaches that size.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "tessarin-client/adapter/assemblyai/streaming_messages.hpp"
#include "tessarin-client/adapter/cartesia.hpp"
#include "tessarin-client/adapter/dashscope/realtime_events.hpp"
#include "tessarin-client/adapter/deepgram_flux.hpp"
#include "tessarin-client/adapter/elevenlabs/realtime_messages.hpp"
#include "tessarin-client/adapter/gladia/live_messages.hpp"
#include "tessarin-client/adapter/meta/realtime_events.hpp"
#include "tessarin-client/adapter/mistral/realtime_events.hpp"
#include "tessarin-client/adapter/openai/realtime_events.hpp"
#include "tessarin-client/adapter/openai/transcription_stream.hpp"
#include "tessarin-interface/stream.hpp"

namespace {

namespace tc = tessarin_client;

std::string reference_frame() {
  std::string text = R"({"type":"Results","channel_index":[0,1],"duration":2.48,"start":12.5,"is_final":false,)"
                     R"("speech_final":false,"from_finalize":false,"channel":{"alternatives":[{"transcript":")";
  for (int i = 0; i < 12; ++i) text += (i ? " word" : "word") + std::to_string(i);
  text += R"(","confidence":0.98,"words":[)";
  for (int i = 0; i < 12; ++i) {
    const double start = 12.5 + i * 0.2;
    text += (i ? "," : "") + std::string(R"({"word":"word)") + std::to_string(i) + R"(","start":)" +
            std::to_string(start) + R"(,"end":)" + std::to_string(start + 0.18) + R"(,"confidence":0.97})";
  }
  text += R"(]}]},"metadata":{"request_id":"7f0c2b9e-4c1a-4b8e-9d7e-2f5a1c3b4d6e","model_info":{"name":"2-general-nova",)"
          R"("version":"2024-01-09.29447","arch":"nova-3"},"model_uuid":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"}})";
  return text;
}

const std::size_t kTargetSize = reference_frame().size();

// head + item(0) + "," + item(1) ... + tail, with as many items as reach the target size.
std::string grown(const std::string& head, const std::function<std::string(int)>& item, const std::string& tail) {
  std::string text = head;
  for (int i = 0; text.size() + tail.size() < kTargetSize; ++i) text += (i ? "," : "") + item(i);
  return text + tail;
}
// head + a sentence of words + tail.
std::string padded(const std::string& head, const std::string& tail) {
  std::string text = head;
  for (int i = 0; text.size() + tail.size() < kTargetSize; ++i) text += (i ? " word" : "word") + std::to_string(i);
  return text + tail;
}

std::string timed(int i, const char* word_key, const char* extra) {
  return std::string("{\"") + word_key + "\":\"word" + std::to_string(i) + "\",\"start\":" +
         std::to_string(12.5 + i * 0.2) + ",\"end\":" + std::to_string(12.68 + i * 0.2) + extra + "}";
}

template <class Read>
void read_frames(benchmark::State& state, const std::string& frame, Read read) {
  for (auto _ : state) {
    auto message = read(frame);
    if (!message) state.SkipWithError(message.error().to_string().c_str());
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
  state.SetLabel(std::to_string(frame.size()) + " bytes");
}

void BM_StreamResponseReference(benchmark::State& state) {
  read_frames(state, reference_frame(), [](std::string_view t) { return json::from_text<tessarin_interface::StreamResponse>(t); });
}
void BM_OpenAiServerEventCompleted(benchmark::State& state) {
  read_frames(state,
              grown(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"event_1","item_id":"item_1","content_index":0,"transcript":"word0 word1 word2","usage":{"type":"tokens","input_tokens":120,"output_tokens":14,"total_tokens":134},"logprobs":[)",
                    [](int i) { return R"({"token":"word)" + std::to_string(i) + R"(","bytes":[119,111,114,100],"logprob":-0.0123})"; },
                    "]}"),
              tc::openai::read_server_event);
}
void BM_OpenAiTranscriptionDone(benchmark::State& state) {
  read_frames(state,
              grown(R"({"type":"transcript.text.done","text":"word0 word1","usage":{"type":"duration","seconds":12.5},"logprobs":[)",
                    [](int i) { return R"({"token":"word)" + std::to_string(i) + R"(","logprob":-0.0123})"; }, "]}"),
              tc::openai::read_transcription_stream_event);
}
void BM_AssemblyAITurn(benchmark::State& state) {
  read_frames(state,
              grown(R"({"type":"Turn","turn_order":3,"turn_is_formatted":false,"end_of_turn":false,"transcript":"word0 word1","end_of_turn_confidence":0.4,"words":[)",
                    [](int i) {
                      return R"({"text":"word)" + std::to_string(i) + R"(","start":)" + std::to_string(12500 + i * 200) +
                             R"(,"end":)" + std::to_string(12680 + i * 200) + R"(,"confidence":0.97,"word_is_final":true})";
                    },
                    "]}"),
              tc::assemblyai::read_assemblyai_message);
}
void BM_DashScopeText(benchmark::State& state) {
  read_frames(state,
              padded(R"({"type":"conversation.item.input_audio_transcription.text","event_id":"event_1","item_id":"item_1","content_index":0,"text":")",
                     R"("})"),
              tc::dashscope::read_dashscope_event);
}
void BM_DeepgramFluxTurnInfo(benchmark::State& state) {
  read_frames(state,
              grown(R"({"type":"TurnInfo","request_id":"7f0c2b9e","event":"Update","audio_window_start":12.5,"audio_window_end":14.9,"transcript":"word0 word1","end_of_turn_confidence":0.3,"words":[)",
                    [](int i) { return timed(i, "word", R"(,"confidence":0.97)"); }, "]}"),
              [](std::string_view t) { return json::from_text<tc::deepgram_flux::FluxMessage>(t); });
}
void BM_CartesiaTurnEnd(benchmark::State& state) {
  read_frames(state, padded(R"({"type":"turn.end","request_id":"7f0c2b9e","transcript":")", R"("})"),
              tc::cartesia::cartesia_event_from_text);
}
void BM_GladiaTranscript(benchmark::State& state) {
  read_frames(state,
              grown(R"({"type":"transcript","session_id":"7f0c2b9e","data":{"id":"00-0001","is_final":true,"utterance":{"text":"word0 word1","start":12.5,"end":14.9,"language":"en","channel":0,"words":[)",
                    [](int i) { return timed(i, "word", R"(,"confidence":0.97)"); }, "]}}}"),
              tc::gladia::read_gladia_message);
}
void BM_MistralSegment(benchmark::State& state) {
  read_frames(state,
              padded(R"({"type":"transcription.segment","start":12.5,"end":14.9,"speaker_id":"s0","text":")", R"("})"),
              tc::mistral::read_mistral_event);
}
void BM_ElevenLabsCommittedWithTimestamps(benchmark::State& state) {
  read_frames(state,
              grown(R"({"message_type":"committed_transcript_with_timestamps","text":"word0 word1","words":[)",
                    [](int i) { return timed(i, "text", R"(,"type":"word","speaker_id":"speaker_0")"); }, "]}"),
              tc::elevenlabs::read_elevenlabs_message);
}
void BM_MetaSpeechComplete(benchmark::State& state) {
  read_frames(state,
              padded(R"({"type":"speechComplete","turnId":"turn-17","audioProcessedMs":14900,"transcript":")", R"("})"),
              tc::meta::read_meta_event_frame);
}

BENCHMARK(BM_StreamResponseReference);
BENCHMARK(BM_OpenAiServerEventCompleted);
BENCHMARK(BM_OpenAiTranscriptionDone);
BENCHMARK(BM_AssemblyAITurn);
BENCHMARK(BM_DashScopeText);
BENCHMARK(BM_DeepgramFluxTurnInfo);
BENCHMARK(BM_CartesiaTurnEnd);
BENCHMARK(BM_GladiaTranscript);
BENCHMARK(BM_MistralSegment);
BENCHMARK(BM_ElevenLabsCommittedWithTimestamps);
BENCHMARK(BM_MetaSpeechComplete);

}  // namespace
