#include "transcription-plugin/batch_records.hpp"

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

namespace {

std::string_view without_padding(std::string_view url) {
  const auto first = url.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  url = url.substr(first, url.find_last_not_of(" \t\r\n") - first + 1);
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace

bool batch_base_url_allowed(const nlohmann::json& settings, BatchProvider provider, std::string_view base_url) {
  const std::string_view given = without_padding(base_url);
  if (given.empty()) return true;
  const std::string id = nlohmann::json::parse(json::to_text(provider)).get<std::string>();
  const nlohmann::json* value = &settings;
  for (const std::string& name : {std::string("ai"), std::string("stt_base_urls"), id}) {
    if (!value->is_object()) return false;
    auto found = value->find(name);
    if (found == value->end()) return false;
    value = &*found;
  }
  return value->is_string() && without_padding(value->get_ref<const std::string&>()) == given;
}

}  // namespace transcription_plugin
