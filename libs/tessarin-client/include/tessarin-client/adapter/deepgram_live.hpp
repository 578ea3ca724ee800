#pragma once
// Deepgram's classic live protocol ("/v1/listen"): the URL comes from the Deepgram-compatible query
// builder, the frames are StreamResponse JSON as they stand.
#include <string_view>
#include <vector>

#include "tessarin-client/deepgram_query.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::deepgram_live {

// One response, or none for an unreadable frame (logged as deepgram_json_parse_failed).
std::vector<tessarin_interface::StreamResponse> deepgram_parse_response(std::string_view text);

class DeepgramLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::deepgram; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override {
    return deepgram_build_ws_url(tagged_base, params, channels);
  }
};

}  // namespace tessarin_client::deepgram_live
