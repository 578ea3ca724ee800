#pragma once
// The authentication header each provider receives on its socket's opening request. The value is
// an optional prefix ("Token ", "Bearer ") and the key exactly as configured.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessarin-client/adapter_kind.hpp"

namespace tessarin_client {

using HeaderPair = std::pair<std::string, std::string>;

// None for soniox and gladia (they carry the key elsewhere), the provider's header otherwise.
std::optional<HeaderPair> default_auth_header(CloudProvider provider, std::string_view key);

// The header a live adapter sends on the direct path; none without a key, and none for the
// adapters that carry the key elsewhere (soniox, meta, gladia, wisprflow). Deepgram Flux and
// the Argmax-style server use Deepgram's form, the house cloud "Bearer ".
std::optional<HeaderPair> live_auth_header(AdapterKind kind, const std::optional<std::string>& key);

}  // namespace tessarin_client
