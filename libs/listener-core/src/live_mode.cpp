#include "listener-core/root/live_mode.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include <tessarin-client/endpoints.hpp>
#include <tessarin-client/language_support.hpp>
#include <transcribe-sorvel/response.hpp>
#include <transcribe-speechanalyzer/response.hpp>

namespace listener_core {

namespace {

using tessarin_client::AdapterKind;
namespace tsv = transcribe_sorvel;

bool names_model(std::string_view id, std::initializer_list<tsv::SorvelModel> models) {
  const auto parsed = tsv::sorvel_model_from_id(id);
  return parsed && std::find(models.begin(), models.end(), *parsed) != models.end();
}

}  // namespace

bool is_on_device_model(std::string_view model) { return tsv::sorvel_model_from_id(model).has_value(); }

bool is_on_device_streaming_model(std::string_view model) {
  return names_model(model, {tsv::SorvelModel::parakeet_streaming});
}
bool is_on_device_parakeet_model(std::string_view model) {
  return names_model(model, {tsv::SorvelModel::parakeet_streaming, tsv::SorvelModel::parakeet_batch});
}

bool is_local_base_url(std::string_view base_url) {
  return tsv::is_sorvel_base_url(base_url) || tsv::is_loopback_http_url(base_url);
}

bool session_live_transcription_supported(TranscriptionMode requested, std::string_view base_url,
                                          std::string_view model, const std::vector<Language>& languages) {
  if (requested == TranscriptionMode::batch) return false;
  if (is_on_device_model(model) && is_local_base_url(base_url)) return false;
  if (tsv::is_sorvel_base_url(base_url) || transcribe_speechanalyzer::is_apple_speech_base_url(base_url)) return false;
  const auto kind = tessarin_client::adapter_kind_from_host(base_url);
  switch (kind) {
    case AdapterKind::aquavoice: case AdapterKind::argmax: case AdapterKind::openrouter:
    case AdapterKind::siliconflow: case AdapterKind::zai: case AdapterKind::pyannote: case AdapterKind::cohere:
    case AdapterKind::aws_transcribe: case AdapterKind::azure_speech: case AdapterKind::google_cloud:
    case AdapterKind::groq: case AdapterKind::revai: case AdapterKind::speechmatics: case AdapterKind::together:
      return false;
    case AdapterKind::openai:
      if (model != "gpt-live-transcribe") return false;
      break;
    case AdapterKind::google_generative_ai: {
      auto name = model;
      if (name.starts_with("models/")) name.remove_prefix(7);
      if (name.find("transcribe-live") == std::string_view::npos) return false;
      break;
    }
    default:
      break;
  }
  const std::optional<std::string> model_text{std::string(model)};
  return tessarin_client::live_languages_supported(kind, languages, model_text);
}

TranscriptionMode effective_transcription_mode(const SessionParams& params, bool listener_available) {
  if (!listener_available) return TranscriptionMode::batch;
  return session_live_transcription_supported(params.transcription_mode, params.base_url, params.model,
                                              params.languages)
             ? TranscriptionMode::live
             : TranscriptionMode::batch;
}

}  // namespace listener_core
