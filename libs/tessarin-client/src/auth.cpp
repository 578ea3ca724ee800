#include "tessarin-client/auth.hpp"

namespace tessarin_client {

std::optional<HeaderPair> default_auth_header(CloudProvider provider, std::string_view key) {
  using enum CloudProvider;
  const std::string k(key);
  switch (provider) {
    case deepgram: return HeaderPair{"Authorization", "Token " + k};
    case assemblyai:
    case fireworks: return HeaderPair{"Authorization", k};
    case cartesia: return HeaderPair{"X-API-Key", k};
    case elevenlabs: return HeaderPair{"xi-api-key", k};
    case azure_speech: return HeaderPair{"Ocp-Apim-Subscription-Key", k};
    case google_generative_ai: return HeaderPair{"x-goog-api-key", k};
    case soniox:
    case gladia: return std::nullopt;
    default: return HeaderPair{"Authorization", "Bearer " + k};
  }
}

std::optional<HeaderPair> live_auth_header(AdapterKind kind, const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  using enum AdapterKind;
  switch (kind) {
    case argmax: return default_auth_header(CloudProvider::deepgram, *key);
    case corvane: return HeaderPair{"Authorization", "Bearer " + *key};
    case soniox: case meta: case gladia: case wisprflow: return std::nullopt;
    default: break;
  }
  auto provider = to_cloud_provider(kind);
  if (!provider || !is_live_capable(kind)) return std::nullopt;
  return default_auth_header(*provider, *key);
}

}  // namespace tessarin_client
