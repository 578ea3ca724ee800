#include "tessarin-client/adapter/google_generative_ai/batch.hpp"

#include "base/utf8.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/provider_values.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client::google_generative_ai {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kModelsPrefix = "models/";
constexpr std::string_view kInteractions = "/interactions";

// The first of the names the object has, whatever its value.
const nlohmann::json* first_member(const nlohmann::json& object, std::initializer_list<const char*> names) {
  if (!object.is_object()) return nullptr;
  for (const char* name : names) {
    if (auto it = object.find(name); it != object.end()) return &*it;
  }
  return nullptr;
}

std::optional<std::uint64_t> speaker_of(const nlohmann::json* label) {
  if (!label || !label->is_string()) return std::nullopt;
  return parse_speaker_number(label->get_ref<const std::string&>());
}

void collect_parts(const nlohmann::json& value, const char* member, std::vector<const nlohmann::json*>& parts) {
  const auto it = value.find(member);
  if (it == value.end() || !it->is_array()) return;
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    if (auto content = element.find("content"); content != element.end() && content->is_array()) {
      for (const auto& part : *content) parts.push_back(&part);
    } else if (element.contains("text") || element.contains("type")) {
      parts.push_back(&element);
    }
  }
}

}  // namespace

std::string google_generative_ai_batch_model(const std::optional<std::string>& model) {
  if (!model || model->empty() || *model == "auto" || *model == "cloud") return std::string(kDefaultBatchModel);
  std::string_view id = *model;
  if (id.starts_with(kModelsPrefix)) id.remove_prefix(kModelsPrefix.size());
  if (id.find("transcribe-live") != std::string_view::npos) return std::string(kDefaultBatchModel);
  return std::string(id);
}

std::expected<std::string, SttClientError> google_generative_ai_batch_url(std::string_view api_base) {
  std::optional<Url> url;
  if (api_base.empty()) {
    url = parse_url(provider_hosts()->gemini_default_base);
    if (!url) throw std::logic_error("invalid_default_google_generative_ai_api_base");
  } else {
    auto given = parse_url_with_reason(api_base);
    if (!given) return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, "invalid api_base: " + given.error()});
    url = std::move(*given);
  }
  std::string path(url->encoded_path());
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (!trimmed.ends_with(kInteractions)) url->set_encoded_path(trimmed + std::string(kInteractions));
  url->remove_query();
  return std::string(url->buffer());
}

nlohmann::json google_generative_ai_transcription_config(const ListenParams& params) {
  nlohmann::json config = {
      {"mode", {{"type", "verbatim"}, {"diarization_mode", "speaker"}, {"timestamp_granularities", {"word"}}}}};
  if (auto codes = requested_language_codes(params.languages); !codes.empty()) config["language_codes"] = codes;
  return config;
}

BatchResponse google_generative_ai_parse_batch_response(const nlohmann::json& value) {
  std::vector<const nlohmann::json*> parts;
  if (value.is_object()) {
    collect_parts(value, "steps", parts);
    collect_parts(value, "outputs", parts);
  }
  if (parts.empty()) {
    static const auto pointer = nlohmann::json::json_pointer("/candidates/0/content/parts");
    const nlohmann::json* candidate = nullptr;
    if (value.is_object()) {
      try {
        candidate = &value.at(pointer);
      } catch (const nlohmann::json::exception&) {
        candidate = nullptr;
      }
    }
    if (candidate && candidate->is_array()) {
      for (const auto& part : *candidate) parts.push_back(&part);
    }
  }

  std::vector<std::string> pieces;
  std::vector<BatchWord> words;
  for (const auto* part : parts) {
    if (!part->is_object()) continue;
    const auto text_it = part->find("text");
    const std::string_view text = text_it != part->end() && text_it->is_string()
                                      ? base::trim_unicode_white_space(text_it->get_ref<const std::string&>())
                                      : std::string_view();
    if (!text.empty()) pieces.emplace_back(text);
    bool annotated = false;
    if (auto annotations = part->find("annotations"); annotations != part->end() && annotations->is_array()) {
      for (const auto& annotation : *annotations) {
        if (!annotation.is_object()) continue;
        const auto type = annotation.find("type");
        if (type == annotation.end() || *type != "word_info") continue;
        const auto* word = first_member(annotation, {"text", "word"});
        if (!word || !word->is_string() || word->get_ref<const std::string&>().empty()) continue;
        const auto* start_value = first_member(annotation, {"start_offset", "startOffset"});
        const double start = start_value ? parse_offset_seconds(*start_value) : 0.0;
        const auto* end_value = first_member(annotation, {"end_offset", "endOffset"});
        const double end = end_value ? parse_offset_seconds(*end_value) : start;
        const auto& text_of_word = word->get_ref<const std::string&>();
        words.push_back(BatchWord{text_of_word, start, end, 1.0, 0,
                                  speaker_of(first_member(annotation, {"speaker", "speakerLabel", "speaker_label"})),
                                  text_of_word});
        annotated = true;
      }
    }
    if (!text.empty() && !annotated) {
      std::optional<std::uint64_t> speaker;
      if (const auto* transcription = first_member(*part, {"audioTranscription", "audio_transcription"})) {
        speaker = speaker_of(first_member(*transcription, {"speakerLabel", "speaker_label"}));
      }
      words.push_back(BatchWord{std::string(text), 0, 0, 1.0, 0, speaker, std::string(text)});
    }
  }
  std::string transcript;
  for (const auto& piece : pieces) {
    if (!transcript.empty()) transcript += ' ';
    transcript += piece;
  }
  BatchResponse response;
  response.metadata = {{"provider", "google_generative_ai"}};
  response.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(transcript), 1.0, std::move(words)}}});
  return response;
}

}  // namespace tessarin_client::google_generative_ai
