#include "tessarin-client/adapter/google_generative_ai/live.hpp"

#include <limits>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "json/json.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_values.hpp"
#include "tessarin-client/adapter/single_response.hpp"

namespace tessarin_client::google_generative_ai {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::google_generative_ai::live";
constexpr std::string_view kModelsPrefix = "models/";

std::string_view without_models_prefix(std::string_view model) {
  if (model.size() > kModelsPrefix.size() && model.starts_with(kModelsPrefix)) model.remove_prefix(kModelsPrefix.size());
  return model;
}

// The first of two spellings the object has, whatever its value; the second only when the first is absent.
const nlohmann::json* member(const nlohmann::json& object, const char* first, const char* second) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(first); it != object.end()) return &*it;
  if (auto it = object.find(second); it != object.end()) return &*it;
  return nullptr;
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Url GeminiLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params, std::uint8_t) const {
  return google_generative_ai_build_ws_url(tagged_base, params);
}

async::Task<std::optional<Url>> GeminiLiveAdapter::build_ws_url_with_api_key(std::string tagged_base,
                                                                             ListenParams params, std::uint8_t,
                                                                             std::optional<std::string> api_key) const {
  co_return google_generative_ai_build_ws_url_with_api_key(tagged_base, params, api_key);
}

std::string google_generative_ai_live_model(const std::optional<std::string>& model) {
  if (!model || model->empty() || *model == "auto" || *model == "cloud") return std::string(kDefaultLiveModel);
  const std::string_view id = without_models_prefix(*model);
  if (id.find("transcribe-live") != std::string_view::npos) return std::string(id);
  return std::string(kDefaultLiveModel);
}

ws_client::Message google_generative_ai_initial_message(const ListenParams& params) {
  const std::string live_model = google_generative_ai_live_model(params.model);
  const std::string_view id = without_models_prefix(live_model);
  const std::string model = id.starts_with(kModelsPrefix) ? std::string(id) : std::string(kModelsPrefix) + std::string(id);

  nlohmann::json transcription = nlohmann::json::object();
  if (auto codes = requested_language_codes(params.languages); !codes.empty()) transcription["languageCodes"] = codes;
  if (!params.keywords.empty()) transcription["customVocabulary"] = params.keywords;
  nlohmann::json setup = {
      {"model", model},
      {"generationConfig", {{"responseModalities", nlohmann::json::array({"TEXT"})}}},
      {"inputAudioTranscription", std::move(transcription)},
  };
  return ws_client::Message::text(compact({{"setup", std::move(setup)}}));
}

ws_client::Message google_generative_ai_audio_message(const std::shared_ptr<const std::string>& chunk) {
  nlohmann::json frame = {
      {"realtimeInput", {{"audio", {{"data", base64_encode(chunk ? *chunk : std::string())},
                                    {"mimeType", "audio/pcm;rate=16000"}}}}}};
  return ws_client::Message::text(compact(frame));
}

std::vector<StreamWord> google_generative_ai_live_words(std::string_view trimmed_text, double start, double end,
                                                        std::optional<std::int32_t> speaker) {
  std::vector<StreamWord> words;
  for (const auto token : base::unicode_white_space_tokens(trimmed_text)) {
    words.push_back(StreamWord{std::string(token), start, end, 1.0, speaker, std::string(token), std::nullopt});
  }
  return words;
}

std::optional<StreamResponse> google_generative_ai_transcription_response(const nlohmann::json* transcription,
                                                                          bool is_final) {
  if (!transcription || !transcription->is_object()) return std::nullopt;
  const auto text_it = transcription->find("text");
  const std::string_view text = text_it != transcription->end() && text_it->is_string()
                                    ? std::string_view(text_it->get_ref<const std::string&>())
                                    : std::string_view();
  const std::string_view trimmed = base::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;

  std::optional<std::int32_t> speaker;
  if (const auto* label = member(*transcription, "speakerLabel", "speaker_label"); label && label->is_string()) {
    const auto number = parse_speaker_number(label->get_ref<const std::string&>());
    if (number && *number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      speaker = static_cast<std::int32_t>(*number);
    }
  }
  const auto* start_value = member(*transcription, "startOffset", "start_offset");
  const double start = start_value ? parse_offset_seconds(*start_value) : 0.0;
  const auto* end_value = member(*transcription, "endOffset", "end_offset");
  const double end = end_value ? parse_offset_seconds(*end_value) : start;
  bool from_finalize = false;
  if (is_final) {
    const auto finished = transcription->find("finished");
    from_finalize = finished != transcription->end() && finished->is_boolean() && finished->get<bool>();
  }

  TranscriptResponse result;
  result.start = start;
  const double span = span_seconds(start, end);
  result.duration = span < 0 ? 0.0 : span;
  result.is_final = is_final;
  result.speech_final = is_final;
  result.from_finalize = from_finalize;
  result.channel.alternatives.push_back(StreamAlternatives{
      std::string(trimmed), google_generative_ai_live_words(trimmed, start, end, speaker), 1.0, {}});
  result.metadata = stream_metadata_default();
  result.channel_index = {0, 1};
  return StreamResponse(std::move(result));
}

std::vector<StreamResponse> google_generative_ai_parse_response(std::string_view text) {
  auto frame = json::from_text<nlohmann::json>(text);
  if (!frame) {
    base::log::warn(kLogTarget, "google_generative_ai_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  const auto& value = *frame;
  if (value.is_object()) {
    if (const auto error = value.find("error"); error != value.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        std::optional<std::int32_t> code;
        const auto code_it = error->find("code");
        if (code_it != error->end() && code_it->is_number_integer()) {
          const bool fits = code_it->is_number_unsigned()
                                ? code_it->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                                : code_it->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                      code_it->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
          if (fits) code = static_cast<std::int32_t>(code_it->get<std::int64_t>());
        }
        return {ErrorResponse{code, message->get<std::string>(), "google_generative_ai"}};
      }
    }
  }
  const auto* content = member(value, "serverContent", "server_content");
  if (!content || !content->is_object()) return {};
  if (auto final_result = google_generative_ai_transcription_response(
          member(*content, "inputTranscription", "input_transcription"), true)) {
    return single_response(std::move(*final_result));
  }
  if (auto interim = google_generative_ai_transcription_response(
          member(*content, "interimInputTranscription", "interim_input_transcription"), false)) {
    return single_response(std::move(*interim));
  }
  return {};
}

}  // namespace tessarin_client::google_generative_ai
