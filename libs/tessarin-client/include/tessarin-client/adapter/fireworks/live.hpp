#pragma once
// Fireworks' streaming transcription: binary audio up, JSON messages back, {"checkpoint_id":"final"}
// at the end of audio (its answer gives nothing). No first frame, no keep-alive, no acknowledgement.
// Hosts: the streaming or batch label in front of the base's host (once: a host that already
// begins with the label keeps it); a local base keeps its scheme and port and gets no label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/adapter/fireworks/messages.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/live_session.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/message.hpp"

namespace tessarin_client::fireworks {

// The base's host when it parses and has one, else Fireworks' API host.
std::string fireworks_base_host(std::string_view api_base);
// `label`.`host` unless `host` already begins with `label` and a dot.
std::string fireworks_labelled_host(std::string_view label, std::string_view host);

class FireworksLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::fireworks; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
};

UrlWithQuery fireworks_base_ws_url(std::string_view api_base);
Url fireworks_build_ws_url(std::string_view api_base, const tessarin_interface::ListenParams& params);
std::optional<HeaderPair> fireworks_auth_header(const std::optional<std::string>& api_key);
ws_client::Message fireworks_finalize_message();

std::vector<tessarin_interface::StreamWord> fireworks_stream_words(const std::vector<FireworksWord>& words);
// Never fails: a frame that does not decode gives nothing.
std::vector<tessarin_interface::StreamResponse> fireworks_parse_response(std::string_view text);

LiveConnectionParts fireworks_connection_parts();

}  // namespace tessarin_client::fireworks
