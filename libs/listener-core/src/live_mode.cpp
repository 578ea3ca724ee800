#include "listener-core/root/live_mode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <tessarin-client/endpoints.hpp>
#include <tessarin-client/language_support.hpp>
#include <tessarin-client/url.hpp>

namespace listener_core {

namespace {

using tessarin_client::AdapterKind;

struct OnDeviceModel {
  std::string_view id;
  std::array<std::string_view, 2> repositories;  // empty entries unused
};

constexpr std::array<OnDeviceModel, 5> kOnDeviceModels{{
    {"sorvel-parakeet-streaming", {"Parakeet-EOU-120M-CoreML-INT8", ""}},
    {"sorvel-parakeet-batch", {"Parakeet-TDT-v3-CoreML-INT8-30s", "Parakeet-TDT-v3-CoreML-INT8"}},
    {"sorvel-omnilingual", {"Omnilingual-ASR-CTC-300M-CoreML-INT8-10s", ""}},
    {"sorvel-qwen3-small", {"Qwen3-ASR-0.6B-MLX-4bit", ""}},
    {"sorvel-qwen3-large", {"Qwen3-ASR-1.7B-MLX-8bit", ""}},
}};

// A repository id is "<publisher>/<repository name>".
bool names(const OnDeviceModel& entry, std::string_view model) {
  if (model == entry.id) return true;
  const auto slash = model.find('/');
  if (slash == std::string_view::npos || slash == 0 || model.find('/', slash + 1) != std::string_view::npos) return false;
  const auto repository = model.substr(slash + 1);
  return std::any_of(entry.repositories.begin(), entry.repositories.end(),
                     [&](std::string_view r) { return !r.empty() && r == repository; });
}

std::string_view trim_white(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

}  // namespace

std::string_view without_trailing_slashes(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

bool is_on_device_model(std::string_view model) {
  return std::any_of(kOnDeviceModels.begin(), kOnDeviceModels.end(), [&](const auto& e) { return names(e, model); });
}

bool is_on_device_streaming_model(std::string_view model) { return names(kOnDeviceModels[0], model); }
bool is_on_device_parakeet_model(std::string_view model) {
  return names(kOnDeviceModels[0], model) || names(kOnDeviceModels[1], model);
}

bool is_local_base_url(std::string_view base_url) {
  if (without_trailing_slashes(base_url) == "sorvel://local") return true;
  const auto trimmed = trim_white(base_url);
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) return false;
  const auto url = tessarin_client::parse_url(trimmed);
  return url && is_loopback_host(tessarin_client::url_host(*url));
}

bool session_live_transcription_supported(TranscriptionMode requested, std::string_view base_url,
                                          std::string_view model, const std::vector<Language>& languages) {
  if (requested == TranscriptionMode::batch) return false;
  if (is_on_device_model(model) && is_local_base_url(base_url)) return false;
  const auto bare = without_trailing_slashes(base_url);
  if (bare == "sorvel://local" || bare == "apple-speech://local") return false;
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
