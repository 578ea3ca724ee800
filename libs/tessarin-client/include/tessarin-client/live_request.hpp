#pragma once
// Turning a base URL, an API key, extra headers and listen parameters into the websocket request
// of one live provider adapter.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-client/auth.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "ws-client/connection_request.hpp"

namespace tessarin_client {

// What the request builder reads of the live client's builder.
struct ListenClientBuilder {
  std::optional<std::string> api_base;  // every caller sets one
  std::optional<std::string> api_key;
  std::vector<HeaderPair> extra_headers;  // sent only to a house-cloud or local proxy base
  std::optional<tessarin_interface::ListenParams> params;
};

// One live provider adapter, as the request builder uses it. Provider adapters implement it.
class LiveAdapter {
 public:
  virtual ~LiveAdapter() = default;

  virtual AdapterKind kind() const = 0;
  // The id of proxy routing and errors: the kind's id, "dalmeric" for the house cloud.
  virtual std::string provider_id() const;
  // Nari and Wispr Flow take 16000 Hz only.
  virtual std::optional<std::uint32_t> required_sample_rate() const { return std::nullopt; }
  // The socket URL for the tagged base; never fails (falls back to the provider's default).
  virtual Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                           std::uint8_t channels) const = 0;
  // The socket URL that carries the key where the provider wants it there; none falls back to
  // build_ws_url. The default is build_ws_url.
  virtual async::Task<std::optional<Url>> build_ws_url_with_api_key(std::string tagged_base,
                                                                    tessarin_interface::ListenParams params,
                                                                    std::uint8_t channels,
                                                                    std::optional<std::string> api_key) const;
  // The header carrying the key on the direct path (live_auth_header of the kind by default).
  virtual std::optional<HeaderPair> auth_header(const std::optional<std::string>& api_key) const;
};

// Builds the request: the fixed-rate check, the provider tag, the adapter's socket URL, the
// request-URI check, then the headers (Authorization and the extra headers only for a proxy base,
// else the adapter's own header alone). A key or header holding CR, LF or NUL is refused.
async::Task<std::expected<ws_client::ConnectionRequest, SttClientError>> build_live_request(
    ListenClientBuilder builder, const LiveAdapter& adapter, tessarin_interface::ListenParams params,
    std::uint8_t channels);

}  // namespace tessarin_client
