#pragma once
// The speech-to-text providers: every path names its provider by an AdapterKind, derived from the
// configured base URL (endpoints.hpp). CloudProvider lists the outside services with a known
// service domain, default socket URL and default authentication header.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessarin_client {

enum class AdapterKind : std::uint8_t {
  wisprflow, aquavoice, cartesia, argmax, soniox, fireworks, deepgram, assemblyai, openai,
  openrouter, siliconflow, zai, gladia, elevenlabs, dashscope, mistral, meta, pyannote, cohere,
  aws_transcribe, azure_speech, google_cloud, google_generative_ai, groq, revai, speechmatics,
  together, xai, nari, smallestai, corvane,
};
inline constexpr std::size_t kAdapterKindCount = 31;

enum class CloudProvider : std::uint8_t {
  aquavoice, cartesia, deepgram, assemblyai, soniox, fireworks, openai, gladia, elevenlabs,
  dashscope, mistral, meta, pyannote, cohere, aws_transcribe, azure_speech, google_cloud,
  google_generative_ai, groq, revai, speechmatics, together, xai, nari, smallestai,
};
inline constexpr std::size_t kCloudProviderCount = 25;

// The lower-case id ("deepgram", "google_generative_ai", "corvane"); the only text form of a kind.
std::string_view adapter_kind_as_str(AdapterKind kind);
std::string_view cloud_provider_as_str(CloudProvider provider);

// The provider's name as the product shows it to users ("Deepgram", "AssemblyAI", "Google Cloud").
std::string_view adapter_kind_display_name(AdapterKind kind);
// The same for a kind's id ("deepgram"); none for a text that is no kind's id.
std::optional<std::string_view> provider_display_name(std::string_view id);

// The kind with the same id.
AdapterKind to_adapter_kind(CloudProvider provider);
// The cloud provider with the same id, none for the six kinds without one.
std::optional<CloudProvider> to_cloud_provider(AdapterKind kind);

// Whether the provider has a live streaming client (13 kinds are batch only).
bool is_live_capable(AdapterKind kind);

// Every kind and every cloud provider, in declaration order.
const std::array<AdapterKind, kAdapterKindCount>& all_adapter_kinds();
const std::array<CloudProvider, kCloudProviderCount>& all_cloud_providers();

}  // namespace tessarin_client
