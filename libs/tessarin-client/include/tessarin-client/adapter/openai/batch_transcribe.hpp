#pragma once
// OpenAI's file transcription request: the options a model family takes, the multipart form in its
// fixed field order, the endpoint URL, and the streamed request whose server-sent events are read
// as batch stream events.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/multipart.hpp"
#include "tessarin-client/batch_event_stream.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/language_support.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::openai {

struct ServerVad {
  std::optional<std::uint32_t> prefix_padding_ms;
  std::optional<std::uint32_t> silence_duration_ms;
  std::optional<float> threshold;
};
struct AutoChunking {};
using ChunkingStrategy = std::variant<AutoChunking, ServerVad>;

struct WhisperShape {
  std::optional<std::string> prompt;
  std::optional<std::string> response_format;  // json, text, srt, verbose_json, vtt
  std::vector<std::string> timestamp_granularities;
};
struct GptShape {
  std::string model;
  std::vector<std::string> include;
  std::optional<std::string> prompt;
  bool json_response = false;
  std::optional<bool> stream;
};
struct DiarizeShape {
  std::optional<std::string> response_format;  // json, text, diarized_json
  std::optional<bool> stream;
};

struct OpenAiTranscriptionOptions {
  std::vector<std::string> keywords;
  std::vector<std::string> known_speaker_names;
  std::vector<std::string> known_speaker_references;
  std::optional<std::string> language;
  std::vector<std::string> languages;
  std::optional<float> temperature;
  std::optional<ChunkingStrategy> chunking_strategy;
  std::variant<WhisperShape, GptShape, DiarizeShape> shape;
};

// Reads the model, languages and keywords. No model, "auto", "cloud" and unknown ids take the
// gpt-transcribe form, the only one that sends every language and the keywords.
OpenAiTranscriptionOptions openai_transcription_options(const tessarin_interface::ListenParams& params, bool verbose,
                                                        bool stream);

// "file" first, then the options in their fixed order; fails only when the chunking strategy
// cannot be encoded.
std::expected<http::MultipartForm, std::string> openai_transcription_form(http::FilePart file,
                                                                          OpenAiTranscriptionOptions options);

// The base (or OpenAI's own ".../v1" when empty) with "audio/transcriptions" appended; a base that
// does not parse is `AudioProcessing` "invalid api_base: ...".
std::expected<std::string, SttClientError> openai_batch_url(std::string_view api_base);

// Sends the file with streaming on and gives the events of the reply as they arrive. A status
// outside 200-299 is `UnexpectedStatus` with at most 64 KiB of the body; a request that cannot be
// sent is `Http`. The connect limit and body cap of libs/http apply.
async::Task<std::expected<BatchEventStreamPtr, SttClientError>> openai_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);
// The same with the file part given (a file still being written goes out as it grows).
async::Task<std::expected<BatchEventStreamPtr, SttClientError>> openai_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, http::FilePart file);

// Sends the file once (verbose options, no streaming) and converts the whole answer: diarized,
// verbose or plain, in that order. A reply that is none of them is `Http`.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> openai_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::openai
