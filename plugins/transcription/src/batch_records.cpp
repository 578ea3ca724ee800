#include "transcription-plugin/batch_records.hpp"

#include <destinations/destinations.hpp>
#include <json/write.hpp>
#include <tessarin-client/endpoints.hpp>
#include <tessarin-client/language_support.hpp>

namespace transcription_plugin {

std::optional<async::Duration> batch_inactivity_timeout(const TranscriptionParams& params) {
  bool watched = false;
  switch (params.provider) {
    case BatchProvider::whispercpp: watched = true; break;
    case BatchProvider::openai: watched = tessarin_client::model_is_default_or_supported(params.model); break;
    case BatchProvider::am: {
      const auto kind = tessarin_client::adapter_kind_from_host(params.base_url);
      watched = kind == tessarin_client::AdapterKind::argmax ||
                (kind == tessarin_client::AdapterKind::openai && tessarin_client::model_is_default_or_supported(params.model));
      break;
    }
    default: break;
  }
  if (!watched) return std::nullopt;
  return std::chrono::seconds(60);
}

bool batch_run_outlives_stop(BatchProvider provider) {
  return provider == BatchProvider::sorvel || provider == BatchProvider::applespeech;
}

bool batch_base_url_allowed(const nlohmann::json& settings, BatchProvider provider, std::string_view base_url) {
  const std::string id = nlohmann::json::parse(json::to_text(provider)).get<std::string>();
  return !destinations::stt_address_refusal(settings, id, base_url);
}

}  // namespace transcription_plugin
