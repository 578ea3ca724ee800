// OpenAI's streamed file transcription request.
#include "tessarin-client/adapter/openai/batch_transcribe.hpp"

#include <charconv>
#include <deque>

#include "base/panic.hpp"
#include "http/checked.hpp"
#include "http/reply_stream.hpp"
#include "tessarin-client/adapter/openai/batch_stream.hpp"
#include "tessarin-client/adapter/openai/transcription_response.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/reply_event_stream.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client::openai {

using namespace tessarin_interface;
using K = OpenAiTranscriptionModelKind;

namespace {

std::string_view gpt_model_id(K kind) {
  switch (kind) {
    case K::gpt_4o_transcribe: return "gpt-4o-transcribe";
    case K::gpt_4o_mini_transcribe: return "gpt-4o-mini-transcribe";
    case K::gpt_4o_mini_transcribe_dated: return "gpt-4o-mini-transcribe-2025-12-15";
    default: return "gpt-transcribe";
  }
}

std::string float_text(float value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string chunking_text(const ChunkingStrategy& strategy) {
  if (std::holds_alternative<AutoChunking>(strategy)) return "auto";
  const auto& vad = std::get<ServerVad>(strategy);
  std::string text = R"({"type":"server_vad")";
  if (vad.prefix_padding_ms) text += ",\"prefix_padding_ms\":" + std::to_string(*vad.prefix_padding_ms);
  if (vad.silence_duration_ms) text += ",\"silence_duration_ms\":" + std::to_string(*vad.silence_duration_ms);
  if (vad.threshold) text += ",\"threshold\":" + float_text(*vad.threshold);
  return text + "}";
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

OpenAiTranscriptionOptions openai_transcription_options(const ListenParams& params, bool verbose, bool stream) {
  K kind = K::gpt_transcribe;
  if (params.model && *params.model != "cloud" && *params.model != "auto") {
    kind = openai_transcribe_model_kind(*params.model);
    if (kind == K::other) kind = K::gpt_transcribe;
  }
  OpenAiTranscriptionOptions options;
  switch (kind) {
    case K::whisper_1: {
      WhisperShape whisper;
      if (verbose) {
        whisper.response_format = "verbose_json";
        whisper.timestamp_granularities = {"word"};
      }
      options.shape = std::move(whisper);
      break;
    }
    case K::gpt_4o_transcribe_diarize: {
      DiarizeShape diarize;
      if (verbose) diarize.response_format = "diarized_json";
      if (stream) diarize.stream = true;
      options.chunking_strategy = AutoChunking{};
      options.shape = std::move(diarize);
      break;
    }
    default: {
      GptShape gpt;
      gpt.model = std::string(gpt_model_id(kind));
      gpt.json_response = verbose;
      if (stream) gpt.stream = true;
      options.shape = std::move(gpt);
      break;
    }
  }
  if (kind == K::gpt_transcribe) {
    for (const auto& language : params.languages) options.languages.emplace_back(language_iso639_1_code(language.iso639));
    options.keywords = params.keywords;
  } else if (!params.languages.empty()) {
    options.language = std::string(language_iso639_1_code(params.languages.front().iso639));
  }
  return options;
}

std::expected<http::MultipartForm, std::string> openai_transcription_form(http::FilePart file,
                                                                          OpenAiTranscriptionOptions options) {
  http::MultipartForm form;
  form.add_file("file", std::move(file));
  std::string model = "whisper-1";
  if (const auto* gpt = std::get_if<GptShape>(&options.shape)) model = gpt->model;
  if (std::holds_alternative<DiarizeShape>(options.shape)) model = "gpt-4o-transcribe-diarize";
  form.add_text("model", model);
  if (options.chunking_strategy) form.add_text("chunking_strategy", chunking_text(*options.chunking_strategy));
  for (const auto& keyword : options.keywords) form.add_text("keywords[]", keyword);
  for (const auto& name : options.known_speaker_names) form.add_text("known_speaker_names[]", name);
  for (const auto& reference : options.known_speaker_references) form.add_text("known_speaker_references[]", reference);
  if (options.language) form.add_text("language", *options.language);
  for (const auto& language : options.languages) form.add_text("languages[]", language);
  if (options.temperature) form.add_text("temperature", float_text(*options.temperature));
  if (const auto* gpt = std::get_if<GptShape>(&options.shape)) {
    for (const auto& entry : gpt->include) form.add_text("include[]", entry);
    if (gpt->prompt) form.add_text("prompt", *gpt->prompt);
    if (gpt->json_response) form.add_text("response_format", "json");
    if (gpt->stream) form.add_text("stream", flag(*gpt->stream));
  } else if (const auto* diarize = std::get_if<DiarizeShape>(&options.shape)) {
    if (diarize->response_format) form.add_text("response_format", *diarize->response_format);
    if (diarize->stream) form.add_text("stream", flag(*diarize->stream));
  } else {
    const auto& whisper = std::get<WhisperShape>(options.shape);
    if (whisper.prompt) form.add_text("prompt", *whisper.prompt);
    if (whisper.response_format) form.add_text("response_format", *whisper.response_format);
    for (const auto& granularity : whisper.timestamp_granularities) form.add_text("timestamp_granularities[]", granularity);
  }
  return form;
}

std::expected<std::string, SttClientError> openai_batch_url(std::string_view api_base) {
  return provider_batch_url(api_base, CloudProvider::openai, "/v1", "audio/transcriptions");
}

async::Task<std::expected<BatchEventStreamPtr, SttClientError>> openai_batch_transcribe(std::string api_base,
                                                                                        std::string api_key,
                                                                                        ListenParams params,
                                                                                        std::filesystem::path file) {
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  auto sending = openai_batch_transcribe(std::move(api_base), std::move(api_key), std::move(params), std::move(*part));
  co_return co_await std::move(sending);
}

async::Task<std::expected<BatchEventStreamPtr, SttClientError>> openai_batch_transcribe(std::string api_base,
                                                                                        std::string api_key,
                                                                                        ListenParams params,
                                                                                        http::FilePart part) {
  auto form = openai_transcription_form(std::move(part), openai_transcription_options(params, false, true));
  if (!form) co_return std::unexpected(audio_processing_error(form.error()));
  auto url = openai_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));

  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  request.limits.idle_timeout = kBatchIdleTimeout;
  request.limits.max_response_bytes = http::kSuccessBodyLimit;  // the bound of every provider reply
  std::move(*form).attach_to(request);
  auto reply = co_await http::open_reply_stream(std::move(request));
  if (!reply) co_return std::unexpected(SttClientError{SttClientError::Kind::Http, reply.error().to_string()});
  const long status = reply->head().status;
  if (status < 200 || status > 299) {
    auto body = co_await read_reply_error_text(*reply);
    co_return std::unexpected(SttClientError::unexpected_status(static_cast<std::uint16_t>(status), std::move(body)));
  }
  co_return std::make_unique<ReplyEventStream<OpenAiBatchEventReader>>(std::move(*reply), OpenAiBatchEventReader{});
}

async::Task<std::expected<BatchResponse, SttClientError>> openai_transcribe_file(std::string api_base,
                                                                                 std::string api_key,
                                                                                 ListenParams params,
                                                                                 std::filesystem::path file) {
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  auto form = openai_transcription_form(std::move(*part), openai_transcription_options(params, true, false));
  if (!form) co_return std::unexpected(audio_processing_error(form.error()));
  auto url = openai_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  std::move(*form).attach_to(request);
  auto reply = transcribe_with<CreateTranscriptionResponse>(std::move(request), openai_transcription_to_batch_response);
  co_return co_await std::move(reply);
}

}  // namespace tessarin_client::openai
