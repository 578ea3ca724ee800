#include "tessarin-client/adapter_kind.hpp"

#include <algorithm>

namespace tessarin_client {
namespace {

constexpr std::array<std::string_view, kAdapterKindCount> kKindIds = {
    "wisprflow", "aquavoice", "cartesia", "argmax", "soniox", "fireworks", "deepgram", "assemblyai",
    "openai", "openrouter", "siliconflow", "zai", "gladia", "elevenlabs", "dashscope", "mistral",
    "meta", "pyannote", "cohere", "aws_transcribe", "azure_speech", "google_cloud",
    "google_generative_ai", "groq", "revai", "speechmatics", "together", "xai", "nari",
    "smallestai", "corvane"};

constexpr std::array<std::string_view, kCloudProviderCount> kCloudIds = {
    "aquavoice", "cartesia", "deepgram", "assemblyai", "soniox", "fireworks", "openai",
    "gladia", "elevenlabs", "dashscope", "mistral", "meta", "pyannote", "cohere",
    "aws_transcribe", "azure_speech", "google_cloud", "google_generative_ai", "groq", "revai",
    "speechmatics", "together", "xai", "nari", "smallestai"};

constexpr std::array<std::string_view, kAdapterKindCount> kKindNames = {
    "Wispr Flow", "Aqua Voice", "Cartesia", "Argmax", "Soniox", "Fireworks", "Deepgram", "AssemblyAI",
    "OpenAI", "OpenRouter", "SiliconFlow", "Z.ai", "Gladia", "ElevenLabs", "DashScope", "Mistral",
    "Meta", "pyannote", "Cohere", "Amazon Transcribe", "Azure Speech", "Google Cloud",
    "Gemini", "Groq", "Rev AI", "Speechmatics", "Together", "xAI", "Nari",
    "Smallest AI", "Brevanto Cloud"};

template <class E, std::size_t N>
constexpr std::array<E, N> enumerate() {
  std::array<E, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<E>(i);
  return out;
}

}  // namespace

std::string_view adapter_kind_as_str(AdapterKind kind) { return kKindIds[static_cast<std::size_t>(kind)]; }

std::string_view adapter_kind_display_name(AdapterKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<std::string_view> provider_display_name(std::string_view id) {
  auto it = std::ranges::find(kKindIds, id);
  if (it == kKindIds.end()) return std::nullopt;
  return kKindNames[static_cast<std::size_t>(it - kKindIds.begin())];
}

std::string_view cloud_provider_as_str(CloudProvider provider) {
  return kCloudIds[static_cast<std::size_t>(provider)];
}

AdapterKind to_adapter_kind(CloudProvider provider) {
  auto id = cloud_provider_as_str(provider);
  auto it = std::ranges::find(kKindIds, id);
  return static_cast<AdapterKind>(it - kKindIds.begin());
}

std::optional<CloudProvider> to_cloud_provider(AdapterKind kind) {
  auto it = std::ranges::find(kCloudIds, adapter_kind_as_str(kind));
  if (it == kCloudIds.end()) return std::nullopt;
  return static_cast<CloudProvider>(it - kCloudIds.begin());
}

bool is_live_capable(AdapterKind kind) {
  using enum AdapterKind;
  switch (kind) {
    case aquavoice: case openrouter: case siliconflow: case zai: case pyannote: case cohere:
    case aws_transcribe: case azure_speech: case google_cloud: case groq: case revai:
    case speechmatics: case together:
      return false;
    default:
      return true;
  }
}

const std::array<AdapterKind, kAdapterKindCount>& all_adapter_kinds() {
  static constexpr auto kinds = enumerate<AdapterKind, kAdapterKindCount>();
  return kinds;
}

const std::array<CloudProvider, kCloudProviderCount>& all_cloud_providers() {
  static constexpr auto providers = enumerate<CloudProvider, kCloudProviderCount>();
  return providers;
}

}  // namespace tessarin_client
