#pragma once
// Which way a batch run reaches its provider: streamed through the progressive actor, one direct
// request per file, an on-device engine, or refused; and the listen parameters of a run.
#include "vaviroru2-core/errors.hpp"
#include "vaviroru2-core/run_records.hpp"

#include <tessarin-client/adapter_kind.hpp>
#include <tessarin-interface/listen_params.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vaviroru2_core {

std::string_view batch_provider_id(BatchProvider provider);

// The client adapter with the provider's id; none for whispercpp, dashscope, am, sorvel, applespeech.
std::optional<tessarin_client::AdapterKind> batch_provider_adapter_kind(BatchProvider provider);

// The run's request parameters: its model, languages, keywords and speaker counts, with the
// recording's own sample rate and channel count; never a custom query.
tessarin_interface::ListenParams batch_listen_params(const BatchRunParams& params, std::uint32_t sample_rate,
                                                     std::uint8_t channels);

// The adapter an "am" server speaks, told by its base URL.
tessarin_client::AdapterKind am_adapter_kind(const BatchRunParams& params);

// argmax always; openai for a model that may stream; nothing else.
bool adapter_supports_progressive(tessarin_client::AdapterKind kind, const std::optional<std::string>& model);

struct BatchRoute {
  enum class Kind : std::uint8_t { streamed, direct, sorvel, apple_speech, refused };
  Kind kind = Kind::direct;
  tessarin_client::AdapterKind adapter = tessarin_client::AdapterKind::argmax;  // direct
  BatchRunError refusal;                                                         // refused
};
BatchRoute batch_route(const BatchRunParams& params, const tessarin_interface::ListenParams& listen);

// The engine a streamed run drives, or why there is none.
std::expected<ProgressiveEngine, BatchRunError> resolve_progressive_engine(
    const BatchRunParams& params, const tessarin_interface::ListenParams& listen);

}  // namespace vaviroru2_core
