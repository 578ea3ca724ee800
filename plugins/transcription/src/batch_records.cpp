#include "transcription-plugin/batch_records.hpp"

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

}  // namespace transcription_plugin
