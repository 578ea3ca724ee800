#include "vaviroru2-core/route.hpp"

#include <base/panic.hpp>
#include <json/json.hpp>
#include <tessarin-client/endpoints.hpp>
#include <tessarin-client/language_support.hpp>

namespace vaviroru2_core {

using tessarin_client::AdapterKind;

std::string_view batch_provider_id(BatchProvider provider) {
  // The JSON form is the id; "dalmeric" only reads.
  static const auto kIds = [] {
    std::array<std::string, 34> ids;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ids[i] = json::to_value(static_cast<BatchProvider>(i)).get<std::string>();
    }
    return ids;
  }();
  return kIds.at(static_cast<std::size_t>(provider));
}

std::optional<AdapterKind> batch_provider_adapter_kind(BatchProvider provider) {
  using P = BatchProvider;
  switch (provider) {
    case P::whispercpp:
    case P::dashscope:
    case P::am:
    case P::sorvel:
    case P::applespeech: return std::nullopt;
    default: break;
  }
  const auto id = batch_provider_id(provider);
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(AdapterKind::corvane); ++i) {
    const auto kind = static_cast<AdapterKind>(i);
    if (tessarin_client::adapter_kind_as_str(kind) == id) return kind;
  }
  base::panic("all non-special BatchProvider variants have an AdapterKind mapping");
}

tessarin_interface::ListenParams batch_listen_params(const BatchRunParams& params, std::uint32_t sample_rate,
                                                     std::uint8_t channels) {
  tessarin_interface::ListenParams listen;
  listen.model = params.model;
  listen.channels = channels;
  listen.sample_rate = sample_rate;
  listen.languages = params.languages;
  listen.keywords = params.keywords;
  listen.num_speakers = params.num_speakers;
  listen.min_speakers = params.min_speakers;
  listen.max_speakers = params.max_speakers;
  return listen;
}

AdapterKind am_adapter_kind(const BatchRunParams& params) {
  return tessarin_client::adapter_kind_from_host(params.base_url);
}

bool adapter_supports_progressive(AdapterKind kind, const std::optional<std::string>& model) {
  if (kind == AdapterKind::argmax) return true;
  return kind == AdapterKind::openai && tessarin_client::model_is_default_or_supported(model);
}

BatchRoute batch_route(const BatchRunParams& params, const tessarin_interface::ListenParams& listen) {
  using P = BatchProvider;
  using K = BatchRoute::Kind;
  switch (params.provider) {
    case P::whispercpp: return {K::streamed};
    case P::openai:
      if (tessarin_client::model_is_default_or_supported(listen.model)) return {K::streamed};
      return {K::direct, AdapterKind::openai};
    case P::dashscope:
      return {K::refused, AdapterKind::dashscope,
              BatchRunError::with_provider(BatchRunError::Kind::BatchCapabilityUnsupported, "dashscope")};
    case P::am: {
      const auto kind = am_adapter_kind(params);
      if (adapter_supports_progressive(kind, listen.model)) return {K::streamed};
      return {K::direct, kind};
    }
    case P::sorvel: return {K::sorvel};
    case P::applespeech: return {K::apple_speech};
    default: return {K::direct, *batch_provider_adapter_kind(params.provider)};
  }
}

std::expected<ProgressiveEngine, BatchRunError> resolve_progressive_engine(
    const BatchRunParams& params, const tessarin_interface::ListenParams& listen) {
  if (params.provider == BatchProvider::whispercpp) return ProgressiveEngine::whispercpp;
  const bool streamable = tessarin_client::model_is_default_or_supported(listen.model);
  if (params.provider == BatchProvider::openai && streamable) return ProgressiveEngine::openai;
  const auto kind = tessarin_client::adapter_kind_from_host(params.base_url);
  if (kind == AdapterKind::argmax) return ProgressiveEngine::argmax;
  if (kind == AdapterKind::openai && streamable) return ProgressiveEngine::openai;
  const std::string id(tessarin_client::adapter_kind_as_str(kind));
  if (kind == AdapterKind::dashscope) {
    return std::unexpected(BatchRunError::with_provider(BatchRunError::Kind::BatchCapabilityUnsupported, id));
  }
  return std::unexpected(BatchRunError::with_provider(BatchRunError::Kind::ProgressiveBatchUnsupported, id));
}

}  // namespace vaviroru2_core
