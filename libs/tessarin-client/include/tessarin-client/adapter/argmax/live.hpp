#pragma once
// The local model server's realtime socket (provider `argmax`): the Deepgram-compatible listen URL,
// "Token " authentication, Deepgram's keep-alive and finalize frames, and frames that are the
// interface's own StreamResponse or the server's error object.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "tessarin-client/deepgram_query.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::argmax {

// The server's own error object.
struct ArgmaxError {
  std::string type;
  std::string message;
};
constexpr auto json_schema(json::tag<ArgmaxError>) {
  return json::record<ArgmaxError>("struct ArgmaxError", json::field("type", &ArgmaxError::type),
                                   json::field("message", &ArgmaxError::message));
}

// One StreamResponse as it stands; else the server's error object as an Error response (reported
// once through report_provider_error); else nothing, with the warning "argmax_unknown_message"
// giving the frame's size only.
std::vector<tessarin_interface::StreamResponse> argmax_parse_response(std::string_view text);

class ArgmaxLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::argmax; }
  // An unusable base gives an empty URL, which the request builder refuses.
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override {
    return argmax_build_ws_url(tagged_base, params, channels);
  }
};

}  // namespace tessarin_client::argmax
