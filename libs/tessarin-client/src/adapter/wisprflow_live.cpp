// Wispr Flow's receiving half: the auth frame and the answers as live results.
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "tessarin-client/adapter/wisprflow.hpp"

namespace tessarin_client::wisprflow {

using namespace tessarin_interface;

std::string wisprflow_initial_message(const std::optional<std::string>& api_key, const ListenParams& params) {
  nlohmann::json languages = nlohmann::json::array();
  for (const auto& language : params.languages) {
    languages.push_back(std::string(language_iso639_1_code(language.iso639)));
  }
  const nlohmann::json auth = {{"access_token", api_key.value_or("")},
                               {"context", {{"dictionary_context", params.keywords}}},
                               {"language", std::move(languages)},
                               {"type", "auth"}};
  return auth.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<StreamResponse> wisprflow_parse_response(State& state, std::string_view text) {
  auto parsed = json::from_text<nlohmann::json>(text);
  if (!parsed || !parsed->is_object()) return {};
  const auto& answer = *parsed;
  // The text under `key` of `object`, when `object` is an object and that member a text.
  auto string_in = [](const nlohmann::json* object, const char* key) -> const std::string* {
    if (!object || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it != object->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const auto body_it = answer.find("body");
  const nlohmann::json* body = body_it == answer.end() ? nullptr : &*body_it;
  const std::string* status = string_in(&answer, "status");
  const auto error = answer.find("error");
  if ((status && *status == "error") || (error != answer.end() && !error->is_null())) {
    return {ErrorResponse{std::nullopt, "Wispr Flow rejected the transcription session.", "wisprflow"}};
  }
  const std::string* body_text = string_in(body, "text");
  if (!status || *status != "text" || !body_text) return {};

  const auto final_it = answer.find("final");
  const bool final = final_it != answer.end() && final_it->is_boolean() && final_it->get<bool>();
  std::uint64_t samples = 0;
  {
    std::lock_guard lock(state.mutex);
    samples = state.samples_sent;
  }
  const double duration = static_cast<double>(samples) / 16000.0;
  StreamAlternatives alternative{*body_text, {}, 1.0, {}};
  if (!body_text->empty()) {
    alternative.words.push_back(StreamWord{*body_text, 0.0, duration, 1.0, std::nullopt, *body_text, std::nullopt});
  }
  if (const std::string* language = string_in(body, "detected_language")) alternative.languages.push_back(*language);
  TranscriptResponse r;
  r.start = 0.0;
  r.duration = duration;
  r.is_final = r.speech_final = r.from_finalize = final;
  r.channel.alternatives.push_back(std::move(alternative));
  r.metadata = stream_metadata_default();
  r.channel_index = {0, 1};
  return {std::move(r)};
}

}  // namespace tessarin_client::wisprflow
