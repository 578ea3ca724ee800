#include "tessarin-client/adapter/openrouter_batch.hpp"

#include "base/utf8.hpp"

namespace tessarin_client::openrouter_batch {

using namespace tessarin_interface;

std::optional<OpenRouterOptions> openrouter_provider_options(std::string_view model, const ListenParams& params) {
  if (model == "deepgram/nova-3") return OpenRouterOptions{{{"deepgram", {{"diarize", true}}}}, true};
  if (model == "x-ai/grok-stt-1.0" && (params.num_speakers || params.min_speakers || params.max_speakers))
    return OpenRouterOptions{{{"xai", {{"diarize", true}}}}, true};
  if (model == "openai/gpt-transcribe" && !params.keywords.empty())
    return OpenRouterOptions{{{"openai", {{"keywords", params.keywords}}}}, false};
  if (model == "microsoft/mai-transcribe-2")
    return OpenRouterOptions{{{"azure", {{"diarization", {{"enabled", true}}}}}}, true};
  return std::nullopt;
}

std::string openrouter_audio_format(const std::filesystem::path& file) {
  // A name that starts with a dot and has no other has no extension; "a." has an empty one.
  const std::string extension = file.filename().extension().string();
  if (extension.empty() || !base::is_valid_utf8(extension)) return "wav";
  return extension.substr(1);
}

std::string openrouter_json_body(std::string_view model, std::string_view audio_base64, std::string_view format,
                                 const OpenRouterOptions& options, const ListenParams& params) {
  nlohmann::ordered_json body;
  body["model"] = model;
  body["input_audio"] = {{"data", audio_base64}, {"format", format}};
  body["provider"] = {{"options", options.options}};
  if (options.verbose) {
    body["response_format"] = "verbose_json";
    body["timestamp_granularities"] = {"segment", "word"};
  }
  if (!params.languages.empty()) body["language"] = language_iso639_1_code(params.languages.front().iso639);
  return body.dump();
}

}  // namespace tessarin_client::openrouter_batch
